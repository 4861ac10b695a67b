// Reading and evidence operations on a real page: texts, tables, the
// snapshot and cookies reach the script with the test's secrets masked, and
// screenshots are filed as evidence of the current step.

#include <gtest/gtest.h>

#include "runner/operations/run_context/run_record.hpp"
#include "runner/support/real_browser.hpp"
#include "support/clock_steps.hpp"
#include "runner/operations/dispatch/dispatch_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Serves one fixture page from the test's server, opens a run with a known secret and checks what
// the read operations return for it. A test first calls open, which fixes the evidence mode and
// budget, then load, and only then reads. Reads go in by two ways: output_of runs a script and
// returns what it printed, while call invokes one operation and returns its answer as JSON text or
// as a message with an "error: " prefix. What an operation leaves behind is checked on the run
// itself, in its details, evidence, steps and screenshot counter.
class Reads : public test::DispatchRun {
protected:
    void SetUp() override {
        DispatchRun::SetUp();
        // The secret s3cret sits in a paragraph, a table cell, a button's aria-label and a cookie,
        // so an unmasked path shows up in an expected text. The password field holds hunter2,
        // which is no registered secret: its empty reading comes from the kind of field and not
        // from masking.
        serve("/r", R"(<html><head><title>Orders</title></head><body>
<p id="a">hello s3cret</p>
<input id="pw" type="password" value="hunter2">
<input id="name" value="Ann">
<p id="hid" style="display:none">hidden</p>
<table id="t"><thead><tr><th>Id</th><th>Item</th><th>Code</th></tr></thead>
<tbody><tr><td>1</td><td>Pen</td><td>s3cret</td></tr><tr><td>2</td><td>Ink</td><td>x</td></tr></tbody></table>
<button aria-label="key s3cret">b</button>
<script>
document.cookie = 'plain=v-s3cret; path=/';
document.cookie = 'lax=1; SameSite=Lax; max-age=3600';
</script>
</body></html>)");
        // Script on a page cannot create an HttpOnly cookie, so this one has to come from a
        // response header.
        server.route("/set", test::plain(200, "ok", {{"Set-Cookie", "sid=abc; HttpOnly; Path=/"}}));
    }
    void open(documents::EvidenceMode mode = documents::EvidenceMode::off, bool full = false, uint64_t budget = 16 << 20) {
        RunOptions options;
        options.full_evidence = full;
        open_run(
            [&](TestInputs& t) {
                t.evidence = mode;
                t.bounds.max_evidence = budget;
                t.secrets = TestSecrets{.known = {{"pw", "s3cret"}}};
            },
            options);
    }
};

TEST_F(Reads, ScriptsReadTextsTablesAndSnapshotsMasked) {
    open();
    load("/r");
    auto out = output_of(R"(
print(app.readText('#a'));
print(JSON.stringify(app.readText('#pw')));
print(app.readText('#name'));
print(JSON.stringify(app.readTable('#t')));
print(app.readTable(['#none', '#t']).rows.length);
print(app.readText().indexOf('hello <secret:pw>') >= 0);
var snap = JSON.stringify(app.snapshot());
print(snap.indexOf('s3cret') < 0, snap.indexOf('key <secret:pw>') >= 0);
)");
    // The fallback line stands before the 2 because the table is read while print's argument is
    // still being evaluated. The selector list ['#none', '#t'] misses its first entry, hence
    // "matched #2".
    EXPECT_EQ(out,
              "hello <secret:pw>\n"
              "\"\"\n"
              "Ann\n"
              R"({"headers":["Id","Item","Code"],"rows":[["1","Pen","<secret:pw>"],["2","Ink","x"]]})"
              "\n"
              R"(selector fallback: matched #2 { css: "#t" } after primary { css: "#none" } missed)"
              "\n2\ntrue\ntrue true\n");
    EXPECT_FALSE(control->failure());
}

