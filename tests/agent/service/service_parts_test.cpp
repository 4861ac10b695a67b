// The service's parts apart from the loop: the check-in health, the
// schedule's ticks, the check-in texts and waits, the skip counter, the
// applied configuration and the manual run's refusals.

#include <algorithm>
#include <mutex>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "agent/service/apply_config.hpp"
#include "agent/service/manual_run.hpp"
#include "agent/service/monitor_runs.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/status_report.hpp"
#include "agent/service/service_support.hpp"
#include "agent/support/status_edits.hpp"
#include "core/task.hpp"
#include "runner/api/run.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

// The engines of a runner whose Chromium cannot be found; the browser's
// status says what `browser_ok` asks.
std::shared_ptr<ServiceRunState> make_state(bool browser_ok = true, const test::StatusEditors& edits = {}) {
    EnginesSettings settings;
    settings.chromium = "/nonexistent/chromium";
    auto s = std::make_shared<ServiceRunState>(edits.engines(std::move(settings)), 1, ProxySettings::direct());
    s->enrolled("instance-1");
    edits.browser->edit([browser_ok](BrowserStatus& b) { b.available = browser_ok; });
    return s;
}

void set_desktop(const test::StatusEditors& edits, const DesktopStatus& d) {
    edits.desktop->edit([d](DesktopStatus& status) { status = d; });
}

