// The cleanups around desktop runs on a real desktop worker in a session of
// this test's own: the cleanup after a run ends the process the run
// started, keeps the run start and desktop-run.json in step, and a desktop
// that stays unclean refuses the next run until a cleanup gets it clean.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/run_engines/cleanup_run.hpp"
#include "agent/run_engines/cleanup/markers.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "desktop/client.hpp"
#include "platform/simulated/sessions.hpp"
#include "agent/support/kept_worker.hpp"
#include "support/env_guard.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

// The low 24 bits come from the process id, so test processes running side by side get sessions of
// their own. Process 4242 (0x1092) gets 0x55001092.
const uint32_t kAroundRunsSession = 0x55000000u | uint32_t(::getpid() & 0xffffff);

using mendrel::test::slurp;

// The run start held in memory, empty when no run is open. The tests compare it with the since_ms
// written to desktop-run.json.
std::optional<uint64_t> run_start(Engines& e) { return e.cleanup().run_start(); }

// Whether the child has ended (reaped here).
bool ended(platform::SpawnedProcess& p) {
    // Without WNOHANG this waits until the child exits, however it ended. It can succeed once per
    // child, because the first call reaps it.
    int status = 0;
    return ::waitpid(p.process.pid(), &status, 0) == p.process.pid();
}

// Members are initialised in the order they are declared: env and state both read desk, so desk
// has to stand above them.
struct AroundRuns : ::testing::Test {
    mendrel::test::Runtime rt;
    mendrel::test::DesktopDir desk;
    mendrel::test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desk.description().string()},
                                   {"MENDREL_SIM_SESSION", std::to_string(kAroundRunsSession)}};
    fs::path state = desk.dir() / "state";
    std::shared_ptr<Engines> engines;

    // Replaces the whole description with one active session of erin's, who is no admin. Tests
    // call it again midway to switch the input desktop under the running worker.
    void describe(const std::string& input_desktop) {
        desk.write(json::Json::parse(R"({"sessions":[{"id":)" + std::to_string(kAroundRunsSession) +
                                     R"(,"user":"erin","state":"active","admin":false}],"input_desktop":")" +
                                     input_desktop + "\"}"));
    }

    // The order matters: the session is described before the worker starts in it, and the state
    // folder exists before the markers are checked there. The user in the desktop mode is the one
    // describe gives the session.
    void SetUp() override {
        describe("Default");
        fs::create_directories(state);
        EnginesSettings settings;
        settings.desktop_mode.kind = DesktopMode::User{"erin", false};
        engines = Engines::create(std::move(settings));
        check_desktop_markers(engines->cleanup(), engines->desktop_mode(), state, {});
        // The worker runs in the test's session; the engine hands it out.
        auto started = rt.run(desktop::start_worker(mendrel::test::test_binary(), false, engines->kept_line_mask()));
        // A fatal failure here skips the test body, yet TearDown still runs, then with no worker
        // kept.
        ASSERT_TRUE(started.ok()) << desktop::link_failure_text(started.error());
        rt.run(engines->keep_worker(std::move(started).value()));
    }
    void TearDown() override {
        test::end_kept_worker(rt, *engines);
    }

    // A process the run starts in the session.
    platform::SpawnedProcess run_process() {
        // Sleeps far longer than a test takes, so when it ends early, the cleanup ended it.
        return platform::spawn_in_session_process(kAroundRunsSession, "/bin/sleep", {"1000"});
    }
};

