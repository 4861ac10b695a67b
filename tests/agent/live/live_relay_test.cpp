// The live view relay: registrations and their run slots, the watch list
// opening and closing views, poster tasks serving runs, the desktop flag,
// and frames posted to the agent listener.

#include "agent/live/live_relay.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "agent/run_engines/engines.hpp"
#include "support/runtime.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;
using runner::EngineKind;
using runner::LiveFrame;
using runner::LivePostOutcome;
using runner::RunKind;

using Runtime = mendrel::test::Runtime;

// The tests drive a relay from both ends: they register runs and apply watch lists on one side,
// and read the frames it posts on the other. Posting goes through a replaceable function, so the
// test picks the outcome of a post and then receives the frame from a channel. A run and a view
// meet in a slot looked up by the run's key, whichever of them comes first. Posting is
// asynchronous, so the tests wait for a post or a log line, or step the executor, before they
// check its effects.
struct Posted {
    Uuid view;
    LiveFrame frame;
};

// The relay's posts, handed to the test; each answered by `answer`.
struct Posts {
    Channel<Posted> posted;
    // Called on the relay's executor, so a test that replaces it does so before a view opens.
    std::function<LivePostOutcome(const Posted&)> answer = [](const Posted&) { return LivePostOutcome::Watching; };
    // The returned function keeps a pointer to this object, so the object must outlive the relay's
    // use of it.
    runner::LivePost post() {
        return [this](Uuid view, LiveFrame frame) -> boost::asio::awaitable<LivePostOutcome> {
            Posted p{view, std::move(frame)};
            // The outcome is chosen before the frame is moved into the channel. The test may
            // therefore hold the frame before the relay has acted on the outcome; a check on what
            // follows a Stop needs a wait of its own.
            const LivePostOutcome outcome = answer(p);
            posted.send(std::move(p));
            co_return outcome;
        };
    }
    // Blocks the test's thread until a post comes. The deadline is on the real steady clock, and
    // running past it throws, so a loop over next() fails when posts dry up instead of hanging.
    Posted next() {
        auto p = posted.receive_until(std::chrono::steady_clock::now() + 60s);
        if (!p) throw std::runtime_error("no post within 60 s");
        return std::move(*p);
    }
};

// Checks nothing: a caller can leave out all targets or give two of them, which is how the bad
// entries below are made.
LiveWatch watch(Uuid view, std::optional<Uuid> case_id, std::optional<Uuid> session = std::nullopt,
                std::optional<std::string> monitor = std::nullopt, bool frames = false) {
    LiveWatch w;
    w.view = view;
    w.case_id = case_id;
    w.session = session;
    w.monitor = std::move(monitor);
    w.frames = frames;
    return w;
}

// Members are destroyed in reverse order: the relay first, then the runtime that runs its tasks,
// then the engines and the posts those tasks use. Keep the relay last and the posts ahead of the
// runtime.
class Relay : public ::testing::Test {
protected:
    test::FrozenClock frozen;
    Posts posts;
    std::shared_ptr<Engines> engines = Engines::create(EnginesSettings{});
    Runtime rt;
    std::shared_ptr<LiveRelay> relay = LiveRelay::with_post(true, posts.post(), engines, rt.executor());

    // The run kind is case_run whatever the key says, even for the session keys used below. An
    // empty result means the relay registered nothing.
    std::optional<LiveRegistration> run(LiveRunKind key, std::string test = "checkout",
                                        EngineKind engine = EngineKind::browser) {
        return relay->register_run(std::move(key), std::move(test), RunKind::case_run, engine, std::nullopt);
    }
};

TEST(RelayOff, RegistersNothingAndOpensNoView) {
    Runtime rt;
    Posts posts;
    auto relay = LiveRelay::with_post(false, posts.post(), nullptr, rt.executor());
    EXPECT_FALSE(relay->register_run(LiveRunKind::case_run(Uuid::v7()), "t", RunKind::case_run,
                                     EngineKind::browser, std::nullopt));
    relay->apply_watch({watch(Uuid::v7(), Uuid::v7())});
    // A relay that is off gives no list at all, unlike one that is on with nothing to watch, which
    // gives an empty list.
    EXPECT_FALSE(relay->views());
}

