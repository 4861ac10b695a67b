// Runs through the run entry in the real Chromium, with pages served by the
// test and the real script engine: the result as result.json, its evidence
// without any form of a secret, the part names with and without full
// evidence, a failing start page, an opening the browser does not answer,
// a teardown the browser does not answer, a browser killed mid-run or while
// the page opens, and a browser that stops answering mid-step.

#include <poll.h>
#include <signal.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "runner/support/browser_engine.hpp"

#include "core/handler_watch.hpp"
#include "platform/process.hpp"
#include "runner/explore/explore_session.hpp"
#include "runner/engines/files/run_files.hpp"
#include "runner/vocabulary/result/missing_evidence.hpp"
#include "runner/vocabulary/result/result_json.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/orchestration/run_entry_support.hpp"
#include "runner/operations/run_context/run_secrets.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/real_browser.hpp"
#include "support/log_capture.hpp"
#include "support/clock_steps.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

const char* const kSecret = "p@ss w0rd";

// result.json with the run's id, start, durations and offsets made fixed.
std::string normalized(const RunResult& r) {
    std::string text = run_result_json(ResultMasker::read_back(r));
    text = std::regex_replace(text, std::regex(r.run_id.text()), "RUN");
    text = std::regex_replace(text, std::regex(R"re("started_at":"[^"]*")re"), R"re("started_at":"T")re");
    text = std::regex_replace(text, std::regex(R"re("(duration_ms|offset_ms)":[0-9]+)re"), R"re("$1":0)re");
    return text;
}

// What a run told its sink of evidence that went missing.
struct RecordedMisses : MissingEvidenceSink {
    std::vector<MissingEvidence> items;
    void put(const Evidence&) noexcept override {}
    void missing(MissingEvidence item) noexcept override { items.push_back(std::move(item)); }
    void steps_moved(const std::vector<uint64_t>& row_of) noexcept override {
        for (auto& item : items) item.step = row_of.at(item.step);
    }
};

class RunEntryBrowser : public test::RealBrowser {
protected:
    std::shared_ptr<const PreparedTest> browser_test(std::string start_url, std::string script,
                                                     documents::EvidenceMode mode = documents::EvidenceMode::always) {
        return test::built_test(browser_inputs(std::move(start_url), std::move(script), mode));
    }
    // The browser test `browser_test` builds, to change before it is built.
    static TestInputs browser_inputs(std::string start_url, std::string script,
                                     documents::EvidenceMode mode = documents::EvidenceMode::always) {
        TestInputs in;
        documents::Browser b;
        b.start_url = std::move(start_url);
        in.target = b;
        in.name = "shop";
        in.script = std::move(script);
        in.script_hash = "h";
        in.timeout = 20min;
        in.bounds = local_run_bounds();
        in.evidence = mode;
        in.secrets = runner::TestSecrets{.known = {{"pw", kSecret}}};
        return in;
    }
    RunResult run(std::shared_ptr<const PreparedTest> t,
                  std::shared_ptr<RunOptions> options = std::make_shared<RunOptions>()) {
        return rt.run(run_test_entry(RunEngine::browser(*browser), std::move(t), std::move(options))).take();
    }
    // The browser's contexts other than its default one.
    size_t browser_contexts() {
        auto r = send(runner::Cdp::target_get_browser_contexts);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value()["browserContextIds"].size() : 0;
    }
    void expect_no_secret(const RunResult& r) {
        const std::string forms[] = {kSecret, "p%40ss%20w0rd", "p%40ss+w0rd", "p@ss\\u0020w0rd"};
        const std::string text = run_result_json(ResultMasker::read_back(r));
        for (const auto& f : forms) {
            EXPECT_EQ(text.find(f), std::string::npos) << f;
            for (const auto& e : r.evidence) EXPECT_EQ(e.bytes.find(f), std::string::npos) << e.part << " " << f;
        }
    }

    test::HttpServer server{test::html(std::string("<html><head><title>Shop</title></head><body><h1>Shop ") +
                                       kSecret +
                                       "</h1><img src=\"http://blocked.test/x.png\"><script>console.log('key " +
                                       kSecret + "'); fetch('/api?t=' + encodeURIComponent('" + kSecret +
                                       "'));</script></body></html>")};
};

TEST_F(RunEntryBrowser, APassingRunsResultAndEvidence) {
    auto r = run(browser_test(server.url("/"),
                              "app.step('open');\nprint('hello');\napp.step('check');\nif (params.never) "
                              "app.step('later');"));
    std::string steps =
        R"([{"name":"open","offset_ms":0,"duration_ms":0,"result":"passed","error":null,"line":null,"evidence":[0,1]},)"
        R"({"name":"check","offset_ms":0,"duration_ms":0,"result":"passed","error":null,"line":null,"evidence":[2,3]},)"
        R"({"name":"later","offset_ms":0,"duration_ms":0,"result":"not_run","error":null,"line":null,"evidence":[]}])";
    std::string evidence =
        R"([{"part":"RUN-0","step":0,"kind":"screenshot","media_type":"image/png"},)"
        R"({"part":"RUN-1","step":0,"kind":"snapshot","media_type":"application/json"},)"
        R"({"part":"RUN-2","step":1,"kind":"screenshot","media_type":"image/png"},)"
        R"({"part":"RUN-3","step":1,"kind":"snapshot","media_type":"application/json"},)"
        R"({"part":"RUN-4","step":1,"kind":"console","media_type":"application/json"},)"
        R"({"part":"RUN-5","step":1,"kind":"network","media_type":"application/json"},)"
        R"({"part":"RUN-6","step":1,"kind":"trace","media_type":"application/json"}])";
    EXPECT_EQ(normalized(r),
              R"({"run_id":"RUN","test":"shop","revision":0,"script_hash":"h","started_at":"T","duration_ms":0,)"
              R"("result":"passed","message":null,"steps":)" +
                  steps +
                  R"(,"output":"hello\nhost guard blocked requests to: blocked.test\n","skipped_since_last":0,)"
                  R"("evidence":)" +
                  evidence + "}");
    expect_no_secret(r);
    // The masked secret is there in its place.
    ASSERT_EQ(r.evidence.size(), 7u);
    EXPECT_NE(r.evidence[4].bytes.find("key <secret:pw>"), std::string::npos) << r.evidence[4].bytes;
    EXPECT_NE(r.evidence[1].bytes.find("<secret:pw>"), std::string::npos);
    EXPECT_EQ(browser_contexts(), 0u);
}

TEST_F(RunEntryBrowser, FullEvidenceNamesItsPartsByStepAndKind) {
    auto options = std::make_shared<RunOptions>(local_run_options(temp.path / "out", std::nullopt,
                                                                  ProxySettings::direct()));
    auto r = run(browser_test(server.url("/"), "app.step('Open the shop');\napp.assert(false, 'closed');",
                              documents::EvidenceMode::off),
                 options);
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "closed");
    std::vector<std::string> parts;
    for (const auto& e : r.evidence) parts.push_back(e.part);
    EXPECT_EQ(parts, (std::vector<std::string>{"01-open-the-shop.png", "01-open-the-shop.snapshot.json",
                                               "console.json", "network.json", "trace.json"}));
    expect_no_secret(r);
}

TEST_F(RunEntryBrowser, AFailingStartPageEndsTheRunBeforeTheScript) {
    // An address the page cannot be sent to.
    auto r = run(browser_test("http://no such host/", "app.cleanup(function () { print('c'); });\nprint('never');\napp.step('a');",
                              documents::EvidenceMode::off));
    EXPECT_NE(r.result, RunOutcome::Passed);
    ASSERT_TRUE(r.message);
    EXPECT_TRUE(r.message->starts_with("start: invalid URL ")) << *r.message;
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].name, "start");
    EXPECT_EQ(r.steps[0].error, r.message);
    EXPECT_EQ(r.steps[1].name, "a");
    EXPECT_EQ(r.steps[1].result, StepOutcome::NotRun);
    EXPECT_FALSE(r.output);
    EXPECT_EQ(browser_contexts(), 0u);
}

