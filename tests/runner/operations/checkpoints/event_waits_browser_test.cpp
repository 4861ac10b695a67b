// waitFor for pages, dialogs and responses in a run's real browser context:
// switching to a popup by URL and back by number, dialogs and responses
// since the last input action (each taken once), and the failure texts.

#include <chrono>

#include <gtest/gtest.h>

#include "runner/engines/capture/page_events.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/operations/checkpoints/event_waits.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/real_browser.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Opens a real browser context against a local server and checks what wait_for_page_event and
// run_checkpoint answer and what they leave on the RunContext. SetUp builds the context first,
// hands its current page to the run as surface, then loads the start page; each test makes page
// events through eval and waits for them through wait or kind_of. The run's details are read after
// a wait, so they show the latest one that wrote them. Events are consumed and the current page
// moves as a test proceeds, so the steps inside a test depend on their order.
class EventWaits : public test::RealBrowser {
protected:
    void SetUp() override {
        test::RealBrowser::SetUp();
        // The title holds the secret's plain value, so an answer that copies it unmasked shows up
        // in the page test.
        server.route("/popup", test::html("<html><head><title>Pop hunter2</title></head><body>popup</body></html>"));
        server.route("/api", test::plain(200, "{}", test::HttpHeaders{{"Content-Type", "application/json"}}));
        ContextOpenOptions o;
        o.settings.start_url = server.base() + "/";
        o.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
        o.run_control = control;
        o.bounds = ContextBounds{3, 5, 1 << 20, 1 << 20};
        o.capture_start = Clock::now();
        ctx = rt.run(open_browser_context(ContextBrowser::of(*browser), std::move(o)));
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(ctx);
        runner::TestInputs in;
        // Registers hunter2 under the name pw; from then on the expected texts show <secret:pw>
        // wherever a title, URL or message held hunter2.
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        auto t = test::built_test(std::move(in));
        run = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), control, Uuid::v7(), Clock::now());
        // The surface takes a raw pointer to the context, so ctx has to stay alive as long as the
        // run uses its surface.
        run->surface = Surface{Surface::Browser{ctx->current_page(), ctx.get()}};
        page0 = ctx->current_page();
        ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", server.base() + "/"}}, page0->session_id).ok());
        // Resolves at once when the document is already complete, otherwise on its load event, so
        // no test starts on a half-loaded page.
        ASSERT_EQ(eval("new Promise(r => document.readyState == 'complete' ? r(1) : onload = () => r(1))"), 1);
    }
    void TearDown() override {
        // ctx is null when opening it failed in SetUp. Closing needs the runtime, so it comes
        // before the base class's teardown.
        if (ctx) rt.run(ctx->close());
        test::RealBrowser::TearDown();
    }
    // Evaluates in page0 whichever page is current, so scripts still reach the start page after a
    // wait has switched to the popup. Promises are awaited and their value returned, and the user
    // gesture lets window.open through the popup blocker. A failed call, or a result without a
    // value such as undefined, gives a null Json.
    Json eval(const std::string& expression) {
        auto r = send(runner::Cdp::runtime_evaluate,
                      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
                      page0->session_id);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() ? r.value()["result"].value("value", Json()) : Json();
    }
    // The wait's answer as JSON text, or its error's message.
    // On the real clock: the context's own tasks sleep too, so a clock that
    // moved whenever something sleeps would run away from the waits.
    std::string wait(const std::string& kind, Json target, Json options = nullptr) {
        auto answer = rt.run(wait_for_page_event(*run, kind, target, options));
        if (answer.ok()) return json::write(answer.value());
        return answer.error().message;
    }
    // A wait that succeeds is reported as Aborted, so comparing with Error or Fail also catches a
    // wait that should not have been answered.
    StepError::Kind kind_of(const std::string& kind, Json target, Json options = nullptr) {
        auto answer = rt.run(wait_for_page_event(*run, kind, target, options));
        return answer.ok() ? StepError::Kind::Aborted : answer.error().kind;
    }
    // Read from the context's own page list, apart from the run's surface, so that a test can
    // check that both moved together.
    uint64_t current_number() { return ctx->pages->current(); }

    test::HttpServer server{"<html><head><title>Start</title></head><body>start</body></html>"};
    // One hour ahead, so the waits without a timeout have ample time; the last test swaps in a
    // deadline that has already passed.
    std::shared_ptr<RunControl> control = RunControl::make(1h);
    // Declared before run, hence destroyed after it, which keeps the raw pointer in the run's
    // surface valid until the run is gone.
    std::unique_ptr<BrowserContext> ctx;
    std::unique_ptr<RunContext> run;
    std::shared_ptr<Page> page0;
};

