// The live state of a run: start, steps, output, actions, the end, the
// masking and cutting of every shown text, the wake-ups and the busy note.

#include "runner/surfaces/live/live_state.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/support/browser_support.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"
#include "support/masked_texts.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using json::Json;

const Uuid kRun = Uuid::v7();
const Secrets kSecrets(Secrets::Table{{"pw", "hunter2"}});

std::shared_ptr<LiveState> started(std::optional<Uuid> given = std::nullopt) {
    auto s = LiveState::create("checkout", RunKind::case_run, EngineKind::browser, given);
    s->start_run(kRun, std::chrono::system_clock::time_point(1700000000s), kSecrets);
    return s;
}

std::vector<Step> steps(size_t n, std::string prefix = "s") {
    std::vector<Step> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].name = prefix + std::to_string(i + 1);
        out[i].duration_ms = i;
        out[i].result = StepOutcome::Passed;
    }
    return out;
}

TEST(LiveState, ASnapshotExistsFromTheStartOn) {
    auto s = LiveState::create("checkout", RunKind::trial, EngineKind::desktop, std::nullopt);
    EXPECT_FALSE(s->snapshot());
    EXPECT_FALSE(s->is_started());
    s->start_run(kRun, std::chrono::system_clock::time_point(5s), Secrets());
    auto r = s->snapshot();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->run_id, kRun);
    EXPECT_EQ(r->test, "checkout");
    EXPECT_EQ(r->kind, RunKind::trial);
    EXPECT_EQ(r->engine, EngineKind::desktop);
    EXPECT_EQ(r->started_at, std::chrono::system_clock::time_point(5s));
    EXPECT_TRUE(r->steps.empty());
    EXPECT_TRUE(r->output.empty());
    EXPECT_FALSE(r->action);
    EXPECT_FALSE(r->ended);
    EXPECT_FALSE(r->location || r->page || r->pages || r->note);

    // A run id given at the creation survives the start's.
    const Uuid given = Uuid::v7();
    EXPECT_EQ(started(given)->snapshot()->run_id, given);
}

TEST(LiveState, TheLast64StepsAndTheOpenOneGrowing) {
    test::FrozenClock frozen;
    auto s = started();
    s->set_steps(steps(64), std::nullopt);
    EXPECT_EQ(s->snapshot()->steps_more, 0u);
    EXPECT_EQ(s->snapshot()->steps.size(), 64u);

    const auto open = Clock::now();
    s->set_steps(steps(65), open);
    auto r = s->snapshot();
    ASSERT_EQ(r->steps.size(), 64u);
    EXPECT_EQ(r->steps_more, 1u);
    EXPECT_EQ(r->steps.front().name, "s2");
    EXPECT_EQ(r->steps.front().result, StepOutcome::Passed);
    EXPECT_EQ(r->steps.back().name, "s65");
    EXPECT_FALSE(r->steps.back().result);
    EXPECT_EQ(r->steps.back().duration_ms, 0u);
    Clock::advance(1500ms);
    EXPECT_EQ(s->snapshot()->steps.back().duration_ms, 1500u);
    // Ended: the step shows the duration its record holds, and stays there.
    s->finish(RunOutcome::Passed, std::nullopt);
    EXPECT_EQ(s->snapshot()->steps.back().duration_ms, 64u);
    Clock::advance(1s);
    EXPECT_EQ(s->snapshot()->steps.back().duration_ms, 64u);
}

TEST(LiveState, StepNamesAreMaskedAndCut) {
    auto s = started();
    std::vector<Step> list = steps(2);
    list[0].name = "log in with hunter2";
    list[1].name = std::string(2000, 'n');
    s->set_steps(list, std::nullopt);
    auto r = s->snapshot();
    EXPECT_EQ(r->steps[0].name, "log in with <secret:pw>");
    EXPECT_EQ(r->steps[1].name, std::string(1021, 'n') + "…");
}

