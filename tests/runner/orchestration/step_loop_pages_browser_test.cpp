// The step loop of a browser run in the real Chromium, fed by the real
// script engine: an operation whose popup closes under it is tried again
// on the opener, input actions mark the page events so that event waits
// see only what followed the last one, the run's page is brought to the
// front after a popup took it, and a browser that stops answering holds
// neither an operation nor a step's evidence past their bounds.

#include <signal.h>

#include <array>

#include <gtest/gtest.h>

#include "runner/engines/capture/page_events.hpp"
#include "runner/operations/dispatch/dispatch_run.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/support/browser_engine.hpp"
#include "runner/support/real_browser.hpp"
#include "support/clock_steps.hpp"
#include "support/held_process.hpp"
#include "platform/picture.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

class StepLoopPages : public test::DispatchRun {
protected:
    void SetUp() override {
        DispatchRun::SetUp();
        serve("/start", "<html><body><p id='t'>start page</p></body></html>");
        serve("/popup", "<html><body><p id='p'>popup</p></body></html>");
        serve("/alerts", "<html><body><button id='a' onclick=\"alert('a')\">a</button>"
                         "<button id='b' onclick=\"alert('b')\">b</button>"
                         "<button id='n'>nothing</button></body></html>");
    }
    void popup(const std::string& path) {
        const size_t n = page_count();
        eval("window.open('" + path + "', '_blank'); true", page_at(0));
        ASSERT_TRUE(wait_pages(n + 1));
    }
    PageEvents& events() { return *context->events; }
};

TEST_F(StepLoopPages, AWaitWhosePopupClosesIsTriedAgainOnItsOpener) {
    open_run();
    run->trace = std::make_unique<RunTrace>(16 << 20);
    load("/start");
    popup("/popup");
    switch_to(1);
    // The real dispatcher, noting the page of each try; the popup is told
    // to close itself as the first try begins.
    std::vector<uint64_t> tries;
    run->dispatcher = [&](RunContext& r, const std::string& op,
                          const std::vector<Json>& args) -> boost::asio::awaitable<StepResult<Json>> {
        const auto on = r.surface->browser()->page;
        tries.push_back(on->state->number);
        if (on->state->number == 1) {
            Json params{{"expression", "setTimeout(() => close(), 50); true"}};
            co_await on->connection->send(runner::Cdp::runtime_evaluate, std::move(params), on->session_id);
        }
        co_return co_await dispatch_script_op(r, op, args);
    };
    // #t is only on the start page: the wait on the popup ends when it
    // closes ("page 1 closed"), and the second try finds it on the opener.
    auto r = script("print(app.waitFor('#t').text);");
    ASSERT_FALSE(r.result) << r.result->message;
    EXPECT_EQ(run->output, "start page\n");
    EXPECT_EQ(tries, (std::vector<uint64_t>{1, 0}));
    EXPECT_TRUE(page_at(1)->state->closed());
    EXPECT_EQ(page()->state->number, 0u);
    EXPECT_EQ(run->actions, 1u);
    ASSERT_EQ(run->trace->entries.size(), 1u);
    // The record names the page the operation ended on: page 0, not named.
    EXPECT_EQ(run->trace->entries[0].page, std::nullopt);
    EXPECT_EQ(run->trace->entries[0].outcome, "passed");
    EXPECT_FALSE(control->failure());
}

TEST_F(StepLoopPages, EventWaitsSeeOnlyWhatFollowedTheLastInputAction) {
    open_run();
    load("/alerts");
    auto r = script(R"(
app.answerDialogs({ accept: true });
app.click('#a');
app.click('#b');
print(app.waitFor({ dialog: '' }, { timeout: 5000 }).message);
app.click('#n');
app.waitFor({ dialog: '' }, { timeout: 300 });
)");
    // Each click's mark came after the dialogs of the clicks before it.
    EXPECT_EQ(run->output, "b\n");
    EXPECT_TRUE(r.result);
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message,
              "waitFor: no dialog whose message contains \"\" since the last input action within 0.3s");
    // Three input actions, three marks, each passed by the event pump
    // within its second (a mark given up on is counted again when the
    // pump reaches it).
    EXPECT_EQ(events().marks_requested_for_testing(), 3u);
    EXPECT_EQ(events().marks_completed.get(), 3u);
}

TEST_F(StepLoopPages, TheRunsPageComesBackToTheFrontAfterAPopupOpened) {
    open_run();
    load("/start");
    EXPECT_EQ(eval("document.visibilityState + ' ' + document.hasFocus()"), "visible true");
    popup("/popup");
    // The popup took the front: page 0 is hidden once the browser says so.
    EXPECT_EQ(eval("new Promise(r => document.visibilityState == 'hidden' ? r('hidden') : "
                   "addEventListener('visibilitychange', () => r(document.visibilityState), { once: true }))"),
              "hidden");
    EXPECT_EQ(eval("document.hasFocus()"), false);
    // The run stayed on page 0; its next operation brings it back.
    EXPECT_EQ(output_of("print(app.readText('#t'));"), "start page\n");
    EXPECT_EQ(eval("document.visibilityState + ' ' + document.hasFocus()"), "visible true");
    EXPECT_EQ(eval("document.visibilityState", page_at(1)), "hidden");
    EXPECT_EQ(page()->state->number, 0u);
}