TEST_F(RunEntryBrowser, ABrowserThatDoesNotAnswerTheOpeningTimesOutAndLeavesNothing) {
    test::FrozenClock frozen;
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));
    auto r = test::run_stepping_clock(
        rt.executor(),
        run_test_entry(RunEngine::browser(*browser), browser_test(server.url("/"), "app.step('a');"),
                       std::make_shared<RunOptions>()),
        1s).take();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(r.result, RunOutcome::Error);
    // The opening timed out because the browser itself stopped answering:
    // the run names the browser.
    EXPECT_EQ(r.message, "browser: the browser is not answering");
    EXPECT_GE(r.duration_ms, 15000u);
    EXPECT_TRUE(r.steps.empty());
    // Commands reach the browser in order: the abandoned opening's first
    // command is answered before this one, and nothing else was sent.
    EXPECT_EQ(browser_contexts(), 0u);
}

// The same browser with the run's deadline before the opening's own limit:
// the opening ends at the deadline (a page up after it could not serve the
// run), and the question that names the browser comes before the run's end
// bound, not after it.
TEST_F(RunEntryBrowser, AnOpeningCutByTheDeadlineLeavesTheQuestionTheRunsEnd) {
    test::FrozenClock frozen;
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));
    auto in = browser_inputs(server.url("/"), "app.step('a');");
    in.timeout = 3s;
    auto t = test::built_test(std::move(in));
    const auto started = Clock::now();
    auto r = test::run_stepping_own_clock(
        rt.executor(), run_test_entry(RunEngine::browser(*browser), t, std::make_shared<RunOptions>()), 50ms).take();
    const auto ended = Clock::now();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser is not answering");
    EXPECT_EQ(r.duration_ms, 3000u);
    EXPECT_LE(ended - started, t->timeout + kRunOverrun);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(browser_contexts(), 0u);
}