TEST(LiveRunKinds, CompareByVariantAndValueAndShowThemselves) {
    const Uuid id = Uuid::v7();
    EXPECT_EQ(LiveRunKind::case_run(id), LiveRunKind::case_run(id));
    // The same id under two variants makes two keys, so a case and a session cannot share a slot
    // by chance.
    EXPECT_FALSE(LiveRunKind::case_run(id) == LiveRunKind::session(id));
    EXPECT_FALSE(LiveRunKind::monitor("a") == LiveRunKind::monitor("A"));
    EXPECT_EQ(LiveRunKind::session(id).text(), "Session(" + id.text() + ")");
    EXPECT_EQ(LiveRunKind::monitor("ping").text(), "Monitor(ping)");
}

// Applying a list replaces the one before it: views it no longer names are closed, and known ones
// are kept.
TEST_F(Relay, TheWatchListOpensEachViewOnceAndSkipsBadEntries) {
    test::LogCapture logs("warn");
    const Uuid a = Uuid::v7(), b = Uuid::v7(), bad = Uuid::v7(), twice = Uuid::v7();
    const std::vector<LiveWatch> list = {
        watch(b, Uuid::v7()),
        watch(a, std::nullopt, Uuid::v7()),
        watch(a, Uuid::v7()),  // the first entry of a view wins
        watch(bad, std::nullopt),
        watch(twice, Uuid::v7(), std::nullopt, "ping"),
    };
    relay->apply_watch(list);
    auto views = relay->views();
    ASSERT_TRUE(views);
    std::vector<Uuid> want = {a, b};
    // The expected views are put in the byte order of their ids, since views() returns them sorted
    // that way and not in list order.
    std::sort(want.begin(), want.end(), [](const Uuid& x, const Uuid& y) { return x.bytes < y.bytes; });
    EXPECT_EQ(*views, want);
    // Counts over the whole log each time, so the expected numbers are running totals.
    auto warnings = [&] {
        auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("live view without exactly one target; ignored") != std::string::npos;
        });
    };
    // One warning is for the entry with no target and one for the entry with both a case and a
    // monitor. The repeated view is dropped without this warning.
    EXPECT_EQ(warnings(), 2);
    // The same list again, as every poll brings it: the same views, and
    // the bad entries are not warned about again.
    relay->apply_watch(list);
    relay->apply_watch(list);
    EXPECT_EQ(*relay->views(), want);
    EXPECT_EQ(warnings(), 2);
    // A bad entry that left the list and comes back is new again.
    relay->apply_watch({watch(twice, Uuid::v7(), std::nullopt, "ping")});
    relay->apply_watch(list);
    EXPECT_EQ(warnings(), 3);
    relay->apply_watch({});
    EXPECT_TRUE(relay->views()->empty());
}

TEST_F(Relay, AViewOpenedBeforeItsRunIsServedOnceTheRunStarts) {
    const Uuid case_id = Uuid::v7(), view = Uuid::v7();
    // The view is opened while its key has no run, so it has to wait for the registration and then
    // for the start.
    relay->apply_watch({watch(view, case_id)});
    auto reg = run(LiveRunKind::case_run(case_id));
    ASSERT_TRUE(reg);
    ASSERT_TRUE(relay->slot(LiveRunKind::case_run(case_id)));
    const Uuid run_id = Uuid::v7();
    reg->state()->start_run(run_id, {}, Secrets());
    auto first = posts.next();
    EXPECT_EQ(first.view, view);
    ASSERT_TRUE(first.frame.state);
    EXPECT_EQ(first.frame.state->run_id, run_id);
    EXPECT_EQ(first.frame.state->test, "checkout");
    EXPECT_EQ(first.frame.state->note, "no picture: the test keeps no screenshots (evidence = \"off\")");

    // The run ends and leaves; its last frame shows the end, and the slot
    // stays while the view watches it.
    reg->state()->finish(runner::RunOutcome::Passed, std::nullopt);
    // Other frames may come before the one that shows the end, so they are read and passed over.
    for (;;) {
        auto p = posts.next();
        if (p.frame.state && p.frame.state->ended) break;
    }
    reg.reset();
    EXPECT_TRUE(relay->slot(LiveRunKind::case_run(case_id)));
    relay->apply_watch({});
    // A slot is held by its registration or by a view. The registration went first, so closing the
    // view removes the slot, and does so before apply_watch returns.
    EXPECT_FALSE(relay->slot(LiveRunKind::case_run(case_id)));
}