// The popup becomes page 1 and the start page stays page 0. The test switches to 1 by URL, back to
// 0 by number, and then relies on 0 being current for the failure texts.
TEST_F(EventWaits, PagesByUrlAndByNumber) {
    // Opened and loaded, so that its title is there when the wait finds it.
    EXPECT_EQ(eval("new Promise(r => { const w = window.open('/popup?k=hunter2'); const f = () => "
                   "w.location.pathname == '/popup' && w.document.readyState == 'complete' ? r(1) : setTimeout(f, 10); "
                   "f(); })"), 1);
    // Waits until the popup has its address; the current page never counts.
    const std::string popup = server.base() + "/popup?k=<secret:pw>";
    EXPECT_EQ(wait("page", Json{{"page", "/popup"}}),
              json::write(Json{{"index", 1}, {"title", "Pop <secret:pw>"}, {"url", popup}}));
    EXPECT_EQ(run->details.page, 1u);
    // The recorded result leaves out the title that the answer carries; the URL is masked in both.
    EXPECT_EQ(run->details.result, (Json{{"index", 1}, {"url", popup}}));
    EXPECT_TRUE(run->details.no_found);
    // The switch must reach both the context's current page and the run's surface, or later
    // operations would act on a different page than the context reports.
    EXPECT_EQ(current_number(), 1u);
    EXPECT_EQ(run->surface->browser()->page->state->number, 1u);

    // Back to the start page by number; page 0 leaves the record's page empty.
    run->details = OperationDetails{};
    EXPECT_EQ(wait("page", Json{{"page", 0}}),
              json::write(Json{{"index", 0}, {"title", "Start"}, {"url", server.base() + "/"}}));
    EXPECT_FALSE(run->details.page);
    EXPECT_EQ(current_number(), 0u);

    // The range in the text counts every page opened so far, the current one included: start page
    // 0 and popup 1.
    EXPECT_EQ(wait("page", Json{{"page", 5}}), "no page 5: the run opened pages 0 to 1");
    // A number that was never opened is an Error, while a URL text that no page has in time is a
    // Fail, as checked at the end of this test.
    EXPECT_EQ(kind_of("page", Json{{"page", 5}}), StepError::Kind::Error);
    // Neither fractions, negatives, booleans, null nor arrays pass as a page number or a text.
    for (const Json& bad : {Json(1.5), Json(-1), Json(true), Json(nullptr), Json::array()})
        EXPECT_EQ(wait("page", Json{{"page", bad}}), "page must be a text the page's URL contains or a page number")
            << bad;
    // The current page (0) does not count; the popup is listed as seen.
    // One pass (its target reads take what they take), then the text.
    const std::string none = wait("page", Json{{"page", "/p\"x"}}, Json{{"timeout", 0}});
    // The quote inside the wanted text is escaped in the message. The seconds vary from run to
    // run, so only the text before and after them is compared.
    EXPECT_TRUE(none.starts_with("no other page's URL contains \"/p\\\"x\" within ")) << none;
    EXPECT_TRUE(none.ends_with("s (open: 1 " + server.base() + "/popup?k=<secret:pw>)")) << none;
    EXPECT_EQ(kind_of("page", Json{{"page", "/start"}}, Json{{"timeout", 0}}), StepError::Kind::Fail);
}