TEST(StatusReport, HealthWordAndMessage) {
    test::StatusEditors edits;
    auto s = make_state(false, edits);
    auto r = status_report(*s, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(r.health, Health::failed);
    EXPECT_EQ(r.message, "chromium not available");

    // Only desktop monitors: the browser does not matter.
    s->set_monitor_kinds(false, true);
    DesktopStatus up;
    up.enabled = true;
    up.available = true;
    set_desktop(edits, up);
    EXPECT_EQ(status_report(*s, 0, std::nullopt, std::nullopt).health, Health::healthy);
    DesktopStatus down;
    down.enabled = true;
    set_desktop(edits, down);
    r = status_report(*s, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(r.health, Health::failed);
    EXPECT_EQ(r.message, "desktop: not available");
    // No desktop_user: the desktop is not enabled, and its own reason shows.
    DesktopStatus unset;
    unset.message = "desktop_user is not set in agent.toml";
    set_desktop(edits, unset);
    r = status_report(*s, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(r.health, Health::failed);
    EXPECT_EQ(r.message, "desktop: desktop_user is not set in agent.toml");

    test::StatusEditors ok_edits;
    auto ok = make_state(true, ok_edits);
    r = status_report(*ok, 3, std::string("the case spool is full"), std::nullopt);
    EXPECT_EQ(r.health, Health::degraded);
    EXPECT_EQ(r.message, "3 results dropped while the server was unreachable; the case spool is full");
    DesktopStatus admin;
    admin.enabled = true;
    admin.admin = true;
    admin.message = "locked";
    set_desktop(ok_edits, admin);
    r = status_report(*ok, 0, std::nullopt, std::string("bob"));
    EXPECT_EQ(r.message,
              "desktop_user bob is an administrator (allow_admin_desktop_user): this runner receives no secret values");
    EXPECT_EQ(status_report(*make_state(true), 0, std::nullopt, std::nullopt).health, Health::healthy);
}

TEST(MonitorSchedule, TicksAreStrictlyLaterAtTheFixedPhase) {
    EXPECT_EQ(next_tick_ms(100, 500, 1000), 500u);
    EXPECT_EQ(next_tick_ms(500, 500, 1000), 1500u);  // exactly at a phase point: one period on
    EXPECT_EQ(next_tick_ms(2499, 500, 1000), 2500u);
    EXPECT_EQ(next_tick_ms(2500, 500, 1000), 3500u);
}

// Monitors that tick every second on fewer run slots than they need: each
// monitor's runs as the schedule would make them (a tick while the last run
// goes, or while it still waits, is skipped; a wait ends after one
// interval), each run holding its slot for its monitor's run length. One
// thread and the frozen clock: at each step the waits whose limit came end
// first, then the runs that are done free their slots, then the monitors
// due tick.
struct SlotTurns {
    std::vector<std::vector<Clock::time_point>> starts;  // per monitor
    std::vector<std::vector<Clock::time_point>> ends;    // per monitor, the runs that ended
    Clock::time_point begin;
};

SlotTurns take_turns(int monitors, uint32_t slots, Clock::duration length,
                     const std::function<Clock::duration(int)>& run_of) {
    constexpr auto kStep = 250ms;
    constexpr auto kInterval = 1s;
    struct Monitor {
        std::string name;
        Clock::duration phase{};
        bool busy = false;
        bool waiting = false;
        Clock::time_point wait_end{};
        std::optional<RunPermit> permit;
        Clock::time_point run_end{};
        Clock::duration run{};
        std::vector<Clock::time_point> starts;
        std::vector<Clock::time_point> ends;
    };
    Clock::use_test_time();
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    auto run_slots = make_run_slots(slots);
    std::vector<Monitor> ms(static_cast<size_t>(monitors));
    for (int i = 0; i < monitors; ++i) {
        ms[i].name = "m" + std::to_string(i);
        // Phases spread unevenly over the second, as names hash.
        ms[i].phase = kStep * ((i * 7 + i / 3) % 4);
        ms[i].run = run_of(i);
    }
    auto wait = [&](Monitor& m) -> boost::asio::awaitable<void> {
        auto permit = co_await run_slots->acquire(kInterval, m.name, SlotUse::scheduled);
        m.waiting = false;
        if (!permit) {
            m.busy = false;
            co_return;
        }
        m.starts.push_back(Clock::now());
        m.permit = std::move(*permit);
        m.run_end = Clock::now() + m.run;
    };
    auto settle = [&] {
        while (io.poll() > 0) {
        }
    };
    const auto begin = Clock::now();
    for (auto at = Clock::duration::zero(); at < length; at += kStep) {
        if (at > Clock::duration::zero()) Clock::advance(kStep);
        const auto now = Clock::now();
        // The waits whose limit has come give up (their timers notice the
        // moved clock within a few real milliseconds).
        const auto real_limit = std::chrono::steady_clock::now() + 30s;
        auto overdue = [&] {
            return std::any_of(ms.begin(), ms.end(), [&](const Monitor& m) { return m.waiting && m.wait_end <= now; });
        };
        while (overdue()) {
            if (std::chrono::steady_clock::now() > real_limit) throw std::runtime_error("a wait outlived its limit");
            io.run_one_for(10ms);
        }
        settle();
        for (auto& m : ms) {
            if (m.permit && m.run_end <= now) {
                m.permit.reset();
                m.busy = false;
                m.ends.push_back(now);
            }
        }
        settle();
        for (auto& m : ms) {
            if ((at - m.phase) % kInterval != Clock::duration::zero() || at < m.phase || m.busy) continue;
            m.busy = true;
            m.waiting = true;
            m.wait_end = now + kInterval;
            boost::asio::co_spawn(io, wait(m), boost::asio::detached);
        }
        settle();
    }
    for (auto& m : ms) m.permit.reset();
    settle();
    SlotTurns out;
    out.begin = begin;
    for (auto& m : ms) {
        out.starts.push_back(std::move(m.starts));
        out.ends.push_back(std::move(m.ends));
    }
    return out;
}

SlotTurns take_turns(int monitors, uint32_t slots, Clock::duration length, Clock::duration run) {
    return take_turns(monitors, slots, length, [run](int) { return run; });
}

TEST(RunSlots, MonitorsTakeTurnsSoNoneStarves) {
    test::FrozenClock frozen;
    // Twenty monitors, two slots, half-second runs: four runs a second, so
    // each monitor's turn comes about every five seconds.
    const auto length = 120s;
    auto turns = take_turns(20, 2, length, 500ms);
    size_t fewest = SIZE_MAX, most = 0;
    for (size_t i = 0; i < turns.starts.size(); ++i) {
        const auto& starts = turns.starts[i];
        fewest = std::min(fewest, starts.size());
        most = std::max(most, starts.size());
        ASSERT_FALSE(starts.empty()) << "monitor " << i << " never ran";
        // Every monitor runs soon after it starts, and again within a bound.
        EXPECT_LE(starts.front() - turns.begin, 8s) << "monitor " << i;
        for (size_t k = 1; k < starts.size(); ++k)
            EXPECT_LE(starts[k] - starts[k - 1], 8s) << "monitor " << i << ", run " << k;
        EXPECT_LE(turns.begin + length - starts.back(), 8s) << "monitor " << i;
    }
    // The runs spread evenly: 480 runs in the two minutes, 24 each.
    EXPECT_GE(fewest, 22u);
    EXPECT_LE(most - fewest, 2u);
}

// Two monitors whose runs last 20 s among eighteen of half a second, all
// at 1 s on two slots: a long monitor that just ended waits behind the
// short ones it held up, so the slots go round the short monitors between
// two runs of a long one. The figures (the long runs' share of the busy
// slot-seconds, the widest gap between a short monitor's runs) are
// recorded as the test's properties; the order itself is pinned by the
// test below.
TEST(RunSlots, ALongMonitorWaitsBehindTheShortOnesItHeldUp) {
    test::FrozenClock frozen;
    const auto length = 120s;
    constexpr int kLong = 2;
    auto turns = take_turns(20, 2, length, [](int i) -> Clock::duration {
        if (i < kLong) return 20s;
        return 500ms;
    });
    const auto end = turns.begin + length;
    double long_held = 0, short_held = 0;
    Clock::duration widest{};
    for (size_t i = 0; i < turns.starts.size(); ++i) {
        const auto& starts = turns.starts[i];
        const auto& ends = turns.ends[i];
        double held = 0;
        for (size_t k = 0; k < starts.size(); ++k)
            held += std::chrono::duration<double>((k < ends.size() ? ends[k] : end) - starts[k]).count();
        (i < kLong ? long_held : short_held) += held;
        if (i < kLong) continue;
        ASSERT_FALSE(starts.empty()) << "monitor " << i << " never ran";
        auto last = turns.begin;
        for (const auto& at : starts) {
            widest = std::max(widest, at - last);
            last = at;
        }
        widest = std::max(widest, end - last);
    }
    const double share = long_held / (long_held + short_held);
    RecordProperty("long_share_percent", std::to_string(share * 100));
    RecordProperty("short_widest_gap_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(widest).count()));
    // Each long run is followed by a round of the short ones before the
    // long monitor's next run: every short monitor runs at least once in
    // each of the 25 s rounds.
    for (size_t i = kLong; i < turns.starts.size(); ++i) EXPECT_GE(turns.starts[i].size(), 4u) << "monitor " << i;
    EXPECT_LE(widest, 26s);
}

// Slot waits run here a step at a time, on the frozen clock.
struct SlotSteps {
    SlotSteps() { Clock::use_test_time(); }
    void settle() {
        while (io.poll() > 0) {
        }
    }
    test::FrozenClock frozen;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
};

TEST(RunSlots, AFreeSlotGoesToTheMonitorLongestWithoutARun) {
    SlotSteps steps;
    auto& io = steps.io;
    auto settle = [&] { steps.settle(); };
    auto slots = make_run_slots(1);
    std::vector<std::string> order;
    std::optional<RunPermit> held;
    auto take = [&](std::string name, std::optional<Clock::duration> limit,
                    SlotUse use = SlotUse::scheduled) -> boost::asio::awaitable<void> {
        auto permit = co_await slots->acquire(limit, name, use);
        order.push_back(permit ? name : name + " gave up");
        if (permit) held = std::move(permit);
    };
    auto next = [&] {
        held.reset();
        settle();
    };
    // b runs, then a: a ran last, c never.
    boost::asio::co_spawn(io, take("b", std::nullopt), boost::asio::detached);
    settle();
    Clock::advance(1s);
    next();
    boost::asio::co_spawn(io, take("a", std::nullopt), boost::asio::detached);
    settle();
    // All wait, in the order least deserving first; d waits two seconds.
    for (const char* name : {"a", "b", "c"}) boost::asio::co_spawn(io, take(name, std::nullopt), boost::asio::detached);
    boost::asio::co_spawn(io, take("d", 2s), boost::asio::detached);
    settle();
    EXPECT_EQ(slots->available(), 0u);
    // A wait that gives up takes no slot and keeps no place.
    Clock::advance(2s);
    const auto real_limit = std::chrono::steady_clock::now() + 30s;
    while (order.size() < 3 && std::chrono::steady_clock::now() < real_limit) io.run_one_for(10ms);
    for (int i = 0; i < 3; ++i) next();
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "d gave up", "c", "b", "a"}));
    next();
    EXPECT_EQ(slots->available(), 1u);
}

// Ranked by its end, a run that began early and ended late waits behind
// one that began later and ended earlier; manual runs go before every
// monitor, in the order they came, however recently their monitor ran.
TEST(RunSlots, ManualRunsFirstThenTheMonitorWhoseLastRunEndedEarliest) {
    SlotSteps steps;
    auto& io = steps.io;
    auto settle = [&] { steps.settle(); };
    auto slots = make_run_slots(2);
    std::vector<std::string> order;
    std::map<std::string, RunPermit> held;
    // The coroutine keeps what it needs in its own frame: a waiting one
    // outlives the call that started it.
    auto body = [](std::shared_ptr<RunSlots> slots, std::vector<std::string>* order,
                   std::map<std::string, RunPermit>* held, std::string name,
                   SlotUse use) -> boost::asio::awaitable<void> {
        auto permit = co_await slots->acquire(std::nullopt, name, use);
        order->push_back(name);
        held->emplace(name, std::move(*permit));
    };
    auto take = [&](std::string name, SlotUse use) {
        boost::asio::co_spawn(io, body(slots, &order, &held, std::move(name), use), boost::asio::detached);
        settle();
    };
    auto end = [&](const std::string& name) {
        held.erase(name);
        settle();
    };
    take("long", SlotUse::scheduled);
    Clock::advance(500ms);
    take("short", SlotUse::scheduled);
    Clock::advance(500ms);
    end("short");
    take("h", SlotUse::scheduled);
    Clock::advance(4s);
    end("long");
    take("h2", SlotUse::scheduled);
    Clock::advance(1s);
    take("long", SlotUse::scheduled);
    take("short", SlotUse::scheduled);
    order.clear();
    end("h");  // short ended first, though long began first
    take("h", SlotUse::manual);
    take("z", SlotUse::manual);
    for (const char* name : {"h2", "short", "h"}) {
        Clock::advance(1s);
        end(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"short", "h", "z", "long"}));
    held.clear();
    settle();
    EXPECT_EQ(slots->available(), 2u);
}