// Three views opened before the run (as when they come in the same answer
// as the session's open) and one opened after its start: each is served
// from the start, and each shows the run's end. One wake-up for all of
// them served one view before the start, and the others never. The
// relay's tasks run here, a step at a time, so the views opened before
// the start are waiting for it when it comes.
TEST(RelayViews, EveryViewOfARunIsServedWhenOpenedBeforeOrAfterItsStart) {
    test::FrozenClock frozen;
    boost::asio::io_context io;
    // Runs the handlers that are ready and returns without waiting for timers. A poll that runs
    // out of work leaves the context stopped, and the next poll would then do nothing without the
    // restart.
    auto settle = [&] {
        io.restart();
        io.poll();
    };
    Posts posts;
    auto relay = LiveRelay::with_post(true, posts.post(), Engines::create(EnginesSettings{}), io.get_executor());
    // Empties the channel, so each call holds just the frames posted since the last one.
    auto taken = [&] {
        std::map<Uuid, std::vector<LiveFrame>> by_view;
        while (auto p = posts.posted.try_receive()) by_view[p->view].push_back(std::move(p->frame));
        return by_view;
    };

    const Uuid case_id = Uuid::v7();
    const std::vector<Uuid> before = {Uuid::v7(), Uuid::v7(), Uuid::v7()};
    const Uuid after = Uuid::v7();
    std::vector<LiveWatch> list;
    for (const auto& v : before) list.push_back(watch(v, case_id));
    relay->apply_watch(list);
    auto reg = relay->register_run(LiveRunKind::case_run(case_id), "checkout", RunKind::case_run,
                                   EngineKind::browser, std::nullopt);
    ASSERT_TRUE(reg);
    settle();
    EXPECT_TRUE(taken().empty());  // nothing to show before the start

    const Uuid run_id = Uuid::v7();
    reg->state()->start_run(run_id, {}, Secrets());
    settle();
    auto first = taken();
    for (const auto& v : before) {
        SCOPED_TRACE(v.text());
        // Indexing a view that got nothing makes an empty entry, so a missing frame shows here as
        // size 0.
        ASSERT_EQ(first[v].size(), 1u);
        ASSERT_TRUE(first[v][0].state);
        EXPECT_EQ(first[v][0].state->run_id, run_id);
    }

    // The new view is added to the full list; a list with it alone would close the other three.
    list.push_back(watch(after, case_id));
    relay->apply_watch(list);
    settle();
    auto late = taken();
    // One entry in the map means that the three earlier views did not post again just because
    // another one joined.
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(late[after].size(), 1u);
    EXPECT_TRUE(late[after][0].state);

    reg->state()->finish(runner::RunOutcome::Passed, std::nullopt);
    settle();
    auto last = taken();
    for (const auto& v : {before[0], before[1], before[2], after}) {
        SCOPED_TRACE(v.text());
        ASSERT_EQ(last[v].size(), 1u);
        ASSERT_TRUE(last[v][0].state);
        EXPECT_TRUE(last[v][0].state->ended);
    }
    // The run and the relay are let go and their tasks stepped once more while the posts still
    // exist. The posts are declared after the context, so they are destroyed before it.
    reg.reset();
    relay.reset();
    settle();
}

TEST_F(Relay, ReleasingAStartedRunRecordsItsEndOnce) {
    const Uuid case_id = Uuid::v7();
    auto reg = run(LiveRunKind::case_run(case_id));
    // Taken before the release, because the end is read from the state after the registration is
    // gone.
    auto state = reg->state();
    state->start_run(Uuid::v7(), {}, Secrets());
    reg.reset();
    ASSERT_TRUE(state->snapshot()->ended);
    // A run that started but never finished gets an Error end when its registration is released,
    // so a viewer does not see it running forever.
    EXPECT_EQ(state->snapshot()->ended->result, runner::RunOutcome::Error);
    EXPECT_EQ(state->snapshot()->ended->message, "the run ended on the runner");
    EXPECT_FALSE(relay->slot(LiveRunKind::case_run(case_id)));  // nobody watches: gone

    auto done = run(LiveRunKind::case_run(case_id));
    auto finished = done->state();
    finished->start_run(Uuid::v7(), {}, Secrets());
    finished->finish(runner::RunOutcome::Passed, "fine");
    done.reset();
    // The release must not overwrite an end that finish() already recorded: Passed and "fine"
    // stay.
    EXPECT_EQ(finished->snapshot()->ended->result, runner::RunOutcome::Passed);
    EXPECT_EQ(finished->snapshot()->ended->message, "fine");

    auto never = run(LiveRunKind::case_run(case_id));
    auto unstarted = never->state();
    never.reset();
    // A run that never started has no end to record, so its release leaves the state alone.
    EXPECT_FALSE(unstarted->is_ended());
}