TEST(LiveState, TheLabelIsMaskedAndCutAsTheLocationIs) {
    // A session's label is its start address, which may carry a secret and
    // be of any length.
    const std::string address = "https://shop.test/?k=hunter2&pad=" + std::string(200000, 'a');
    auto s = LiveState::create(address, RunKind::session, EngineKind::browser, std::nullopt);
    s->start_run(kRun, std::chrono::system_clock::time_point(1s), kSecrets);
    s->set_location(address);
    auto r = s->snapshot();
    ASSERT_TRUE(r && r->location);
    EXPECT_EQ(r->test, *r->location);
    EXPECT_TRUE(r->test.starts_with("https://shop.test/?k=<secret:pw>&pad=aaa")) << r->test.substr(0, 64);
    EXPECT_LE(r->test.size(), 1024u);
    EXPECT_TRUE(r->test.ends_with("…"));
}

TEST(LiveState, OutputKeepsTheLast50LinesMaskedAndCut) {
    auto s = started();
    s->append_output("one\r\ntwo\n");
    EXPECT_EQ(test::plain(s->snapshot()->output), (std::vector<std::string>{"one\r", "two", ""}));

    auto t = started();
    for (int i = 1; i <= 51; ++i) t->append_output("p" + std::to_string(i));
    auto r = t->snapshot();
    ASSERT_EQ(r->output.size(), 50u);
    EXPECT_EQ(r->output.front(), "p2");
    EXPECT_EQ(r->output.back(), "p51");
    EXPECT_EQ(r->output_dropped, 1u);

    auto u = started();
    const std::string exact(1024, 'x');
    const std::string wide = std::string(1020, 'y') + "é" + std::string(10, 'z');  // é at bytes 1020 and 1021
    u->append_output(exact);
    u->append_output(std::string(1025, 'x'));
    u->append_output(wide);
    u->append_output("the password is hunter2");
    r = u->snapshot();
    EXPECT_EQ(r->output[0], exact);
    EXPECT_EQ(r->output[1], std::string(1021, 'x') + "…");
    EXPECT_EQ(r->output[2], std::string(1020, 'y') + "…");
    EXPECT_EQ(r->output[3], "the password is <secret:pw>");
}

TEST(LiveState, TheEndIsMaskedCutAndReleasesTheTarget) {
    auto s = started();
    s->attach(SessionHandle{});
    s->begin_action("click", std::nullopt, std::nullopt, 3);
    s->finish(RunOutcome::Failed, std::nullopt);
    auto r = s->snapshot();
    ASSERT_TRUE(r->ended);
    EXPECT_EQ(r->ended->result, RunOutcome::Failed);
    EXPECT_FALSE(r->ended->message);
    EXPECT_FALSE(r->action);
    EXPECT_FALSE(s->has_target());

    s->finish(RunOutcome::Error, "hunter2 " + std::string(2000, 'm'));
    r = s->snapshot();
    EXPECT_EQ(r->ended->result, RunOutcome::Error);
    EXPECT_EQ(r->ended->message, "<secret:pw> " + std::string(1021 - 12, 'm') + "…");

    // Ended before the start: shown only once the run starts.
    auto early = LiveState::create("t", RunKind::monitor, EngineKind::browser, std::nullopt);
    early->finish(RunOutcome::Passed, std::nullopt);
    EXPECT_TRUE(early->is_ended());
    EXPECT_FALSE(early->snapshot());
}

TEST(LiveState, ActionsShowMaskedBoundedArguments) {
    test::FrozenClock frozen;
    auto s = started();
    Clock::advance(250ms);
    s->begin_action("fill", Json{{"css", "#pw"}}, Json("hunter2"), 7);
    auto r = s->snapshot();
    ASSERT_TRUE(r->action);
    EXPECT_EQ(r->action->op, "fill");
    EXPECT_EQ(r->action->selector, (Json{{"css", "#pw"}}));
    EXPECT_EQ(r->action->arg, Json("<secret:pw>"));
    EXPECT_EQ(r->action->line, 7u);
    EXPECT_EQ(r->action->since_ms, 250u);

    const Json big{{"css", std::string(2000, 'c')}};
    s->begin_action("click", big, std::nullopt, std::nullopt);
    r = s->snapshot();
    const std::string text = json::write(big);
    EXPECT_EQ(r->action->selector, Json(text.substr(0, 1021) + "…"));
    EXPECT_FALSE(r->action->arg);
    EXPECT_FALSE(r->action->line);
    s->end_action(false);
    EXPECT_FALSE(s->snapshot()->action);
}