TEST_F(EventWaits, DialogsSinceTheLastInputAction) {
    EXPECT_EQ(eval("alert('early hunter2'); 1"), 1);
    ctx->events->mark_input_action();
    // The early alert came before the mark, so it does not count although its message matches.
    EXPECT_EQ(wait("dialog", Json{{"dialog", "early"}}, Json{{"timeout", 0}}),
              "no dialog whose message contains \"early\" since the last input action within 0s");
    // alert blocks the script until it is answered, so eval returning 1 shows that the dialog has
    // been dealt with before the wait begins.
    EXPECT_EQ(eval("alert('saved hunter2'); 1"), 1);
    EXPECT_EQ(wait("dialog", Json{{"dialog", "saved"}}),
              R"({"answer":"accepted","message":"saved <secret:pw>","type":"alert"})");
    EXPECT_EQ(run->details.result, (Json{{"answer", "accepted"}, {"message", "saved <secret:pw>"}, {"type", "alert"}}));
    EXPECT_TRUE(run->details.no_found);
    // Taken once: a second wait for it runs out.
    EXPECT_EQ(wait("dialog", Json{{"dialog", "saved"}}, Json{{"timeout", 0}}),
              "no dialog whose message contains \"saved\" since the last input action within 0s");

    // A prompt answered with a text says so in the summary only.
    ctx->events->set_dialog_answer(DialogAnswer{true, std::string("Ann")});
    EXPECT_EQ(eval("prompt('Name?')"), "Ann");
    // An empty text matches any message. The early alert lies before the mark and the saved one is
    // taken, which leaves the prompt.
    EXPECT_EQ(wait("dialog", Json{{"dialog", ""}}), R"({"answer":"accepted","message":"Name?","type":"prompt"})");
    EXPECT_EQ(run->details.result,
              (Json{{"answer", "accepted"}, {"message", "Name?"}, {"type", "prompt"}, {"with_text", true}}));
    ctx->events->set_dialog_answer(DialogAnswer{false, std::nullopt});
    // A dismissed confirm returns false to the page, so the configured answer is checked on the
    // page's side as well as in the wait's.
    EXPECT_EQ(eval("confirm('Go?')"), false);
    EXPECT_EQ(wait("dialog", Json{{"dialog", "Go"}}), R"({"answer":"dismissed","message":"Go?","type":"confirm"})");

    EXPECT_EQ(wait("dialog", Json{{"dialog", 5}}), "dialog must be a string");
}

TEST_F(EventWaits, ResponsesSinceTheLastInputAction) {
    ctx->events->mark_input_action();
    EXPECT_EQ(eval("fetch('/api?k=hunter2', {method: 'POST'}).then(r => r.status)"), 200);
    // The method is given in lower case and still matches; the answer reports it as POST.
    const std::string posted = wait("response", Json{{"response", "/api"}, {"method", "post"}});
    // An answer is a JSON object and an error is plain text, so the leading brace tells them apart
    // before json::parse runs.
    ASSERT_TRUE(posted.starts_with("{")) << posted;
    auto answer = json::parse(posted);
    EXPECT_EQ(answer["url"], server.base() + "/api?k=<secret:pw>");
    EXPECT_EQ(answer["method"], "POST");
    EXPECT_EQ(answer["status"], 200);
    // The duration differs between runs, so only its type is checked.
    EXPECT_TRUE(answer["durationMs"].is_number_unsigned());
    EXPECT_FALSE(answer.contains("failed"));
    EXPECT_EQ(run->details.result, (Json{{"status", 200}, {"url", server.base() + "/api?k=<secret:pw>"}}));

    // The POST was taken by the wait above, so the same URL text finds nothing now.
    EXPECT_EQ(wait("response", Json{{"response", "/api"}}, Json{{"timeout", 0}}),
              "no response whose URL contains \"/api\" since the last input action within 0s");
    EXPECT_EQ(eval("fetch('/api').then(r => r.status)"), 200);
    // The GET's URL matches but its method does not. The failed wait must leave that response in
    // place, because the next wait takes it.
    EXPECT_EQ(wait("response", Json{{"response", "/api"}, {"method", "PUT"}}, Json{{"timeout", 0}}),
              "no PUT response whose URL contains \"/api\" since the last input action within 0s");
    const std::string got = wait("response", Json{{"response", "/api"}});
    ASSERT_TRUE(got.starts_with("{")) << got;
    EXPECT_EQ(json::parse(got)["method"], "GET");

    // A request the run's guard refuses ends the wait too, marked blocked.
    eval("fetch('http://elsewhere.invalid/x').catch(() => 0)");
    // This wait gets time to spare instead of a zero timeout, so the refusal need not be recorded
    // by the moment the fetch rejects.
    const std::string refused = wait("response", Json{{"response", "elsewhere.invalid"}}, Json{{"timeout", 5000}});
    ASSERT_TRUE(refused.starts_with("{")) << refused;
    auto blocked = json::parse(refused);
    EXPECT_EQ(blocked["blocked"], true) << blocked;

    EXPECT_EQ(wait("response", Json{{"response", Json::object()}}), "response must be a string");
    EXPECT_EQ(wait("response", Json{{"response", "/api"}, {"method", 1}}), "method must be a string such as \"POST\"");
}