TEST_F(StepLoopPages, ABrowserThatStopsAnsweringHoldsNeitherAnOperationNorAStepsEvidence) {
    open_run([](TestInputs& t) { t.evidence = documents::EvidenceMode::always; });
    load("/start");
    popup("/popup");  // the next page check brings page 0 forward
    begin_step(*run, "a");

    test::FrozenClock frozen;
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));
    // The step's evidence: the page check gives up after 10 s; the
    // screenshot's question, asked once the picture has gone unanswered for
    // 1 s, finds the page silent and no renderer at work a second later and
    // marks it not answering, so the picture and the snapshot are not waited
    // on, and the step closes without evidence. Only the operation's own
    // sleeps move the clock: the guard proxy may still be serving a request
    // the browser sent before it stopped (its favicon), and that request's
    // connect bound is no sleep of the operation.
    auto start = Clock::now();
    test::run_stepping_own_clock(rt.executor(), finish_step(*run, StepOutcome::Passed, std::nullopt, std::nullopt),
                                 1s);
    EXPECT_EQ(Clock::now() - start, 12s);
    EXPECT_TRUE(run->steps[0].evidence.empty());
    EXPECT_FALSE(run->step_open);

    // An operation on the page known not to answer (navigate has no bound
    // of its own) waits on nothing: it fails at once with the page's reason,
    // which the run records.
    const auto before = Clock::now();
    std::vector<Json> args{Json("/popup")};
    auto reply = test::run_stepping_own_clock(rt.executor(), run_steps(*run, "navigate", args, 7), 1s);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(reply.is_error);
    EXPECT_EQ(reply.error, "navigate: the page is not answering");
    EXPECT_EQ(Clock::now(), before);
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message, "navigate: the page is not answering");
    EXPECT_EQ(control->failure()->line, 7u);
}

// The colour at the middle of a trace frame.
std::array<int, 3> middle_colour(const std::vector<uint8_t>& jpeg) {
    auto picture = platform::decode_jpeg(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    const size_t at = (size_t(picture.height / 2) * picture.width + picture.width / 2) * 3;
    return {picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2]};
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > 40) return false;
    return true;
}

// The frame after each input action shows the page as that action left it
// (a click that changes nothing included), and after the run moves to
// another page, its frames show that page.
TEST_F(StepLoopPages, EachFrameShowsThePageAsItsActionLeftIt) {
    serve("/colours",
          "<html><body style='margin:0;background:#fff'><button id=b style='width:120px;height:40px' "
          "onclick=\"const c=['#ff0000','#00ff00','#0000ff'];document.body.style.background=c[this.dataset.n|0];"
          "this.dataset.n=(this.dataset.n|0)+1\">go</button><span id=s>still</span>"
          "<input id=f oninput=\"document.body.style.background=this.value\"></body></html>");
    serve("/other", "<html><body style='margin:0;background:#ffff00'><button id=y onclick=\""
                    "document.body.style.background='#ff00ff'\">y</button></body></html>");
    open_run([](TestInputs& t) { t.evidence = documents::EvidenceMode::trace; });
    run->trace = std::make_unique<RunTrace>(16 << 20);
    load("/colours");
    const std::vector<std::pair<std::string, std::array<int, 3>>> clicks = {
        {"#b", {255, 0, 0}}, {"#b", {0, 255, 0}}, {"#b", {0, 0, 255}}, {"#s", {0, 0, 255}}, {"#f", {0, 128, 128}}};
    for (size_t i = 0; i < clicks.size(); ++i) {
        // The last action types a colour into the field, which paints it.
        auto answer = i + 1 < clicks.size()
                          ? rt.run(run_steps(*run, "click", {Json(clicks[i].first)}, uint32_t(i + 1)))
                          : rt.run(run_steps(*run, "fill", {Json(clicks[i].first), Json("#008080")}, uint32_t(i + 1)));
        ASSERT_FALSE(answer.is_error) << answer.error;
    }
    popup("/other");
    switch_to(1);
    auto answer = rt.run(run_steps(*run, "click", {Json("#y")}, 9));
    ASSERT_FALSE(answer.is_error) << answer.error;

    ASSERT_EQ(run->trace->frames.size(), clicks.size() + 1);
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_TRUE(near(middle_colour(run->trace->frames[i].jpeg), clicks[i].second)) << "frame " << i;
    EXPECT_TRUE(near(middle_colour(run->trace->frames.back().jpeg), {255, 0, 255}));
}

}  // namespace
}  // namespace mendrel::runner
