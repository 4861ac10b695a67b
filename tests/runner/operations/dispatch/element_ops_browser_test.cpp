// Real scripts through the script engine, the step loop and the dispatcher
// against pages served on 127.0.0.1 in a real Chromium: find and waitFor,
// the pointer operations and text entry, with their answers and texts as
// the script sees them.

#include <chrono>

#include <gtest/gtest.h>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/orchestration/step_loop.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/engines/script/script_harness.hpp"
#include "runner/support/browser_engine.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/pumped_page.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

#include <thread>

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;


// Runs script text against a page of the local server. load() must come first, because it creates
// the run context that script() works on; each operation the script calls then passes through the
// step loop to the dispatcher and back as a reply. Tests read the outcome from three places: the
// printed output, the failure kept in the run control, and the page itself through page_value().
class ScriptOnPage : public test::PumpedPage {
protected:
    void SetUp() override {
        PumpedPage::SetUp();
        ASSERT_TRUE(start_local());
    }

    // Loads the page (served at /p<n>) and readies a run on it.
    void load(const std::string& html) {
        // The fallback serves paths that have no route of their own, so a route a test adds, such
        // as /slow-next, stays in force across loads.
        server.fallback(test::html(html));
        // Each load gets a new path, /p1, then /p2, so loading again within one test goes to a
        // different URL. The path also gives the URL waits something to match.
        url = server.url("/p" + std::to_string(++loads_));
        auto loaded = rt.run(navigate_page(*page, url));
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        runner::TestInputs in;
        in.name = "t";
        in.evidence = documents::EvidenceMode::off;
        in.bounds.max_actions = 100;
        in.bounds.max_output = 1 << 16;
        in.bounds.wait_limit = 10s;
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        auto t = test::built_test(std::move(in));
        // A new context per load starts with empty output. The run control is the page's own and
        // is shared by the contexts of all loads in a test.
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), page->run_control, Uuid::v7(),
                                           Clock::now());
        ctx->surface = Surface{Surface::Browser{page}};
        // The step loop reaches the operations through this member, so it has to be set before a
        // script runs.
        ctx->dispatcher = dispatch_script_op;
    }

    // Runs the script; what it printed.
    std::string script(const std::string& text) {
        testing::RunOptions options;
        options.control = ctx->control;
        // The script reads this as params.url, which lets it compare answers with an address whose
        // port is not known in advance.
        options.params = json::write(Json{{"url", url}});
        last = testing::run_script(
            text,
            [this](const ScriptRequest& r) -> std::optional<ScriptReply> {
                // Blocks the script until the step loop has finished this one operation, then
                // hands back either its error text or its value.
                auto a = rt.run(run_steps(*ctx, r.op, r.args, r.line));
                return a.is_error ? ScriptReply::err(a.error) : ScriptReply::ok(a.value);
            },
            options);
        // A script that ended in an error still returns what it printed up to then; the error has
        // to be looked up in `last` or in the run control. Output adds up if several scripts run
        // on one load.
        return ctx->output;
    }
    Json page_value(const std::string& expression) { return eval(*page, expression); }

    test::HttpServer server;
    std::string url;
    std::unique_ptr<RunContext> ctx;
    testing::ScriptRun last;

private:
    int loads_ = 0;
};