TEST_F(Reads, ArgumentsAndNotes) {
    open();
    load("/r");
    struct Case {
        std::string op;
        std::vector<Json> args;
        std::string answer;
    };
    // An empty answer marks the one case that succeeds: a null selector reads the page's text, so
    // only the opening quote of a JSON string is checked. readTable has no such default and
    // refuses a missing selector.
    const std::vector<Case> cases = {
        {"readText", {Json(5)}, "error: invalid selector 5"},
        {"readText", {Json::array()}, "error: selector array must not be empty"},
        {"readText", {Json{{"bogus", 1}}}, R"(error: unknown selector field "bogus")"},
        {"readText", {Json{{"automationId", "x"}}},
         R"(error: { automationId: "x" } is a desktop selector; browser tests select by { role, name }, { text } or CSS)"},
        {"readTable", {}, "error: invalid selector null"},
        {"readTable", {Json("")}, "error: invalid selector \"\""},
        {"readTable", {Json::array({Json("#t"), Json::array()})},
         "error: selector array entry #2 must be a selector, not a nested array"},
        {"readTable", {Json{{"automationId", "x"}}},
         R"(error: { automationId: "x" } is a desktop selector; browser tests select by { role, name }, { text } or CSS)"},
        {"readText", {Json(nullptr), Json("ignored")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + json::write(Json(c.args)));
        auto answer = call(c.op, c.args);
        if (c.answer.empty())
            EXPECT_TRUE(answer.starts_with("\"")) << answer;
        else
            EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(call("readTable", {Json("#t")}),
              R"({"headers":["Id","Item","Code"],"rows":[["1","Pen","<secret:pw>"],["2","Ink","x"]]})");
    // The note keeps counts and no cell texts. The header row is not among the rows, so three
    // columns over two body rows give 3 and 2.
    EXPECT_EQ(run->details.result, (Json{{"headers", 3}, {"rows", 2}}));
}

TEST_F(Reads, ElementsThatNeverShowFailAtTheDefaultWait) {
    open();
    load("/r");
    // With the clock frozen, time moves in the 500ms steps made below while the operation waits,
    // so the default wait can run out under the test's control.
    test::FrozenClock frozen;
    auto stepped = [&](const std::string& op, Json sel) {
        std::vector<Json> args{std::move(sel)};
        auto r = test::run_stepping_clock(rt.executor(), dispatch_script_op(*run, op, args), 500ms);
        return r.ok() ? json::write(r.value()) : r.error().message;
    };
    // #hid is in the document but has display:none, and it ends with the same message as #none,
    // which matches nothing. With a list of selectors the message names all of them in brackets.
    EXPECT_EQ(stepped("readText", Json("#hid")), R"(no visible element matches { css: "#hid" })");
    EXPECT_EQ(stepped("readText", Json::array({Json("#none"), Json("#hid")})),
              R"(no visible element matches [{ css: "#none" }, { css: "#hid" }])");
    EXPECT_EQ(stepped("readTable", Json("#none")), R"(no visible element matches { css: "#none" })");
}

TEST_F(Reads, CookiesOfTheRunsContext) {
    open();
    load("/r");
    // The second page adds sid to the cookies the first one set, and the answer covers the cookies
    // of both.
    load("/set");
    auto answer = json::parse(call("cookies"));
    ASSERT_TRUE(answer.is_array()) << answer;
    std::map<std::string, Json> by_name;
    // Keyed by name so that the order of the answer does not matter.
    for (auto& c : answer) by_name[c["name"].get<std::string>()] = c;
    ASSERT_EQ(by_name.size(), 3u) << answer;
    EXPECT_EQ(by_name["plain"], (Json{{"name", "plain"}, {"domain", "127.0.0.1"}, {"path", "/"}, {"expires", nullptr},
                                      {"httpOnly", false}, {"secure", false}, {"sameSite", nullptr},
                                      {"value", "v-<secret:pw>"}}));
    // For an HttpOnly cookie the value field is left out altogether, not masked. The plain cookie
    // keeps its value with the secret inside it replaced.
    EXPECT_FALSE(by_name["sid"].contains("value"));
    EXPECT_EQ(by_name["sid"]["httpOnly"], true);
    EXPECT_EQ(by_name["lax"]["sameSite"], "Lax");
    // max-age=3600 gives lax an expiry, while plain, set without one, reports null.
    EXPECT_TRUE(by_name["lax"]["expires"].is_number_integer());
}

// With evidence kept for failures only, the screenshot calls succeed without filing a picture, and
// the counter stays at 0 too.
TEST_F(Reads, ScreenshotsOnlyWhenEveryStepKeepsEvidence) {
    open(documents::EvidenceMode::failure);
    load("/r");
    output_of("app.step('one'); app.screenshot(); app.screenshot('x');");
    EXPECT_TRUE(run->evidence.empty());
    EXPECT_EQ(run->screenshots, 0u);
}

TEST_F(Reads, ScreenshotsAreNumberedAndFiledUnderTheStep) {
    // The mode is off here, so it is the run's full_evidence option that makes the screenshots
    // count.
    open(documents::EvidenceMode::off, true);
    load("/r");
    output_of("app.step('Cart'); app.screenshot(); app.screenshot('Cart page'); app.screenshot(7);");
    ASSERT_EQ(run->evidence.size(), 3u);
    // The name joins the step's number, its title in lower case and the label: 'Cart page' becomes
    // cart-page, and a call without a label gets shot1.
    EXPECT_EQ(run->evidence[0].part, "01-cart-shot1.png");
    EXPECT_EQ(run->evidence[1].part, "01-cart-cart-page.png");
    // The script's app object turns any label into a text.
    EXPECT_EQ(run->evidence[2].part, "01-cart-7.png");
    for (const auto& e : run->evidence) {
        EXPECT_EQ(e.media_type, "image/png");
        EXPECT_EQ(e.kind, EvidenceKind::Screenshot);
        EXPECT_TRUE(e.bytes.starts_with("\x89PNG"));
    }
    // The step refers to its pictures by number, in the order they were filed.
    EXPECT_EQ(run->steps.at(0).evidence, (std::vector<uint64_t>{0, 1, 2}));
}

TEST_F(Reads, AScreenshotOverTheBudgetIsAJpegOrNothing) {
    // The budget is 2 MiB, 2097152 bytes. The canvas has 1280 * 800 = 1024000 pixels with three
    // random bytes each, about 3 MB that a lossless format can hardly shrink, so the PNG does not
    // fit and the JPEG has to.
    open(documents::EvidenceMode::always, false, 2 << 20);
    // Noise: a PNG of it is far larger than a JPEG at quality 60.
    serve("/noise", R"(<html><body style="margin:0"><canvas id="c" width="1280" height="800"></canvas><script>
const g = document.getElementById('c').getContext('2d');
const d = g.createImageData(1280, 800);
for (let i = 0; i < d.data.length; i++) d.data[i] = (i % 4 == 3) ? 255 : (Math.random() * 256) | 0;
g.putImageData(d, 0, 0);
</script></body></html>)");
    load("/noise");
    EXPECT_EQ(call("screenshot"), "null");
    ASSERT_EQ(run->evidence.size(), 1u);
    EXPECT_EQ(run->evidence[0].media_type, "image/jpeg");
    EXPECT_TRUE(run->evidence[0].bytes.starts_with("\xFF\xD8"));
    // Room for neither picture now: nothing more is filed, and no failure.
    run->evidence_bytes = run->bounds().max_evidence - 100;
    EXPECT_EQ(call("screenshot", {Json("second")}), "null");
    EXPECT_EQ(run->evidence.size(), 1u);
    // The counter rises even when no picture is filed: two calls were made, one picture was kept.
    EXPECT_EQ(run->screenshots, 2u);
}

}  // namespace
}  // namespace mendrel::runner