TEST_F(RunEntryBrowser, TeardownGivesEachCommandFiveSeconds) {
    auto t = browser_test(server.url("/"), "app.step('a');", documents::EvidenceMode::off);
    RunResult result = RunResult::start(*t, "");
    std::optional<desktop::DesktopNow> no_desktop;
    auto control = RunControl::make(60s);
    auto session = rt.run(open_run_session(RunEngine::browser(*browser), t, std::make_shared<RunOptions>(),
                                           test_secrets(*t), control, Clock::now(), result, no_desktop));
    ASSERT_TRUE(session);
    ASSERT_EQ(browser_contexts(), 1u);
    const auto files = session->context->files->dir;
    ASSERT_TRUE(std::filesystem::exists(files));

    test::FrozenClock frozen;
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));
    const auto before = Clock::now();
    auto failure = test::run_stepping_clock(rt.executor(), close_run_session(*session), 1s);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_FALSE(failure);
    // Page 0's close and the disposal: 5 s each, then on.
    EXPECT_EQ(Clock::now() - before, 10s);
    EXPECT_FALSE(std::filesystem::exists(files));
    // The commands were sent; the browser carries them out once it runs.
    EXPECT_EQ(browser_contexts(), 0u);
}

TEST_F(RunEntryBrowser, ABrowserKilledMidRunStillEndsTheRun) {
    test::LogCapture logs("info");
    auto options = std::make_shared<RunOptions>();
    auto live = std::make_shared<test::RecordingLive>();
    options->live = live;
    const pid_t pid = browser->process.pid();
    const int pidfd = browser->process.pidfd();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    live->on_output = [pid, pidfd, fired](const std::string&) {
        if (fired->exchange(true)) return;  // the print; the guard's later note is no cue
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 30000);
    };
    // The kill lands mid-run for sure: the print's hook returns once the
    // browser is gone, and the script then waits on nothing but the clock,
    // so that only the run's news of the exit ends it (a script that went on
    // could finish before that news came, and a command sent to the dead
    // browser would fail on the closed pipe first).
    auto r = run(browser_test(server.url("/"), "app.step('a');\nprint('kill');\napp.wait(60000);\napp.step('b');"),
                 options);
    // The run ends with the browser named, and its teardown still ran.
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser exited (killed by signal 9)");
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(live->frame().back(), "finish error browser: the browser exited (killed by signal 9)");
    EXPECT_EQ(browser->life->ended(), "the browser exited (killed by signal 9)");
    // The exit is logged once, however many of the run's parts met it.
    size_t exits = 0;
    for (const auto& line : logs.lines()) exits += line.find("the browser exited") != std::string::npos;
    EXPECT_EQ(exits, 1u);
    // The tasks the dead browser ended did not fail on their own account.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("a task ended with an error"), std::string::npos) << line;
}