TEST(CheckinTexts, WaitClampAndDrainedTexts) {
    EXPECT_EQ(checkin_wait(0), 1s);
    EXPECT_EQ(checkin_wait(3600), 3600s);
    EXPECT_EQ(checkin_wait(86400), 3600s);
    EXPECT_EQ(checkin_wait(17), 17s);
    Drained bare;
    EXPECT_EQ(drained_description(bare),
              "Drained by the server; monitors keep running, no new suite cases, sessions or trial runs");
    EXPECT_EQ(drained_notice_text(bare), "Drained by the server");
    Drained why{std::string("upgrade"), std::nullopt};
    EXPECT_EQ(drained_description(why),
              "Drained by the server: upgrade; monitors keep running, no new suite cases, sessions or trial runs");
    EXPECT_EQ(drained_notice_text(why), "Drained: upgrade");
    EXPECT_TRUE(same_drained(std::nullopt, std::nullopt));
    EXPECT_TRUE(same_drained(bare, Drained{}));
    EXPECT_FALSE(same_drained(bare, why));
    EXPECT_FALSE(same_drained(bare, std::nullopt));
}

TEST(SkipCounter, CountsPerMonitorUntilARunTakesIt) {
    test::LogCapture logs("info");
    auto s = make_state();
    for (int i = 0; i < 3; ++i) s->skip_run_notice("a");
    s->skip_run_notice("b");
    EXPECT_EQ(s->take_skip_count("a"), 3u);
    EXPECT_EQ(s->take_skip_count("a"), 0u);
    EXPECT_EQ(s->take_skip_count("b"), 1u);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("run skipped: the previous run is still running or no slot was free"), std::string::npos);
    EXPECT_NE(lines[0].find("monitor=\"a\""), std::string::npos);
}