TEST_F(ScriptOnPage, FindAndWaitForAnswerDescriptions) {
    load(R"(<html><body>
<button id=b>Pay now</button><span id=hid style="display:none">hidden</span>
<p id=sec aria-label="code hunter2">code hunter2</p>
<script>setTimeout(() => { const d = document.createElement('div'); d.id = 'late'; d.textContent = 'Late  one';
document.body.appendChild(d); }, 300);</script></body></html>)");
    // The last wait can never be met, so the script ends there with a failure, after everything
    // worth printing has been printed.
    const std::string out = script(R"(
print(JSON.stringify(app.find('#none')));
var b = app.find(['#none', '#b']);
print(b.tag, b.text, b.role, b.name, b.visible, JSON.stringify(b.selector));
print(app.find('#hid').visible);
print(app.waitFor('#late').text);
print(JSON.stringify(app.waitFor('#none', { state: 'hidden' })));
print(app.waitFor({ url: '/p' }) === params.url, app.waitFor({ url: '' }) === params.url);
var s = app.find('#sec');
print(s.text, '|', s.name);
app.waitFor('#never', { timeout: 0 });
)");
    // The fallback note is written by the run while find works, hence its place before the line
    // about the button. A hidden element is still found, with visible false, whereas a missing one
    // gives null. The two spaces in "Late  one" come back as one, and the value of the secret pw
    // is masked in both the text and the name.
    EXPECT_EQ(out,
              "null\n"
              "selector fallback: matched #2 { css: \"#b\" } after primary { css: \"#none\" } missed\n"
              "button Pay now button Pay now true {\"css\":\"#b\"}\n"
              "false\n"
              "Late one\n"
              "null\n"
              "true true\n"
              "code <secret:pw> | code <secret:pw>\n");
    ASSERT_TRUE(ctx->control->failure());
    EXPECT_EQ(ctx->control->failure()->message, "waitFor: { css: \"#never\" } did not become visible within 0s");
}

TEST_F(ScriptOnPage, UrlWaitsTimeOutNamingTheLastUrl) {
    load("<html><body>x</body></html>");
    const std::string out = script(R"(
app.waitFor({ url: 'elsewhere' }, { timeout: 150 });
)");
    EXPECT_EQ(out, "");
    ASSERT_TRUE(ctx->control->failure());
    // Unlike the wait for an element, this text gives the address last seen and not the time
    // waited.
    EXPECT_EQ(ctx->control->failure()->message, "waitFor: the URL did not match \"elsewhere\" (at " + url + ")");
}

TEST_F(ScriptOnPage, PointerOperationsActOnThePage) {
    load(R"(<html><body style="margin:0;height:3000px">
<button id=b style="position:absolute;left:10px;top:10px;width:100px;height:40px">b</button>
<div id=hov style="position:absolute;left:10px;top:60px;width:100px;height:40px">hover</div>
<div id=box style="position:absolute;left:200px;top:10px;width:100px;height:100px;overflow:auto">
<div style="height:1000px">tall</div></div>
<div id=spot style="position:absolute;left:0;top:200px;width:50px;height:50px"></div>
<script>
window.log = [];
const b = document.getElementById('b');
b.addEventListener('click', e => log.push('click' + e.detail));
b.addEventListener('dblclick', () => log.push('dbl'));
b.addEventListener('contextmenu', e => { e.preventDefault(); log.push('context'); });
document.getElementById('hov').addEventListener('mouseover', () => log.push('hover'));
document.getElementById('spot').addEventListener('mousedown', e => log.push('at ' + e.clientX + ',' + e.clientY));
</script></body></html>)");
    // clickAt comes before the window is scrolled: its point is measured in the viewport, and (20,
    // 220) lies on #spot, which covers 0 to 50 across and 200 to 250 down, only while the page is
    // at the top.
    const std::string out = script(R"(
app.click('#b');
app.click('#b', { count: 2 });
app.click('#b', { button: 'right' });
app.hover('#hov');
app.clickAt(20, 220);
app.scroll('#box', { y: 50 });
app.scroll(null, { y: 400 });
print('done');
)");
    EXPECT_EQ(out, "done\n") << (last.result ? last.result->message : "");
    // The double click reports click1, click2 and then dbl, as a person's would, so click1 appears
    // twice in a row. The right button raises contextmenu and no click event.
    EXPECT_EQ(page_value("log.join(' ')"), "click1 click1 click2 dbl context hover at 20,220");
    EXPECT_GT(page_value("document.getElementById('box').scrollTop").get<double>(), 0.0);
    EXPECT_EQ(page_value("window.scrollY"), 400);
}