// The checkpoints in a run's context: an element found in a frame leaves the
// frame's label as the operation's frame.
TEST_F(EventWaits, CheckpointsNoteTheFrameOfTheirElement) {
    server.route("/framed", test::html(R"(<html><body><iframe title="Pay" srcdoc="<p id=in>in frame</p>)"
                                       R"(<table id=t><tr><td>a</td></tr></table>"></iframe></body></html>)"));
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", server.base() + "/framed"}}, page0->session_id).ok());
    // Polls until the frame's table exists. The table comes last in the srcdoc, so once it is
    // there the paragraph #in is there too.
    ASSERT_EQ(eval("new Promise(r => { const f = () => { const d = document.querySelector('iframe'); "
                   "d && d.contentDocument && d.contentDocument.getElementById('t') ? r(1) : setTimeout(f, 10); }; f(); })"),
              1);
    // The frame is picked by "Pay", the iframe's title.
    const std::vector<Json> visible{Json{{"css", "#in"}, {"frame", "Pay"}}};
    auto answer = rt.run(run_checkpoint(*run, "expectVisible", visible));
    // The answer can be empty as well as an error, so both are tested before its value is read.
    ASSERT_TRUE(answer && answer->ok()) << (answer && !answer->ok() ? answer->error().message : "");
    EXPECT_EQ(answer->value()["frame"], "Pay");
    EXPECT_EQ(run->in_frame_slot.take(), "Pay");
    // The table has one row, just enough for minRows 1.
    const std::vector<Json> table{Json{{"css", "#t"}, {"frame", "Pay"}}, Json{{"minRows", 1}}};
    auto read = rt.run(run_checkpoint(*run, "expectTable", table));
    ASSERT_TRUE(read && read->ok()) << (read && !read->ok() ? read->error().message : "");
    EXPECT_EQ(run->in_frame_slot.take(), "Pay");
}

TEST_F(EventWaits, OptionsAndDesktop) {
    EXPECT_EQ(wait("dialog", Json{{"dialog", "x"}}, Json(5)), "options must be an object such as { timeout: … }, not 5");
    // Of the two unknown options the message names beta, although zeta is written first.
    EXPECT_EQ(wait("page", Json{{"page", 0}}, Json{{"zeta", 1}, {"beta", 2}}), "unknown option \"beta\" (known: timeout)");
    // An empty array is refused like any other non-object; null, the helper's default, stands for
    // no options.
    EXPECT_EQ(wait("download", Json{{"download", "x"}}, Json::array()),
              "options must be an object such as { timeout: … }, not []");
    // An unusable timeout is no timeout: the phase deadline ends the wait.
    control = RunControl::make(-1s);
    // The run holds its own pointer to the control, so replacing the fixture's member alone would
    // leave the old deadline in force.
    run->control = control;
    const Json target{{"dialog", "x"}};
    // The timeout is a string, not a number.
    const Json options{{"timeout", "5"}};
    auto ended = rt.run(wait_for_page_event(*run, "dialog", target, options));
    // A passed deadline gives the aborted error, not the "no dialog" text of a timeout that ran
    // out.
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), StepError::aborted());
}

}  // namespace
}  // namespace mendrel::runner