// A browser killed once the script has ended, every call of it answered,
// changes nothing the script did: its verdict stands, whichever the run
// hears of first, the script's end or the browser's, and each piece of the
// last step's evidence is listed as not taken, with the browser's end as
// the reason.
TEST_F(RunEntryBrowser, ABrowserKilledAfterTheScriptEndedLeavesItsVerdictAndListsTheEvidenceNotTaken) {
    auto options = std::make_shared<RunOptions>();
    auto live = std::make_shared<test::RecordingLive>();
    options->live = live;
    auto misses = std::make_shared<RecordedMisses>();
    options->evidence_sink = misses;
    const pid_t pid = browser->process.pid();
    const int pidfd = browser->process.pidfd();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // The last step closes once the script has ended, before its evidence:
    // the hook returns once the browser is gone.
    live->on_steps = [pid, pidfd, fired](std::span<const Step> steps, std::optional<Clock::time_point> open) {
        if (open || steps.empty() || steps.back().name != "a" || fired->exchange(true)) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, -1);
    };
    auto r = run(browser_test(server.url("/"), "app.step('a');\nprint('done');"), options);
    ASSERT_TRUE(fired->load());
    EXPECT_EQ(r.result, RunOutcome::Passed);
    EXPECT_EQ(r.message, std::nullopt);
    const std::string why = "not taken: browser: the browser exited (killed by signal 9)";
    std::vector<std::pair<EvidenceKind, std::string>> step_a;
    for (const auto& m : misses->items) {
        EXPECT_EQ(m.reason, why);
        if (m.step < r.steps.size() && r.steps[m.step].name == "a") step_a.emplace_back(m.kind, m.reason.str());
    }
    EXPECT_EQ(step_a, (std::vector<std::pair<EvidenceKind, std::string>>{{EvidenceKind::Screenshot, why},
                                                                          {EvidenceKind::Snapshot, why}}));
    for (const auto& e : r.evidence)
        EXPECT_TRUE(e.kind != EvidenceKind::Screenshot && e.kind != EvidenceKind::Snapshot) << e.part;
}

// A browser killed while the run's page opens ends the run at once with
// the browser named: on a clock that never moves, only the exit can end
// the opening.
TEST_F(RunEntryBrowser, ABrowserKilledWhileThePageOpensEndsTheRunAtOnce) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));  // the opening waits for it
    auto running = rt.spawn(run_test_entry(RunEngine::browser(*browser), browser_test(server.url("/"), "app.step('a');"),
                                           std::make_shared<RunOptions>()));
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    auto r = running.get().take();
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser exited (killed by signal 9)");
    EXPECT_TRUE(r.steps.empty());
}