documents::MendrelAgentMonitor monitor(std::string name, std::string interval, bool desktop = false) {
    documents::MendrelAgentMonitor m;
    m.name = std::move(name);
    m.interval = std::move(interval);
    m.timeout = "30s";
    m.test.name = "test-" + m.name;
    m.test.timeout = "30s";
    if (desktop)
        m.test.desktop = json::Json{{"app", "notepad"}};
    else
        m.test.browser = json::Json{{"startUrl", "http://127.0.0.1/"}};
    m.test.script = "1";
    m.test.script_hash = "h";
    return m;
}

TEST(SkipCounter, ARunReportsTheSkipsItTookEvenWhenItEndsEarly) {
    test::LogCapture logs("info");
    service_test::Runtime runtime;
    auto s = make_state();
    auto prepared = prepare_test_run(monitor("a", "1h").test, "30s", 1, nullptr, std::string("a"),
                                     runner::run_bounds(runner::RunKind::monitor));
    ASSERT_TRUE(prepared.ok());
    std::shared_ptr<const PreparedRun> run = std::move(prepared).value();
    for (int i = 0; i < 3; ++i) s->skip_run_notice("a");
    s->skip_run_notice("b");
    auto run_once = [&] {
        auto busy = BusyClear::mark(s, "a");  // as the tick that starts the run marks it
        EXPECT_TRUE(busy);
        runtime.run(run_monitor(std::chrono::hours(1), run, s, std::move(*busy)));
        EXPECT_FALSE(s->monitor_busy("a"));
        auto batch = s->results()->take_batch(10, UINT64_MAX);
        EXPECT_EQ(batch.size(), 1u);
        s->results()->remove(batch.at(0)->run_id);
        return std::move(batch.at(0)).take();
    };
    // No Chromium: an early error, which still carries the three skips.
    auto first = run_once();
    EXPECT_EQ(first.message, "browser: chromium /nonexistent/chromium not found");
    EXPECT_EQ(first.skipped_since_last, 3u);
    EXPECT_EQ(run_once().skipped_since_last, 0u);
    EXPECT_EQ(s->take_skip_count("b"), 1u);
}