// Whether the state's version moved on since the last look.
struct Moves {
    const LiveState& state;
    uint64_t seen = state.changes().version();
    bool operator()() {
        const uint64_t now = state.changes().version();
        return std::exchange(seen, now) != now;
    }
};

TEST(LiveState, OnlyStartsEndsAndChangingActionsWake) {
    auto s = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    Moves moved{*s};
    EXPECT_FALSE(moved());
    s->start_run(kRun, {}, Secrets());
    EXPECT_TRUE(moved());
    s->begin_action("find", std::nullopt, std::nullopt, std::nullopt);
    s->end_action(false);
    s->set_steps(steps(2), std::nullopt);
    s->append_output("x");
    s->attach(SessionHandle{});
    EXPECT_FALSE(moved());
    s->end_action(true);
    EXPECT_TRUE(moved());
    EXPECT_FALSE(moved());
    s->finish(RunOutcome::Passed, std::nullopt);
    EXPECT_TRUE(moved());
}

// Every waiter sees the start, however many wait: one wake-up for all of
// them left every view but one waiting for good. The waits run here, a
// step at a time, so all of them wait before the start comes.
TEST(LiveState, WaitingForTheStartMissesNoStartAndWakesEveryWaiter) {
    boost::asio::io_context io;
    auto settle = [&] {
        io.restart();
        io.poll();
    };
    auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    auto s = LiveState::create("t", RunKind::manual, EngineKind::browser, std::nullopt);
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(boost::asio::co_spawn(io, s->wait_started(), boost::asio::use_future));
    settle();
    for (auto& w : waiting) EXPECT_FALSE(ready(w));
    s->start_run(kRun, {}, Secrets());
    settle();
    for (auto& w : waiting) ASSERT_TRUE(ready(w));
    auto again = boost::asio::co_spawn(io, s->wait_started(), boost::asio::use_future);
    settle();
    EXPECT_TRUE(ready(again));  // already started: returns at once

    // A change is seen by every waiter, not by one of them.
    const uint64_t seen = s->changes().version();
    std::vector<std::future<uint64_t>> changes;
    for (int i = 0; i < 3; ++i)
        changes.push_back(boost::asio::co_spawn(io, s->changes().changed(seen), boost::asio::use_future));
    settle();
    for (auto& c : changes) EXPECT_FALSE(ready(c));
    s->finish(RunOutcome::Passed, std::nullopt);
    settle();
    for (auto& c : changes) {
        ASSERT_TRUE(ready(c));
        EXPECT_NE(c.get(), seen);
    }
}

TEST(LiveState, TheBusyNoteNamesWhatTheDesktopWaitsOn) {
    test::FrozenClock frozen;
    test::Runtime rt;
    auto desk = std::make_shared<test::ScriptedDesktop>();
    auto s = LiveState::create("t", RunKind::case_run, EngineKind::desktop, std::nullopt);
    EXPECT_FALSE(s->busy_note());
    SessionHandle handle;
    handle.desktop = desk;
    s->attach(handle);
    EXPECT_FALSE(s->busy_note());  // nothing pending

    desk->link->hang = true;
    desktop::Op frame = desktop::Op::Frame{1280, 50};
    auto pending_frame = rt.spawn(desk->link->call(frame));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(5s);
    EXPECT_FALSE(s->busy_note());  // only a picture pending
    s->attach(std::nullopt);
    s->attach(handle);

    auto desk2 = std::make_shared<test::ScriptedDesktop>();
    desk2->link->hang = true;
    handle.desktop = desk2;
    s->attach(handle);
    desktop::Op click = desktop::Op::Click{};
    auto pending_click = rt.spawn(desk2->link->call(click));
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    Clock::advance(3500ms);
    EXPECT_EQ(s->busy_note(), "the desktop is busy in click for 3 s");

    // A browser run has no busy note.
    auto b = LiveState::create("t", RunKind::case_run, EngineKind::browser, std::nullopt);
    b->attach(SessionHandle{});
    EXPECT_FALSE(b->busy_note());
    Clock::advance(25h);  // the hanging calls end
    pending_frame.get();
    pending_click.get();
}

}  // namespace
}  // namespace mendrel::runner