TEST_F(Relay, TheNewerRunOfAKeyIsServedAndOutlivesTheOlder) {
    const Uuid session = Uuid::v7(), view = Uuid::v7();
    const auto key = LiveRunKind::session(session);
    auto older = run(key, "older");
    relay->apply_watch({watch(view, std::nullopt, session)});
    // Registering the same key again puts the new run's state in the slot, and the view already
    // open there moves over to it.
    auto newer = run(key, "newer");
    EXPECT_EQ(relay->slot(key)->cell.get(), newer->state());
    older->state()->start_run(Uuid::v7(), {}, Secrets());  // let go: not the slot's run
    newer->state()->start_run(Uuid::v7(), {}, Secrets());
    // The older run was started first, so if it were still served its frame could arrive here
    // ahead of the newer one.
    EXPECT_EQ(posts.next().frame.state->test, "newer");
    // A release may clear the slot only if the slot still holds that registration's own state;
    // otherwise the older run would take the newer one down with it.
    older.reset();
    EXPECT_EQ(relay->slot(key)->cell.get(), newer->state());
    relay->apply_watch({});
    newer.reset();
    EXPECT_FALSE(relay->slot(key));

    // Nobody watching: the older's release leaves the newer alone too.
    auto first = run(key, "a");
    auto second = run(key, "b");
    first.reset();
    ASSERT_TRUE(relay->slot(key));
    EXPECT_EQ(relay->slot(key)->cell.get(), second->state());
}

TEST_F(Relay, AMonitorViewFollowsItsNextRuns) {
    const Uuid view = Uuid::v7();
    relay->apply_watch({watch(view, std::nullopt, std::nullopt, "ping")});
    // Kept across both runs: sequence numbers go on rising through a change of run and do not
    // start again with the next one.
    uint64_t last_seq = 0;
    for (const char* name : {"first", "second"}) {
        auto reg = relay->register_run(LiveRunKind::monitor("ping"), name, RunKind::monitor, EngineKind::browser,
                                       std::nullopt);
        reg->state()->start_run(Uuid::v7(), {}, Secrets());
        // The run may be over before its first post, so the first frame with a state may already
        // show the end.
        reg->state()->finish(runner::RunOutcome::Passed, std::nullopt);
        for (;;) {
            auto p = posts.next();
            EXPECT_GT(p.frame.seq, last_seq);
            last_seq = p.frame.seq;
            // A frame may come without a state. One that has a state must name the current run, so
            // a late frame of the first run would fail during the second.
            if (p.frame.state) {
                EXPECT_EQ(p.frame.state->test, name);
            }
            if (p.frame.state && p.frame.state->ended) break;
        }
    }
}

TEST_F(Relay, AStoppedViewStaysListedUntilTheServerDropsIt) {
    test::LogCapture logs("debug");
    const Uuid case_id = Uuid::v7(), view = Uuid::v7();
    // Set before the view opens, so its very first post is answered with Stop.
    posts.answer = [](const Posted&) { return LivePostOutcome::Stop; };
    auto reg = run(LiveRunKind::case_run(case_id));
    reg->state()->start_run(Uuid::v7(), {}, Secrets());
    const std::vector<LiveWatch> list = {watch(view, case_id)};
    relay->apply_watch(list);
    posts.next();
    auto ended = [&] {
        auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("live view posts ended") != std::string::npos && l.find("served=true") != std::string::npos;
        });
    };
    // The frame reaches the test before the relay handles the Stop, so the log is what tells that
    // the posting has ended.
    logs.wait_for(2);  // opened, then the posts ended
    EXPECT_EQ(ended(), 1);
    EXPECT_EQ(*relay->views(), std::vector<Uuid>{view});
    // The stopped view is still in views(), which is why the same list does not open it a second
    // time.
    relay->apply_watch(list);  // still listed: not opened again
    EXPECT_FALSE(posts.posted.try_receive());
    EXPECT_EQ(*relay->views(), std::vector<Uuid>{view});
}

TEST_F(Relay, AWatchedDesktopRunSetsTheDesktopFlagWhileItIsShown) {
    const Uuid case_id = Uuid::v7(), view = Uuid::v7();
    auto reg = run(LiveRunKind::case_run(case_id), "desk", EngineKind::desktop);
    reg->state()->start_run(Uuid::v7(), {}, Secrets());
    relay->apply_watch({watch(view, case_id)});
    // Waiting for a post makes sure the relay has begun serving the view before the flag is read.
    posts.next();
    EXPECT_TRUE(engines->live_view());
    // Closing the view clears the flag through a task of its own.
    relay->apply_watch({});
    // The call names a view that was never opened and asks for false, so it serves just as a
    // barrier. The relay is passed as a parameter, not captured, so the coroutine's frame holds
    // its own reference.
    rt.run([](std::shared_ptr<LiveRelay> r) -> boost::asio::awaitable<void> {
        co_await r->set_desktop_view(Uuid::v7(), false);  // waits behind the pending update
    }(relay));
    EXPECT_FALSE(engines->live_view());
}