// A page busy in a long task of its own is not a browser that stopped: the
// run ends with its step's or its timeout's own message, and the browser is
// not named.
TEST_F(RunEntryBrowser, APagesLongTaskIsNotABrowserThatStopped) {
    test::HttpServer busy{test::html(
        "<button id=\"b\" onclick=\"const end = Date.now() + 8000; while (Date.now() < end) {}\">Go</button>")};
    auto in = browser_inputs(busy.url("/"), "app.click('#b');\napp.expectVisible('#never', { timeout: 2000 });",
                             documents::EvidenceMode::off);
    in.timeout = 4s;
    auto t = test::built_test(std::move(in));
    auto r = run(t);
    // The click's own wait or the run's timeout speaks, never the browser.
    EXPECT_NE(r.result, RunOutcome::Passed);
    const std::string message = r.message.value_or("(none)");
    EXPECT_TRUE(message.starts_with("timeout: the run did not finish within 4s") || message.starts_with("click: "))
        << message;
    EXPECT_FALSE(browser->life->ended());
    EXPECT_TRUE(send(runner::Cdp::browser_get_version).ok());
}

// A browser that stops answering in the middle of a step: the step keeps
// its own wait's text, the run names the browser.
TEST_F(RunEntryBrowser, ABrowserThatStopsAnsweringIsNamedAsSuch) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    auto options = std::make_shared<RunOptions>();
    auto live = std::make_shared<test::RecordingLive>();
    options->live = live;
    const pid_t pid = browser->process.pid();
    std::promise<void> stopped_promise;
    auto stopped = stopped_promise.get_future();
    std::atomic<bool> fired{false};
    live->on_output = [pid, &stopped_promise, &fired](const std::string&) {
        if (fired.exchange(true)) return;  // the print; later output (the guard's note) is no cue
        test::stop_child(pid);
        stopped_promise.set_value();
    };
    auto misses = std::make_shared<RecordedMisses>();
    options->evidence_sink = misses;
    auto in = browser_inputs(server.url("/"), "app.step('a');\nprint('stop');\napp.click('#never');");
    in.timeout = 30s;
    auto t = test::built_test(std::move(in));
    // The clock stands still while the page opens and the script starts;
    // once the browser is stopped it moves on whenever the run sleeps.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto running = rt.spawn(test::marking_done(run_test_entry(RunEngine::browser(*browser), t, options), ran));
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    auto done = [&] { return ran->load(); };
    while (!done() && Clock::wait_for_sleepers(1, 60s, done) && !done()) Clock::advance(1s);
    auto r = running.get().take();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser is not answering");
    ASSERT_EQ(r.steps.size(), 1u);
    // The step the silence cut is the browser's error, not the test's
    // failure.
    EXPECT_EQ(r.steps[0].result, StepOutcome::Error);
    EXPECT_EQ(r.steps[0].error, "browser: the browser is not answering");
    EXPECT_FALSE(browser->life->ended());
    // The step's screenshot and snapshot could not be taken: each is named
    // on the step, with why.
    std::vector<EvidenceKind> kinds;
    for (const auto& m : misses->items) {
        EXPECT_EQ(m.step, 0u);
        EXPECT_TRUE(m.reason.starts_with("not taken")) << m.reason;
        if (m.kind != EvidenceKind::Frame) kinds.push_back(m.kind);
    }
    EXPECT_EQ(kinds, (std::vector<EvidenceKind>{EvidenceKind::Screenshot, EvidenceKind::Snapshot}));
}