TEST_F(AroundRuns, TheCleanupAfterARunEndsWhatTheRunStarted) {
    // Taken before the cleanup as a lower bound. The run start may fall in the same millisecond,
    // hence "at least" below.
    const auto before = static_cast<uint64_t>(Clock::unix_ms());
    // The result holds a list of lines when the desktop is ready, or a single string with the
    // reason when the run is refused.
    auto cleaned = rt.run(clean_before_run(*engines));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(cleaned)) << std::get<std::string>(cleaned);
    const auto since = run_start(*engines);
    ASSERT_TRUE(since);
    EXPECT_GE(*since, before);
    const auto marker = parse_run_file(slurp(state / "desktop-run.json"));
    EXPECT_EQ(marker.session, kAroundRunsSession);
    EXPECT_EQ(uint64_t(marker.since_ms), *since);

    // Started between the two cleanups, which makes it a process of the run.
    auto started = run_process();
    const auto after = rt.run(clean_after_run(*engines));
    EXPECT_EQ(after, std::vector<std::string>{"ended 1 process the run left: sleep (" +
                                              std::to_string(started.process.pid()) + ")"});
    EXPECT_TRUE(ended(started));
    // A clean finish drops the run start and its file together, and leaves no outcome behind.
    EXPECT_FALSE(run_start(*engines));
    EXPECT_FALSE(fs::exists(state / "desktop-run.json"));
    EXPECT_FALSE(cleanup_outcome(*engines));
}

TEST_F(AroundRuns, AnUncleanDesktopRefusesTheNextRunUntilACleanupGetsItClean) {
    auto first = rt.run(clean_before_run(*engines));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(first));
    // Both are saved here to show that neither the failed cleanup nor the refused run replaces
    // them.
    const auto since = run_start(*engines);
    const std::string marker = slurp(state / "desktop-run.json");

    auto started = run_process();
    describe("Winlogon");  // a UAC prompt takes the input: nothing can be put back
    const std::string secure = "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)";
    const auto after = rt.run(clean_after_run(*engines));
    // Two lines are expected because the secure desktop does not stop the cleanup from ending
    // processes; it only keeps the desktop from counting as clean.
    EXPECT_EQ(after, (std::vector<std::string>{
                         "ended 1 process the run left: sleep (" + std::to_string(started.process.pid()) + ")",
                         "not clean: " + secure +
                             "; the desktop takes no test until a cleanup gets it clean (tried again every minute)"}));
    EXPECT_TRUE(ended(started));
    // The outcome is the bare reason. The cleanup's line, the status message and the refusal each
    // put their own words around it.
    EXPECT_EQ(cleanup_outcome(*engines), secure);
    EXPECT_EQ(run_start(*engines), since);
    EXPECT_EQ(slurp(state / "desktop-run.json"), marker);
    auto status = desktop_engine_snapshot(*engines);
    EXPECT_EQ(status.state, DesktopState::failed);
    EXPECT_EQ(status.message, "the desktop cleanup left it unclean: " + secure);

    // The next run is refused; the run start and the marker stay.
    auto refused = rt.run(clean_before_run(*engines));
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "the desktop is not as a run needs it: " + secure);
    EXPECT_EQ(run_start(*engines), since);
    EXPECT_EQ(slurp(state / "desktop-run.json"), marker);

    describe("Default");
    // No separate cleanup is called in between: the one before the run gets the desktop clean by
    // itself, now that the input desktop is back.
    auto again = rt.run(clean_before_run(*engines));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(again)) << std::get<std::string>(again);
    EXPECT_FALSE(cleanup_outcome(*engines));
    // Strictly later, so the new run has a start of its own. An empty optional compares less than
    // any value, so a missing start would fail here too.
    EXPECT_GT(run_start(*engines), since);
    EXPECT_TRUE(desktop_engine_snapshot(*engines).available);
}

TEST(AroundRunsConsole, WithoutADesktopUserNothingIsCleaned) {
    mendrel::test::Runtime rt;
    EnginesSettings settings;
    settings.desktop_mode.kind = DesktopMode::Console{false};
    auto e = Engines::create(std::move(settings));
    auto before = rt.run(clean_before_run(*e));
    // An empty list, not a refusal: the run may go ahead. std::get would throw if the string
    // alternative were held.
    EXPECT_EQ(std::get<std::vector<std::string>>(before), std::vector<std::string>{});
    EXPECT_EQ(rt.run(clean_after_run(*e)), std::vector<std::string>{});
    EXPECT_FALSE(rt.run(e->kept_worker()));  // no worker was started for it
}

}  // namespace
}  // namespace mendrel::agent