// Frames through the agent listener: every answer the relay may meet.
TEST(RelayOverTheListener, PostsUntilTheServerStopsWatching) {
    // Proxy variables are cleared in both spellings so that requests go straight to the local
    // listener whatever the machine's settings are.
    test::EnvGuard no_proxy{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
    test::FrozenClock frozen;
    test::FakeListener listener;
    Runtime rt;
    auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
    // The listener's post, telling the test each outcome.
    Channel<LivePostOutcome> outcomes;
    runner::LivePost to_listener = listener_post(api, listener.options().runner_token);
    // The channel is captured by copy, and its copies share one queue: what is sent here is
    // received through the test's own variable.
    runner::LivePost post = [to_listener, outcomes](Uuid view, LiveFrame frame) -> boost::asio::awaitable<LivePostOutcome> {
        const LivePostOutcome outcome = co_await to_listener(view, std::move(frame));
        outcomes.send(outcome);
        co_return outcome;
    };
    auto relay = LiveRelay::with_post(true, post, nullptr, rt.executor());

    const std::string json = "application/json";
    using O = LivePostOutcome;
    struct Case {
        std::vector<test::ListenerAnswer> answers;
        std::vector<O> outcomes;
    };
    // The first case walks one view through four answers that are retried, among them a 200 whose
    // body does not parse, then one taken frame and the stop. The other two show that 501 and 404
    // end the posts at once, so not every server error is retried.
    const std::vector<Case> cases = {
        {{test::answer(408, ""), test::answer(429, ""), test::answer(500, ""),
          test::answer(200, "not json", {{"Content-Type", json}}),
          test::answer(200, R"({"watching":true})", {{"Content-Type", json}}),
          test::answer(200, R"({"watching":false})", {{"Content-Type", json}})},
         {O::Retry, O::Retry, O::Retry, O::Retry, O::Watching, O::Stop}},
        {{test::answer(501, "")}, {O::Stop}},
        {{test::answer(404, "")}, {O::Stop}},
    };
    for (const auto& c : cases) {
        const Uuid case_id = Uuid::v7(), view = Uuid::v7();
        // A fresh view id gives each case its own endpoint, so the scripted answers and recorded
        // requests of two cases do not mix.
        const std::string endpoint = "live/" + view.text();
        // The answers are in place before the watch list opens the view, because posting can start
        // right then.
        for (const auto& a : c.answers) listener.script(endpoint, a);
        auto reg = relay->register_run(LiveRunKind::case_run(case_id), "t", RunKind::case_run, EngineKind::browser,
                                       std::nullopt);
        reg->state()->start_run(Uuid::v7(), {}, Secrets());
        relay->apply_watch({watch(view, case_id)});
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            auto got = outcomes.receive_until(std::chrono::steady_clock::now() + 60s);
            ASSERT_TRUE(got) << i;
            EXPECT_EQ(*got, c.outcomes[i]) << i;
            // The back-off or the cadence runs out at once.
            if (*got != O::Stop) {
                // The clock may move only once the poster is asleep. Advanced too early, the sleep
                // would start from the later time and nothing would wake it. After a Stop there is
                // no sleep to wait for.
                ASSERT_TRUE(Clock::wait_for_sleepers(1));
                Clock::advance(8s);
            }
        }
        auto sent = listener.exchanges(endpoint);
        ASSERT_EQ(sent.size(), c.outcomes.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].method, "POST");
            EXPECT_EQ(sent[i].headers.at("authorization"), "Bearer " + listener.options().runner_token);
            auto body = json::parse(sent[i].body);
            // After each failed post the frame is complete again; after a
            // taken one it leaves out the unchanged state.
            EXPECT_EQ(body.contains("state"), i == 0 || c.outcomes[i - 1] == O::Retry) << i;
            if (body.contains("state")) {
                EXPECT_EQ(body["state"]["test"], "t");
            }
        }
        // Closes this case's view before the next case opens its own.
        relay->apply_watch({});
    }
}

}  // namespace
}  // namespace mendrel::agent