// Every place that builds the table of a run's secrets, each once for its
// run or session however many operations mask with it (200 cookie reads
// among them), and none on a runtime thread: a value beyond ASCII has one
// more, the table of what the DevTools make of its cookie bytes.
TEST_F(RunEntryBrowser, EachPlaceThatBuildsTheSecretsTableBuildsItOnceOffTheRuntime) {
    const std::string value = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb";  // Пароль7xK9pW2mVb
    const std::string cookies = "for (let i = 0; i < 200; i++) app.cookies();";
    struct Site {
        const char* name;
        std::function<void()> go;
    };
    const std::vector<Site> sites = {
        {"a browser run",
         [&] {
             TestInputs in = browser_inputs(server.url("/"), cookies, documents::EvidenceMode::off);
             in.secrets = runner::TestSecrets{.known = {{"pw", value}}};
             const RunResult r = run(test::built_test(std::move(in)));
             EXPECT_EQ(r.result, RunOutcome::Passed) << r.message.value_or("");
         }},
        {"an exploration session and its requests",
         [&] {
             documents::OpenOptions o;
             o.start_url = server.url("/");
             o.secret_values = {{"pw", value}};
             auto opened = rt.run(open_explore_page(RunEngine::browser(*browser), std::move(o), nullptr));
             ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
             ExploreSession& s = *std::get<0>(opened).slot->try_lock().value();
             for (int i = 0; i < 2; ++i) {
                 const ExploreAnswer a = rt.run(serve_explore_request(s, cookies, false));
                 EXPECT_EQ(a.result, RunOutcome::Passed) << a.message.value_or(MaskedText());
             }
             rt.run(s.close());
         }},
    };
    for (const Site& site : sites) {
        clear_held_reports_for_testing();
        const size_t before = secrets_tables_built_for_testing();
        site.go();
        EXPECT_EQ(secrets_tables_built_for_testing() - before, 2u) << site.name;
        const auto on_runtime = held_work_on_runtime_for_testing();
        EXPECT_EQ(std::count(on_runtime.begin(), on_runtime.end(), std::string(kSecretsTableWork)), 0) << site.name;
    }
}

TEST(RunFilesForTheServiceAccount, ABrowserRunningAsTheServiceAccountWritesTheRunsDownloads) {
    test::Runtime rt;
    test::TempFolder temp{{.mode = std::filesystem::perms(0755)}};
    auto o = test::options_in(temp.path);
    o.local_service = true;
    auto browser = rt.run(launch_browser(o));
    test::HttpServer server{test::html("<html><body>files</body></html>")};
    server.route("/report.txt", [](const test::HttpRequest&) {
        return test::html("hello", 200, {{"Content-Disposition", "attachment; filename=\"report.txt\""}});
    });

    runner::TestInputs in;
    documents::Browser b;
    b.start_url = server.url("/");
    in.target = b;
    in.name = "files";
    in.script = "app.step('a');";
    in.timeout = 10min;
    in.bounds = local_run_bounds();
    in.evidence = documents::EvidenceMode::off;
    auto options = std::make_shared<RunOptions>();
    options->downloads_dir = temp.path / "keep";
    auto t = test::built_test(std::move(in));
    RunResult result = RunResult::start(*t, "");
    std::optional<desktop::DesktopNow> no_desktop;
    auto session = rt.run(open_run_session(RunEngine::browser(*browser), t, options, test_secrets(*t),
                                           RunControl::make(60s), Clock::now(), result, no_desktop));
    ASSERT_TRUE(session) << result.message.value_or("");
    auto account = platform::local_service_account();
    ASSERT_TRUE(account);
    auto files = session->context->files;
    for (const auto& dir : {files->dir, files->dir / "uploads", files->dir / "downloads"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_uid, account->first) << dir;
    }

    // The browser, as the service account, saves a download into the run's
    // folder; the close keeps it.
    auto page = session->context->current_page();
    auto nav = rt.run(page->connection->send(runner::Cdp::page_navigate, Json{{"url", server.url("/report.txt")}},
                                             page->session_id));
    ASSERT_TRUE(nav.ok());
    const auto until = std::chrono::steady_clock::now() + 30s;
    auto completed = [&] {
        for (const auto& [guid, entry] : files->table.entries())
            if (entry.outcome == DownloadEntry::Outcome::Completed) return true;
        return false;
    };
    for (;;) {
        const auto seen = files->table.changed.version();
        if (completed() || !files->table.changed.wait_changed_until(seen, until)) break;
    }
    ASSERT_TRUE(completed());
    EXPECT_FALSE(rt.run(close_run_session(*session)));
    std::ifstream kept(temp.path / "keep" / "01-report.txt");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "hello");
    rt.run(close_browser(std::move(browser)));
}

}  // namespace
}  // namespace mendrel::runner