// A run's busy mark is cleared once, when the run is over or abandoned: a
// run of the monitor begun since keeps its own mark.
TEST(MonitorBusy, ARunClearsItsMarkOnceAndLeavesANewerRunsAlone) {
    auto s = make_state();
    auto first = BusyClear::mark(s, "a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(BusyClear::mark(s, "a"));      // a tick while it runs
    const auto other = BusyClear::mark(s, "b");  // each monitor apart
    ASSERT_TRUE(other);
    first->release();
    EXPECT_FALSE(s->monitor_busy("a"));
    auto next = BusyClear::mark(s, "a");  // the next run begins
    ASSERT_TRUE(next);
    first.reset();
    EXPECT_TRUE(s->monitor_busy("a"));
    {
        BusyClear moved = std::move(*next);  // into the run
        next.reset();
        EXPECT_TRUE(s->monitor_busy("a"));
    }  // abandoned
    EXPECT_FALSE(s->monitor_busy("a"));
    EXPECT_TRUE(s->monitor_busy("b"));
}

TEST(ApplyConfig, InvalidMonitorsBecomeOneErrorResultEach) {
    test::LogCapture logs("error");
    service_test::Runtime runtime;
    auto s = make_state();
    MendrelAgentConfig cfg;
    cfg.revision = 9;
    cfg.monitors = {monitor("good", "500ms"), monitor("bad", "abc")};
    ConfigTasks tasks;
    apply_config(runtime.executor(), tasks, s, cfg, "/nonexistent");
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_EQ(s->results()->size(), 1u);
    auto batch = s->results()->take_batch(10, UINT64_MAX);
    EXPECT_EQ(batch[0]->result, runner::RunOutcome::Error);
    EXPECT_TRUE(batch[0]->message->starts_with("invalid monitor in config: "));
    EXPECT_EQ(batch[0]->monitor, "bad");
    EXPECT_EQ(batch[0]->revision, 9);
    {
        ASSERT_TRUE(s->monitor("good"));
        EXPECT_EQ(s->monitor("good")->interval, 1s);  // raised to one second
        EXPECT_FALSE(s->monitor("bad"));
    }
    EXPECT_TRUE(s->has_browser_monitor());
    EXPECT_FALSE(s->has_desktop_monitor());

    // Secrets: the configuration's own values are the ones in force.
    MendrelAgentConfig with_secret;
    auto m = monitor("db", "10s");
    m.test.secrets = {{"pw", "db@v3"}};
    with_secret.monitors = {m};
    EXPECT_TRUE(missing_secrets(with_secret));
    with_secret.secrets = {{"db", "x"}};
    EXPECT_FALSE(missing_secrets(with_secret));

    // Resumed from config.json (no secret values): the monitor waits, with no
    // error result.
    MendrelAgentConfig resumed = with_secret;
    resumed.secrets.clear();
    apply_config(runtime.executor(), tasks, s, resumed, "/nonexistent", true);
    EXPECT_EQ(tasks.size(), 0u);
    EXPECT_EQ(s->results()->size(), 1u);
    // From the server the same thing is an error result.
    apply_config(runtime.executor(), tasks, s, resumed, "/nonexistent", false);
    EXPECT_EQ(s->results()->size(), 2u);

    apply_config(runtime.executor(), tasks, s, MendrelAgentConfig{}, "/nonexistent");
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(s->has_browser_monitor());
}

// A configuration that brings no secret values keeps those in force while
// its monitors still name secrets; they stay in memory only.
TEST(ApplyConfig, SecretValuesOutliveAConfigWithoutThem) {
    service_test::Runtime runtime;
    auto s = make_state();
    auto secrets_in_force = [&] {
        return s->secrets();
    };
    auto db = monitor("db", "10s");
    db.test.secrets = {{"pw", "db@v3"}};
    MendrelAgentConfig first;
    first.monitors = {db};
    first.secrets = {{"db", "x"}};
    ConfigTasks tasks;
    const mendrel::test::TempFolder folder{"mendrel-secrets-kept-"};
    const std::filesystem::path dir = folder.path / "state";
    apply_config(runtime.executor(), tasks, s, first, dir);
    EXPECT_EQ(tasks.size(), 1u);

    MendrelAgentConfig again = first;
    again.revision = 2;
    again.secrets.clear();
    apply_config(runtime.executor(), tasks, s, again, dir);
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_EQ(s->results()->size(), 0u);  // the monitor prepared with the kept value
    EXPECT_EQ(secrets_in_force(), (std::map<std::string, std::string>{{"db", "x"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));

    // Monitors that name no secret: the values go.
    MendrelAgentConfig plain;
    plain.monitors = {monitor("web", "10s")};
    apply_config(runtime.executor(), tasks, s, plain, dir);
    EXPECT_TRUE(secrets_in_force().empty());
    apply_config(runtime.executor(), tasks, s, again, dir);
    EXPECT_EQ(tasks.size(), 0u);
    EXPECT_EQ(s->results()->size(), 1u);  // now it misses its secret
}

TEST(ManualRun, RefusalsAndErrorResults) {
    service_test::NoProxyEnv no_proxy;
    test::LogCapture logs("info");
    test::FakeListener listener;
    // The first manual result is rejected: logged once, with the reasons
    // in their debug form, and not sent again.
    listener.script("results", test::answer(200,
                                            R"({"items":[{"run_id":")" + Uuid::v4().text() +
                                                R"(","status":"rejected","reason":"expired"},{"run_id":")" +
                                                Uuid::v4().text() + R"(","status":"stored"}]})",
                                            {{"Content-Type", "application/json"}}));
    service_test::Runtime runtime;
    auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
    auto s = make_state();
    auto run_of = [&](json::Json body) -> json::Json {
        ExploreRequest req;
        req.id = Uuid::v4();
        req.op = "run";
        req.body = std::move(body);
        return runtime.run(handle_manual_run(std::make_shared<ServerSender>(), api, "runner-secret", s, req));
    };
    EXPECT_EQ(run_of(nullptr), (json::Json{{"error", " is not in this runner's applied config"}}));
    EXPECT_EQ(run_of(json::Json{{"monitor", "x"}}), (json::Json{{"error", "x is not in this runner's applied config"}}));

    MendrelAgentConfig cfg;
    cfg.monitors = {monitor("web", "1h"), monitor("desk", "1h", true)};
    ConfigTasks tasks;
    apply_config(runtime.executor(), tasks, s, cfg, "/nonexistent");
    // The monitors stay applied; their schedules end, so that the sleeps on
    // the test clock below are the manual runs' own (a schedule asleep
    // would let the clock move before the run under test waits, and its
    // tick would take the monitor's busy mark).
    tasks.clear();

    // No browser: an error result, answered and posted with the request id.
    auto answer = run_of(json::Json{{"monitor", "web"}});
    EXPECT_EQ(answer["result"], "error");
    EXPECT_EQ(answer["message"], "browser: chromium /nonexistent/chromium not found");
    EXPECT_EQ(answer["duration_ms"], 0);
    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(service_test::results_part(posts[0]).find(answer["run_id"].get<std::string>()), std::string::npos);
    EXPECT_FALSE(s->monitor_busy("web"));
    size_t finished = 0, rejected = 0;
    for (const auto& l : logs.lines()) {
        finished += l.find("manual run finished") != std::string::npos && l.find("result=Error") != std::string::npos;
        rejected += l.find("manual run result rejected") != std::string::npos &&
                    l.find("items=[Some(Expired), None]") != std::string::npos;
    }
    EXPECT_EQ(finished, 1u);
    EXPECT_EQ(rejected, 1u);
    EXPECT_EQ(s->results()->size(), 0u);

    // A desktop monitor on a runner with no allowed app.
    answer = run_of(json::Json{{"monitor", "desk"}});
    EXPECT_EQ(answer["message"], "desktop: desktop_apps of this runner lists no app");

    // The slot stays taken past the interval: refused, busy mark clear. The
    // clock moves on only while the run sleeps.
    test::FrozenClock frozen;
    auto held = runtime.run(s->run_slots()->acquire(std::nullopt, "other", SlotUse::scheduled));
    ASSERT_TRUE(held);
    auto manual = [&] {
        return handle_manual_run(std::make_shared<ServerSender>(), api, "runner-secret", s,
                                 ExploreRequest{Uuid::v4(), Uuid::v4(), "run", json::Json{{"monitor", "web"}}});
    };
    EXPECT_EQ(test::run_stepping_clock(runtime.executor(), manual(), 3601s),
              (json::Json{{"error", "no free run slot (concurrency) within the monitor's interval"}}));
    EXPECT_FALSE(s->monitor_busy("web"));

    // The monitor stays busy past the interval: refused, mark left set.
    ASSERT_TRUE(s->mark_monitor_busy("web"));
    EXPECT_EQ(test::run_stepping_clock(runtime.executor(), manual(), 300s),
              (json::Json{{"error", "a run of web is still in progress"}}));
    EXPECT_TRUE(s->monitor_busy("web"));
}

// The runner service's engines keep up to half the processors in browsers,
// rounded up, never more than its monitor, case and exploration runs
// together.
TEST(ServiceEngines, BrowsersForHalfTheCoresRoundedUpAndNoMoreThanTheRuns) {
    struct Case {
        const char* cores;
        uint32_t concurrency, cases, explore, most;
    };
    for (const auto& c : std::vector<Case>{{"8", 2, 2, 0, 4}, {"8", 1, 1, 0, 2}, {"12", 2, 12, 1, 6},
                                           {"2", 4, 4, 0, 1}, {"3", 2, 4, 2, 2}, {"6", 0, 0, 1, 1},
                                           {"6", 1, 1, 1, 3}}) {
        test::EnvGuard env{{"MENDREL_SIM_CORES", std::string(c.cores)}};
        RunConfig config;
        config.chromium = "/nonexistent/chromium";
        config.concurrency = c.concurrency;
        config.case_concurrency = c.cases;
        config.explore_sessions = c.explore;
        EXPECT_EQ(build_engines(config)->browser().most(), c.most) << c.cores << " cores";
    }
}

}  // namespace
}  // namespace mendrel::agent
