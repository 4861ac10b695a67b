// The step loop against a scripted dispatcher: bookkeeping requests,
// action bounds, deadlines, failures, the cleanup phase, the requested stop
// the operation records, and the retry of an operation whose page closed.

#include "runner/orchestration/step_loop.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "runner/surfaces/page/context/context.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "core/base64.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// One run whose dispatcher answers by operation name, so a test picks an outcome simply by sending
// that name. send drives run_steps to its end before returning, which lets the tests read the
// context between requests without any synchronisation.
struct Loop {
    // A desktop test with these limits.
    static TestInputs loop_test(uint32_t max_actions, uint32_t cleanup_actions) {
        TestInputs in;
        in.name = "t";
        in.target = documents::Desktop{"calc", {}, {}};
        in.bounds.max_output = 1 << 20;
        in.bounds.max_actions = max_actions;
        in.bounds.cleanup_actions = cleanup_actions;
        // Three kinds of secret name can be tested with this: pw has a value, held is declared but
        // withheld, and any other name, such as nope, is unknown to the test.
        in.secrets = TestSecrets{.known = {{"pw", "hunter2"}}, .withheld = {{"held", std::nullopt}}};
        in.evidence = documents::EvidenceMode::off;
        return in;
    }

    // The budget sets the run's deadline. The default of an hour keeps it out of the way of tests
    // that are not about time; the deadline tests pass 5s or 1s and freeze the clock.
    explicit Loop(uint32_t max_actions = 100, uint32_t cleanup_actions = 100,
                  std::optional<std::string> stop_after = std::nullopt, Clock::duration budget = 1h) {
        auto o = std::make_shared<RunOptions>();
        o->stop_after_step = std::move(stop_after);
        auto t = test::built_test(loop_test(max_actions, cleanup_actions));
        ctx = std::make_unique<RunContext>(t, o, RunControl::make(budget), Uuid::v7(), Clock::now());
        ctx->trace = std::make_unique<RunTrace>(1 << 20);
        ctx->dispatcher = [this](RunContext& run, const std::string& op,
                                 const std::vector<Json>& args) -> boost::asio::awaitable<StepResult<Json>> {
            // Noted before any branch can return, so refused or failing operations count here too
            // once they are dispatched. A request missing from this list was answered by the step
            // loop itself.
            dispatched.push_back(op);
            // Longer than the short budgets the deadline test uses, so under a stepped clock the
            // deadline is reached while this still sleeps.
            if (op == "slow") co_await Clock::sleep(1h);
            if (op == "fail") co_return StepError::fail("not there");
            if (op == "fail_at_deadline") {
                // The operation's own wait ends with the run's deadline and
                // answers before the deadline's timer is heard.
                Clock::advance(run.control->deadline() - Clock::now());
                co_return StepError::fail("the page did not answer within the action wait");
            }
            if (op == "fail_at_wait_cap") {
                // An expectation whose own timeout reaches past the run's
                // deadline: its wait stops at the margin before it and tells
                // its own failure.
                Clock::advance(wait_cap(run.control->deadline()) - Clock::now());
                co_return StepError::fail("no element matched \"#late\" within 4.75s");
            }
            // A fail ends the run with outcome Failed and an error with outcome Error. Both reach
            // the script with the operation's name in front, here as "broken: boom".
            if (op == "broken") co_return StepError::error("boom");
            // Aborted carries no text of its own: the loop answers that the run has ended and
            // records no failure for it.
            if (op == "ended") co_return StepError::aborted();
            // Records the failure and then falls through to the "done" at the end, which gives the
            // loop a good value from a run that has already failed.
            if (op == "late") run.control->fail("cancelled");
            // A null answer stands for nothing found, an object for a found element. The record
            // takes found from that difference and in_frame from the object's frame member.
            if (op == "find") co_return args.empty() ? Json() : Json{{"frame", "inner"}, {"tag", "a"}};
            // The answer of a click is plain text with no frame member, so the frame reaches the
            // record through this slot instead.
            if (op == "click") run.in_frame_slot.set("side");
            co_return Json("done");
        };
    }
    // The answer: the value's JSON text, or "error: " and the text.
    std::string send(const std::string& op, std::vector<Json> args = {}, std::optional<uint32_t> line = 1) {
        auto reply = rt.run(run_steps(*ctx, op, args, line));
        // Values come back as JSON text, so a string keeps its quotes: the dispatcher's done is
        // compared as "\"done\"", and an empty answer as "null".
        return reply.is_error ? "error: " + reply.error : json::write(reply.value);
    }
    std::vector<std::string> step_names() const {
        std::vector<std::string> out;
        for (const auto& s : ctx->steps) out.push_back(s.name);
        return out;
    }
    // Enters the cleanup phase as run setup does.
    void start_cleanup() {
        ctx->main_outcome = PhaseOutcome{};
        ctx->control->start_phase(1h);
        // The cleanup gets a count of its own. With bounds of 3 and 1, a run that used up its
        // three main actions can still make one cleanup action; without the reset that first one
        // would already be over the bound.
        ctx->actions = 0;
        // The main phase's last step has to be closed before the cleanup's is begun, but a script
        // that never began a step has none to close.
        if (ctx->step_open) rt.run(finish_step(*ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
        begin_step(*ctx, "cleanup");
        // Lets the cleanup's first named step take the place of this general one, as long as
        // nothing has happened in it yet.
        ctx->step_replaceable = true;
    }

    // Members are destroyed in reverse order, so the context goes first, while the runtime and the
    // list its dispatcher writes to through this still exist.
    test::Runtime rt;
    std::vector<std::string> dispatched;
    std::unique_ptr<RunContext> ctx;
};

TEST(StepLoop, BookkeepingRequests) {
    Loop loop;
    EXPECT_EQ(loop.send("print", {Json("hello")}), "null");
    // A print without arguments still writes its newline, which is the second one in the expected
    // output.
    EXPECT_EQ(loop.send("print", {}), "null");
    EXPECT_EQ(loop.ctx->output, "hello\n\n");
    EXPECT_EQ(loop.send("secret", {Json("pw")}), "null");
    EXPECT_EQ(loop.send("step", {Json("Log in")}), "null");
    EXPECT_EQ(loop.step_names(), std::vector<std::string>{"Log in"});
    // A soft assertion that fails is noted with its step and line, and the run goes on: the script
    // gets null as it does for one that holds. Without a message the default text is used.
    EXPECT_EQ(loop.send("softAssert", {Json(false)}, 4), "null");
    EXPECT_EQ(loop.send("softAssert", {Json(true), Json("fine")}, 5), "null");
    ASSERT_EQ(loop.ctx->soft_failures.size(), 1u);
    EXPECT_EQ(loop.ctx->soft_failures[0].message, "soft assertion failed");
    EXPECT_EQ(loop.ctx->soft_failures[0].step, "Log in");
    EXPECT_EQ(loop.ctx->soft_failures[0].line, 4u);
    EXPECT_TRUE(loop.dispatched.empty());
    // The two soft assertions are the only requests so far that leave a trace entry, the passing
    // one included; print, secret and step leave none.
    ASSERT_EQ(loop.ctx->trace->entries.size(), 2u);
    EXPECT_EQ(loop.ctx->trace->entries[0].outcome, "failed");
    EXPECT_EQ(loop.ctx->trace->entries[0].error, "soft assertion failed");
    EXPECT_EQ(loop.ctx->trace->entries[1].outcome, "passed");
    EXPECT_EQ(loop.ctx->trace->entries[1].arg, Json("fine"));
    EXPECT_EQ(loop.ctx->actions, 0u);
    // An assertion with an empty message keeps it empty.
    EXPECT_EQ(loop.send("assert", {Json("")}, 6), "error: ");
    // The line is that of the request, and the outcome is Failed rather than Error because an
    // assertion judges the application, not the script.
    EXPECT_EQ(loop.ctx->control->failure(), (RunFailure{"", 6, false, RunOutcome::Failed}));
    // After the first failure every request ends, print included.
    EXPECT_EQ(loop.send("print", {Json("more")}), "error: the run has ended");
    EXPECT_EQ(loop.ctx->output, "hello\n\n");
}

TEST(StepLoop, RefusedRequests) {
    struct Case {
        const char* op;
        std::vector<Json> args;
        std::string answer;
        RunOutcome outcome;
    };
    // Misuse of a request and unusable secrets end in Error, while assertions and a dispatcher's
    // fail end in Failed. An assertion's text is answered bare; the other refusals begin with the
    // name of the operation.
    const Case cases[] = {
        {"step", {Json("")}, "error: step: a step needs a name", RunOutcome::Error},
        {"step", {}, "error: step: a step needs a name", RunOutcome::Error},
        {"step", {Json(3)}, "error: step: a step needs a name", RunOutcome::Error},
        {"step", {Json("cleanup: undo")},
         "error: step: a step's name cannot begin with \"cleanup: \" (the cleanup's steps are listed so)", RunOutcome::Error},
        {"secret", {Json("held")},
         "error: secret: held has no value here: trial runs and exploration get no secrets unless allowInUnreviewed "
         "= true; run the test locally with --secrets, or with a monitor",
         RunOutcome::Error},
        {"secret", {Json("nope")}, "error: secret: nope is not one of the test's secrets", RunOutcome::Error},
        {"assert", {}, "error: assertion failed", RunOutcome::Failed},
        {"assert", {Json("total is wrong")}, "error: total is wrong", RunOutcome::Failed},
        {"fail", {}, "error: fail: not there", RunOutcome::Failed},
        {"broken", {}, "error: broken: boom", RunOutcome::Error},
    };
    for (const auto& c : cases) {
        // A fresh run for each case, because the first failure ends a run and every later request
        // would only be told so.
        Loop loop;
        EXPECT_EQ(loop.send(c.op, c.args, 9), c.answer) << c.op;
        auto failure = loop.ctx->control->failure();
        ASSERT_TRUE(failure) << c.op;
        EXPECT_EQ(failure->outcome, c.outcome) << c.op;
        EXPECT_EQ(failure->line, 9u) << c.op;
    }
}

TEST(StepLoop, ActionBoundsPerPhase) {
    Loop loop(3, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loop.send("click", {Json("#a")}), "\"done\"");
    // Both are answered although the three clicks have used up the bound: requests that only do
    // bookkeeping are not counted as actions.
    EXPECT_EQ(loop.send("print", {Json("x")}), "null");
    EXPECT_EQ(loop.send("softAssert", {Json(true)}), "null");
    EXPECT_EQ(loop.send("click", {Json("#a")}), "error: bounds: more than 3 actions");
    // The fourth click was refused before it reached the dispatcher, so the count stays at three.
    EXPECT_EQ(loop.dispatched.size(), 3u);
    EXPECT_EQ(loop.ctx->control->failure()->outcome, RunOutcome::Error);

    // The main phase has failed by now, yet the next click is answered: starting a phase lets
    // requests through again after a failure of the phase before.
    loop.start_cleanup();
    EXPECT_EQ(loop.send("click", {Json("#a")}), "\"done\"");
    EXPECT_EQ(loop.send("click", {Json("#a")}), "error: bounds: more than 1 cleanup actions");
}

TEST(StepLoop, CleanupSteps) {
    Loop first;
    first.send("step", {Json("a")});
    // Step a is still open here, so this also covers closing it before the cleanup's own step
    // begins.
    first.start_cleanup();
    EXPECT_EQ(first.send("step", {Json("undo")}), "null");
    // Nothing happened in the step named cleanup, so undo replaced it and no bare "cleanup" is
    // listed.
    EXPECT_EQ(first.step_names(), (std::vector<std::string>{"a", "cleanup: undo"}));

    Loop printed;
    printed.start_cleanup();
    // This print belongs to the general cleanup step, which therefore has to stay in the list;
    // undo is added after it instead of replacing it.
    printed.send("print", {Json("x")});
    printed.send("step", {Json("undo")});
    EXPECT_EQ(printed.step_names(), (std::vector<std::string>{"cleanup", "cleanup: undo"}));
    EXPECT_FALSE(printed.ctx->control->failure());
}

TEST(StepLoop, StopAfterStep) {
    Loop loop(100, 100, "b");
    loop.send("step", {Json("a")});
    // Beginning the step named in stop_after_step does not stop anything yet, since its operations
    // are still to run. The stop comes when the next step is asked for.
    EXPECT_EQ(loop.send("step", {Json("b")}), "null");
    EXPECT_EQ(loop.send("step", {Json("c")}), "error: the run has ended");
    // A requested stop travels as a failure so that it ends the run by the same path, but it is
    // marked true, has no line and counts as Passed.
    EXPECT_EQ(loop.ctx->control->failure(),
              (RunFailure{"stopped after step b", std::nullopt, true, RunOutcome::Passed}));
    // Step c was refused before it was listed, and asking for it closed b.
    EXPECT_EQ(loop.step_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(loop.ctx->step_open);

    // The last step of the script never stops the run.
    Loop last(100, 100, "z");
    last.send("step", {Json("z")});
    EXPECT_FALSE(last.ctx->control->failure());
}

TEST(StepLoop, DeadlinesAndLateFailures) {
    // Declared outside the blocks so that it covers all of them: time moves only when a test
    // advances or steps it, which makes budgets such as 5s exact.
    test::FrozenClock frozen;
    {
        Loop loop(100, 100, std::nullopt, 5s);
        std::vector<Json> none;
        // The clock moves only while both the operation and the deadline
        // sleep, so the deadline comes first.
        auto reply = test::run_stepping_clock(loop.rt.executor(), run_steps(*loop.ctx, "slow", none, 3), 1s, 2);
        EXPECT_EQ(reply.error, "the run has ended");
        ASSERT_TRUE(loop.ctx->control->failure());
        // The timeout names the operation that was waiting.
        EXPECT_EQ(loop.ctx->control->failure()->message, "timeout: the run did not finish within 5s (slow at line 3)");
        // The failure takes the line of the request that was waiting when time ran out.
        EXPECT_EQ(loop.ctx->control->failure()->line, 3u);
    }
    {
        // An operation failing on its own at the run's deadline: the run's
        // timeout is the outcome, not the operation's failure.
        Loop loop(100, 100, std::nullopt, 5s);
        // The dispatcher moves the clock by exactly the time left, so its failure arrives at the
        // deadline itself. Its own text must not show up in the answer or in the recorded failure.
        EXPECT_EQ(loop.send("fail_at_deadline", {}, 4), "error: the run has ended");
        ASSERT_TRUE(loop.ctx->control->failure());
        EXPECT_EQ(loop.ctx->control->failure()->message,
                  "timeout: the run did not finish within 5s (fail_at_deadline at line 4)");
        EXPECT_EQ(loop.ctx->control->failure()->line, 4u);
    }
    {
        // Cut by the run's deadline a margin before it: told as the run's
        // timeout naming the operation, not as the operation's own failure.
        Loop loop(100, 100, std::nullopt, 5s);
        EXPECT_EQ(loop.send("fail_at_wait_cap", {}, 6), "error: the run has ended");
        ASSERT_TRUE(loop.ctx->control->failure());
        EXPECT_EQ(loop.ctx->control->failure()->message,
                  "timeout: the run did not finish within 5s (fail_at_wait_cap at line 6)");
        // A timeout counts as Failed, unlike an exceeded action bound, which is an Error.
        EXPECT_EQ(loop.ctx->control->failure()->outcome, RunOutcome::Failed);
    }
    {
        // Failing earlier, the operation's own failure stands.
        Loop loop(100, 100, std::nullopt, 5s);
        // The clock has not moved since the run was made, so all of the 5s are left and the
        // failure cannot be taken for a timeout.
        EXPECT_EQ(loop.send("fail", {}, 7), "error: fail: not there");
        EXPECT_EQ(loop.ctx->control->failure()->message, "fail: not there");
    }
    {
        // Past the deadline nothing runs, not even a print.
        Loop loop(100, 100, std::nullopt, 1s);
        // Two seconds against a budget of one: the deadline has passed before the first request is
        // sent.
        Clock::advance(2s);
        EXPECT_EQ(loop.send("print", {Json("x")}), "error: the run has ended");
        EXPECT_EQ(loop.ctx->output, "");
        EXPECT_TRUE(loop.ctx->control->failure());
    }
    {
        // A value answered after the run failed meanwhile.
        Loop loop;
        // The value "done" is thrown away. The failure was recorded without a line, and the loop
        // adds the line of the request during which it happened, here 8.
        EXPECT_EQ(loop.send("late", {}, 8), "error: the run has ended");
        EXPECT_EQ(loop.ctx->control->failure()->message, "cancelled");
        EXPECT_EQ(loop.ctx->control->failure()->line, 8u);
    }
    {
        Loop loop;
        EXPECT_EQ(loop.send("ended"), "error: the run has ended");
        // An aborted operation only passes on that the run is ending; the reason is left for
        // whoever ended it to record.
        EXPECT_FALSE(loop.ctx->control->failure());
    }
}

TEST(StepLoop, OperationRecords) {
    Loop loop;
    // Without arguments the dispatcher answers null, which the record below shows as found false.
    // The next find answers an object and is recorded as found in frame inner.
    loop.send("find", {}, 2);
    loop.send("find", {Json("#a")}, 3);
    // The first argument becomes the record's selector and the second its arg.
    loop.send("click", {Json("#a"), Json{{"button", "right"}}}, 4);
    // Replaces the scripted dispatcher for the last operation, to show what an operation can say
    // about itself through the run's details.
    loop.ctx->dispatcher = [](RunContext& run, const std::string&,
                              const std::vector<Json>&) -> boost::asio::awaitable<StepResult<Json>> {
        // With this set, the record leaves found absent although the answer is an object and not
        // null.
        run.details.no_found = true;
        // The record's result is taken from here and not from the answer: the script gets an empty
        // object while the trace shows 42.
        run.details.result = Json(42);
        co_return Json::object();
    };
    loop.send("waitFor", {Json("#b")}, 5);
    const auto& e = loop.ctx->trace->entries;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].found, false);
    // No step had been begun, so the first operation opened one itself, and the record points to
    // it by its index 0.
    EXPECT_EQ(e[0].step, 0u);
    EXPECT_EQ(e[1].found, true);
    EXPECT_EQ(e[1].in_frame, "inner");
    EXPECT_EQ(e[1].selector, Json("#a"));
    EXPECT_EQ(e[2].found, std::nullopt);
    EXPECT_EQ(e[2].in_frame, "side");
    EXPECT_EQ(e[2].arg, (Json{{"button", "right"}}));
    EXPECT_EQ(e[3].found, std::nullopt);
    EXPECT_EQ(e[3].result, Json(42));
    EXPECT_EQ(e[3].line, 5u);
    // Operations before the first step fall into "start".
    EXPECT_EQ(loop.step_names(), std::vector<std::string>{"start"});
}

TEST(StepLoop, DesktopInputActionsGetAFrameWhileTheWorkerLinkIsOpen) {
    Loop loop;
    auto desktop = std::make_shared<test::ScriptedDesktop>("calc", loop.ctx->control);
    // The run needs a surface to take a frame from. The clicks themselves are still answered by
    // the scripted dispatcher, so whatever the desktop is sent comes from the frame alone.
    loop.ctx->surface = Surface{Surface::Desktop{desktop}};
    // The space after \xD8 ends the escape; the letter a directly behind it would be read as one
    // more hex digit.
    const std::string picture = "\xFF\xD8 a desktop frame";
    desktop->answer(Json{{"data", encode_base64(picture)}, {"media_type", "image/jpeg"}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(loop.send("click", {Json{{"name", "OK"}}}), "\"done\"");
    // Not an input action: no frame, nothing asked of the worker.
    EXPECT_EQ(loop.send("find", {Json{{"name", "OK"}}}), "{\"frame\":\"inner\",\"tag\":\"a\"}");
    // The one message is the click's request for a picture; the find has added nothing to it.
    EXPECT_EQ(desktop->sent().size(), 1u);
    // The link has closed: the action is recorded without a frame.
    desktop->link->open = false;
    EXPECT_EQ(loop.send("click", {Json{{"name", "OK"}}}), "\"done\"");
    // Still one: with the link closed no picture was even asked for, and the click was answered as
    // usual.
    EXPECT_EQ(desktop->sent().size(), 1u);

    const auto& trace = *loop.ctx->trace;
    ASSERT_EQ(trace.entries.size(), 3u);
    EXPECT_EQ(trace.entries[0].frame, 1u);
    EXPECT_FALSE(trace.entries[1].frame);
    EXPECT_FALSE(trace.entries[2].frame);
    ASSERT_EQ(trace.frames.size(), 1u);
    // The frame holds the decoded bytes of the worker's base64 data, unchanged.
    EXPECT_EQ(std::string(trace.frames[0].jpeg.begin(), trace.frames[0].jpeg.end()), picture);
    // Desktop tests get no page checks and no input marks: the page detail
    // stays absent.
    EXPECT_FALSE(trace.entries[0].page);
}

// A browser run of two pages, page 1 (opened by page 0) current, on a
// connection that has ended: bringing a page to the front fails, which the
// step loop ignores.
struct PagesLoop : Loop {
    // The base has already built a desktop run, which is replaced by a browser run with the same
    // options and control. The scripted dispatcher goes away with the old context, so each test
    // sets its own before it sends an operation.
    PagesLoop() {
        TestInputs in = loop_test(100, 100);
        in.target = documents::Browser{};
        auto t = test::built_test(std::move(in));
        ctx = std::make_unique<RunContext>(t, ctx->options, ctx->control, Uuid::v7(), Clock::now());
        ctx->trace = std::make_unique<RunTrace>(1 << 20);
        test::StandInBrowser browser;
        browser.end();
        const auto& connection = browser.connection();
        context.connection = connection;
        context.events = std::make_shared<PageEvents>();
        context.pages = std::make_shared<PageList>(5);
        for (uint64_t n = 0; n < 2; ++n) {
            auto page = std::make_shared<Page>();
            page->session_id = "S" + std::to_string(n);
            page->connection = connection;
            page->state = new_page_state(n, nullptr);
            page->events = context.events;
            // Page 0 has no opener and page 1 names page 0 as its own. That link decides where the
            // list moves when page 1 closes.
            context.pages->add(ListedPage{page, n == 0 ? std::nullopt : std::optional<uint64_t>(0)});
        }
        // The list, the context and the surface each hold a current page, and all three start on
        // page 1, so a later difference comes from the step loop or from closing the page.
        context.pages->set_current(1);
        context.set_current_page(page(1));
        ctx->surface = Surface{Surface::Browser{page(1), &context}};
    }
    ~PagesLoop() { context.mark_closed(); }
    std::shared_ptr<Page> page(uint64_t n) { return context.pages->page(n); }
    // Page 1 goes away as the browser reports it: closed, and the list
    // moves to its opener.
    void close_page_1() { context.pages->close_page(*page(1)); }
    BrowserContext context;
};

TEST(StepLoop, AFailureOnAPageThatClosedIsTriedOnceMoreOnTheNextPage) {
    struct Case {
        const char* name;
        bool close;                       // page 1 closes during the first try
        // Cases that expect a single try still list a second answer, so a wrong retry shows up as
        // a wrong reply and count rather than as an exception from at().
        std::vector<StepResult<Json>> answers;  // of the tries, in order
        std::string reply;
        size_t tries;
        // Page 0 is recorded as absent, so a case that ends on the opener expects nullopt and one
        // that ends on page 1 expects 1.
        std::optional<uint64_t> record_page;
    };
    // A second try needs both a fail and a page that closed during the first. The third case lacks
    // the closed page and the fourth has an error in place of a fail, so each ends after one try.
    const std::vector<Case> cases = {
        {"retried on the opener", true, {StepError::fail("page 1 closed"), Json("on 0")}, "\"on 0\"", 2, std::nullopt},
        {"a second failure is final", true, {StepError::fail("page 1 closed"), StepError::fail("not there")},
         "error: waitFor: not there", 2, std::nullopt},
        {"the page stayed open", false, {StepError::fail("not there"), Json("never")}, "error: waitFor: not there", 1,
         1},
        {"an error is never retried", true, {StepError::error("browser: gone"), Json("never")},
         "error: waitFor: browser: gone", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PagesLoop loop;
        std::vector<uint64_t> pages_tried;
        size_t tries = 0;
        loop.ctx->dispatcher = [&](RunContext& run, const std::string&,
                                   const std::vector<Json>&) -> boost::asio::awaitable<StepResult<Json>> {
            // Read from the surface on every try, so the list shows which page the loop had moved
            // the run to.
            pages_tried.push_back(run.surface->browser()->page->state->number);
            auto answer = c.answers.at(tries++);
            // The page has to close before the answer is returned, because the loop decides about
            // a retry once it has the answer.
            if (tries == 1 && c.close) loop.close_page_1();
            co_return answer;
        };
        EXPECT_EQ(loop.send("waitFor", {Json("#a")}, 4), c.reply);
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(pages_tried, (c.tries == 2 ? std::vector<uint64_t>{1, 0} : std::vector<uint64_t>{1}));
        // Counted once, however many tries.
        EXPECT_EQ(loop.ctx->actions, 1u);
        ASSERT_EQ(loop.ctx->trace->entries.size(), 1u);
        EXPECT_EQ(loop.ctx->trace->entries[0].page, c.record_page);
    }
}

TEST(StepLoop, TheRunFollowsThePageTheListMovedToBeforeEachOperation) {
    PagesLoop loop;
    std::vector<uint64_t> pages_acted_on;
    loop.ctx->dispatcher = [&](RunContext& run, const std::string&,
                               const std::vector<Json>&) -> boost::asio::awaitable<StepResult<Json>> {
        pages_acted_on.push_back(run.surface->browser()->page->state->number);
        co_return Json(nullptr);
    };
    loop.send("click", {Json("#a")});
    // Here the page closes between two operations, so no try fails and nothing is retried: the
    // second click has to start on page 0 by itself.
    loop.close_page_1();
    loop.send("click", {Json("#a")});
    EXPECT_EQ(pages_acted_on, (std::vector<uint64_t>{1, 0}));
    ASSERT_EQ(loop.ctx->trace->entries.size(), 2u);
    // Each record names the page its own operation acted on: 1 for the first click, and absent for
    // the second, which ran on page 0.
    EXPECT_EQ(loop.ctx->trace->entries[0].page, 1u);
    EXPECT_EQ(loop.ctx->trace->entries[1].page, std::nullopt);
    // The input marks were taken with the event channel closed: each still
    // stamps its input time at once.
    EXPECT_EQ(loop.ctx->surface->browser()->context->events->marks_requested_for_testing(), 2u);
}

}  // namespace
}  // namespace mendrel::runner