TEST_F(ScriptOnPage, TextEntryFillsTypesPressesChecksAndSelects) {
    load(R"(<html><body>
<input id=name value="old"><input id=pw type=password><input id=empty value="x">
<input id=cb type=checkbox><select id=s><option>Red</option><option>Blue</option></select>
<textarea id=keys></textarea>
<script>
window.log = [];
document.getElementById('keys').addEventListener('keydown', e => { if (e.key !== 'Shift') log.push(e.key + (e.shiftKey ? '^' : '')); });
</script></body></html>)");
    // The unknown key comes last because it ends the script; the fields are then checked as the
    // earlier steps left them.
    const std::string out = script(R"(
app.fill('#name', 'Ada');
app.fill('#pw', app.secret('pw'));
app.clear('#empty');
app.check('#cb');
app.select('#s', 'Blue');
app.click('#keys');
app.typeText('hi');
app.typeText('A\r\nb\u00e9', { keys: true });
app.press('Shift+Home');
app.press('Hyper+x');
)");
    EXPECT_EQ(out, "");
    ASSERT_TRUE(ctx->control->failure());
    EXPECT_EQ(ctx->control->failure()->message, "press: unknown key Hyper+x");
    EXPECT_EQ(page_value("document.getElementById('name').value"), "Ada");
    // The page receives the secret's real value; masking applies to what the script and the output
    // get to see.
    EXPECT_EQ(page_value("document.getElementById('pw').value"), "hunter2");
    EXPECT_EQ(page_value("document.getElementById('empty').value"), "");
    EXPECT_EQ(page_value("document.getElementById('cb').checked"), true);
    EXPECT_EQ(page_value("document.getElementById('s').value"), "Blue");
    // The carriage return and the line feed each count as an Enter, so "\r\n" leaves two line
    // breaks.
    EXPECT_EQ(page_value("document.getElementById('keys').value"), "hiA\n\nb\u00e9");
    EXPECT_EQ(page_value("log.join(' ')"), "A^ Enter Enter b Home^");
}

TEST_F(ScriptOnPage, AFieldThatDropsASecretIsNamedWithoutItsValue) {
    // The listener replaces whatever is entered with "nope", so the value read back differs from
    // the one filled in.
    load(R"(<html><body><input id=f><script>
document.getElementById('f').addEventListener('input', e => { e.target.value = 'nope'; });
</script></body></html>)");
    const std::string out = script(R"(
app.fill('#f', app.secret('pw'));
)");
    EXPECT_EQ(out, "");
    ASSERT_TRUE(ctx->control->failure());
    // The text names the field but neither the wanted value nor the one found, since the wanted
    // one is a secret.
    EXPECT_EQ(ctx->control->failure()->message, "fill: { css: \"#f\" } did not keep the value filled in");
}

TEST_F(ScriptOnPage, AClickThatNavigatesAnswersOnceTheNewPageLoaded) {
    // The browser takes up a navigation the page asked for a while after the
    // click's answer; a slow answer keeps the new page from loading at once.
    server.route("/slow-next", [](const test::HttpRequest&) {
        // Without this delay the new page could be there in time by chance, and a click that
        // answered too early would go unnoticed.
        std::this_thread::sleep_for(400ms);
        return test::html("<html><head><title>next</title></head><body><p id=where>next</p></body></html>");
    });
    struct Case {
        const char* what;
        const char* body;
        // Also the text of #where, since both pages use one word for title and paragraph.
        const char* title;  // of the page the next step runs on
    };
    const Case cases[] = {
        {"a link", "<a id=go href='/slow-next'>go</a>", "next"},
        {"a form", "<form method=post action='/slow-next'><button id=go>go</button></form>", "next"},
        // Navigations that end in the page itself hold nothing up.
        {"a fragment link", "<a id=go href='#there'>go</a><p id=there>there</p>", "here"},
        {"a javascript: link", "<a id=go href='javascript:void(0)'>go</a>", "here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts again from the first page with a new run context, so the output
        // compared below is that of this case alone.
        load(std::string("<html><head><title>here</title></head><body><p id=where>here</p>") + c.body +
             "</body></html>");
        // There is deliberately no wait between the two steps. If the click answered before the
        // new page had loaded, readText would still find "here" in the old one.
        const std::string out = script(R"(
app.click('#go');
print(app.readText('#where'));
)");
        EXPECT_EQ(out, std::string(c.title) + "\n");
        EXPECT_FALSE(ctx->control->failure());
        EXPECT_EQ(page_value("document.title"), c.title);
    }
}

}  // namespace
}  // namespace mendrel::runner
