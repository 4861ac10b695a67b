// One desktop cleanup against a scripted worker: the report lines and the
// not-clean text for every kind of answer, the one log line, and the UAC
// prompts the agent ends itself when it runs as LocalSystem.

#include "agent/run_engines/cleanup/clean_desktop.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "core/heavy_pool.hpp"
#include "desktop/client.hpp"
#include "platform/process.hpp"
#include "runner/api/masking.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The top byte is fixed and the low 24 bits come from this process's pid, so test processes
// running side by side get different sessions unless those bits match. Pid 4660 (0x1234) gives
// 0x53001234, or 1392513588. The UAC test puts this one value both in its prompts' environment and
// in the worker's hello, and the two must agree.
const uint32_t kCleanDesktopSession = 0x53000000u | uint32_t(::getpid() & 0xffffff);

// Each test gets its own runtime and engines, and starts its own scripted worker with `start`.
// `clean` then runs one cleanup to its end and hands back the report. `rt` is declared first, so
// it is destroyed after `engines`.
struct CleanDesktop : ::testing::Test {
    mendrel::test::Runtime rt;
    std::shared_ptr<Engines> engines = Engines::create({});

    // The script reaches the worker through an environment variable. The guard lives until the
    // return, so the variable is set for the whole of the start.
    std::shared_ptr<desktop::WorkerClient> start(const std::string& script) {
        mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", script}};
        auto started = rt.run(desktop::start_worker(std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker", false,
                                                     std::make_shared<desktop::KeptLineMask>()));
        // A worker that did not start ends the test with the link's own text, before the missing
        // value could be taken.
        if (!started.ok()) throw std::runtime_error(desktop::link_failure_text(started.error()));
        return std::move(started).value();
    }

    // `stalls`: the worker never answers, and the test clock runs out the
    // deadline; otherwise the answer comes in real time.
    CleanupReport clean(std::shared_ptr<desktop::WorkerClient> worker, std::optional<uint64_t> run_start,
                        bool after_run, bool stalls = false) {
        // Only a stalled worker needs the stepped clock. The other answers, a worker that exits
        // included, arrive without any deadline having to pass.
        if (stalls)
            return test::run_stepping_clock(rt.executor(), clean_desktop(engines->cleanup(), worker, run_start, after_run), 5s);
        return rt.run(clean_desktop(engines->cleanup(), worker, run_start, after_run));
    }
};

TEST_F(CleanDesktop, ReportLinesOutcomeAndLogLineForEachAnswer) {
    struct Case {
        std::string name;
        std::string answer;  // the actions of the `clean` request
        // Chooses the wording for ended processes: "the run left" when true, "left on the desktop"
        // when false.
        bool after_run;
        std::vector<std::string> lines;
        // Empty means the desktop counts as clean. Kept entries become report lines and leave this
        // empty, while left entries go here, joined with "; ".
        std::optional<std::string> outcome;
        // Only a part of the log line. Where it ends in "ms=" the number after it is left out,
        // since the time taken varies.
        std::string log;
    };
    // The rows also fix how an answer is read. Fields may be missing, and a list is taken by
    // position: `[["a (1)"]]` fills only the ended processes. One item gives "1 process", two give
    // "2 processes". With nothing done but something left, the log text starts with an empty part,
    // hence "desktop cleanup: ; not clean".
    const std::vector<Case> cases = {
        {"nothing to do", R"([{"ok":{"ms":12}}])", false, {}, std::nullopt, "INFO mendrel_agent::engines::cleanup: "
                                                                             "desktop cleanup: nothing to do ms="},
        {"after a run",
         R"J([{"ok":{"ended":["a (1)","b (2)"],"closed":["\"Memo\""],"clipboard":true,"kept":["k1","k2"]}}])J", true,
         {"ended 2 processes the run left: a (1), b (2)", "closed 1 window: \"Memo\"", "emptied the clipboard", "k1",
          "k2"},
         std::nullopt,
         "INFO mendrel_agent::engines::cleanup: desktop cleanup: ended 2 processes the run left: a (1), b (2); "
         "closed 1 window: \"Memo\"; emptied the clipboard; k1; k2 ms="},
        {"before a run", R"J([{"ok":[["a (1)"]]}])J", false, {"ended 1 process left on the desktop: a (1)"},
         std::nullopt, "desktop cleanup: ended 1 process left on the desktop: a (1) ms="},
        {"left entries", R"([{"ok":{"left":["x stays","y stays"]}}])", true, {}, "x stays; y stays",
         "WARN mendrel_agent::engines::cleanup: desktop cleanup: ; not clean: x stays; y stays ms="},
        {"the worker fails", R"([{"error":"no desktop"}])", false, {}, "the cleanup failed: no desktop",
         "desktop cleanup: ; not clean: the cleanup failed: no desktop ms="},
        {"a number", R"([{"ok":5}])", false, {},
         "the cleanup answered unexpectedly: invalid type: integer `5`, expected struct Cleaned",
         "not clean: the cleanup answered unexpectedly: "},
        {"null", R"([{"ok":null}])", false, {}, "the cleanup answered unexpectedly: invalid type: null, expected "
                                                "struct Cleaned",
         "not clean: the cleanup answered unexpectedly: "},
        {"a wrong field", R"([{"ok":{"ended":"a"}}])", false, {},
         "the cleanup answered unexpectedly: invalid type: string \"a\", expected a sequence", "not clean: "},
        {"no answer within 15 s", R"([{"stall":true}])", true, {},
         "the cleanup did not finish within 15 s (the worker did not answer clean for 15s and was ended)",
         "not clean: the cleanup did not finish within 15 s"},
        {"the worker ends", R"([{"exit":3}])", true, {},
         "the cleanup did not finish within 15 s (the worker has stopped)", "not clean: the cleanup did not finish"},
    };
    // A new worker for each row, because the stalled and the exiting one are gone after their
    // request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c.answer` is already a list of actions for one request; the outer list holds one such
        // entry per request.
        auto worker = start(R"({"ops":{"clean":[)" + c.answer + "]}}");
        // Limited to the cleanup's own target, so other log lines cannot upset the count of one
        // below. The level must be info, as a cleanup that leaves nothing behind logs at INFO.
        test::LogCapture logs("mendrel_agent::engines::cleanup=info");
        // The clock is chosen by the word "stall" in the answer, so a new row with that word
        // anywhere in its answer runs on the test clock too.
        auto report = clean(worker, std::nullopt, c.after_run, c.answer.find("stall") != std::string::npos);
        EXPECT_EQ(report.lines, c.lines);
        EXPECT_EQ(report.outcome, c.outcome);
        auto lines = logs.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.log), std::string::npos) << lines[0];
        // No run start was passed, so the field must be absent rather than empty or zero.
        EXPECT_EQ(lines[0].find("since_ms"), std::string::npos) << lines[0];
    }
}

// The windows a cleanup names are the run's app's: with the worker's lines
// masked by the run's secrets, its report lines, its not-clean text (which
// the check-ins carry) and its log line hold the titles masked.
TEST_F(CleanDesktop, TheWindowsItNamesAreMaskedAsTheWorkersLines) {
    const std::string secret = "Zq6hX3xV7gB2xS4y";
    // The J delimiter is needed because the text itself contains `)"`, as in `(sleep)"]`, which
    // would end a plain raw string early.
    auto worker = start(R"J({"ops":{"clean":[[{"ok":{"closed":["Keys )J" + secret +
                        R"J( (sleep)"],"left":["the window Pay )J" + secret + R"J( (sleep) does not close"]}}]]}})J");
    const Secrets secrets({{"k", secret}});
    // The report's texts (not the worker's own lines, which it may log
    // meanwhile) are masked off the runtime.
    std::atomic<int> on_runtime = 0;
    worker->mask_lines([secrets, &on_runtime](std::string_view line) {
        // The prefixes pick out the report line and the not-clean text. Each one masked on a
        // thread outside the heavy pool is counted.
        if ((line.starts_with("closed ") || line.starts_with("the window ")) &&
            !heavy_pool().get_executor().running_in_this_thread())
            ++on_runtime;
        return TextMasker::cut(secrets, line);
    });
    test::LogCapture logs("mendrel_agent::engines::cleanup=info");
    auto report = clean(worker, std::nullopt, true);
    // Zero alone would also hold if nothing had been masked; the two checks that follow show that
    // both texts were.
    EXPECT_EQ(on_runtime, 0);
    EXPECT_EQ(report.lines, std::vector<std::string>{"closed 1 window: Keys <secret:k> (sleep)"});
    EXPECT_EQ(report.outcome, "the window Pay <secret:k> (sleep) does not close");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("closed 1 window: Keys <secret:k> (sleep); not clean: the window Pay <secret:k>"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
}

TEST_F(CleanDesktop, ARunStartIsLoggedAndAWorkerThatHadStoppedIsNotClean) {
    // An empty object is a valid answer: no lines and no outcome.
    auto worker = start(R"({"ops":{"clean":[[{"ok":{}}]]}})");
    test::LogCapture logs("mendrel_agent::engines::cleanup=info");
    auto quiet = clean(worker, 1700000000000, false);
    EXPECT_TRUE(quiet.lines.empty());
    EXPECT_FALSE(quiet.outcome);
    EXPECT_NE(logs.lines().at(0).find(" since_ms=1700000000000"), std::string::npos) << logs.lines().at(0);

    // Unlike the row where the worker exits during the request, this one is gone before the
    // cleanup asks. The outcome reads the same.
    desktop::end_worker(*worker);
    auto report = clean(worker, std::nullopt, false);
    EXPECT_EQ(report.outcome, "the cleanup did not finish within 15 s (the worker has stopped)");
}

TEST_F(CleanDesktop, AsLocalSystemTheSessionsUacPromptsAreEnded) {
    const test::TempFolder temp{"mendrel-uac-"};
    const fs::path& root = temp.path;
    fs::create_directories(root / "System32");
    // A real program that only waits, under the name and folder the prompts are expected to have
    // once SystemRoot points here.
    fs::copy_file("/bin/sleep", root / "System32" / "consent.exe");
    mendrel::test::EnvGuard env{{"SystemRoot", root.string()}};

    // Two prompts in the worker's session.
    std::vector<platform::SpawnedProcess> prompts;
    for (int i = 0; i < 2; ++i) {
        platform::SpawnOptions options;
        options.program = (root / "System32" / "consent.exe").string();
        // Long enough that the prompts are still running at both cleanups.
        options.args = {"1000"};
        std::vector<std::string> environment{"MENDREL_SIM_SESSION=" + std::to_string(kCleanDesktopSession), "PATH=/usr/bin:/bin"};
        options.environment = environment;
        prompts.push_back(platform::spawn_with_pipes(options));
    }
    const std::string hello = R"({"protocol":5,"version":"1.1.0","session":)" + std::to_string(kCleanDesktopSession) +
                              R"(,"user":"u","interactive":true,"screen":{"x":0,"y":0,"width":10,"height":10}})";
    // One scripted answer serves both cleanups below, so the window line appears in each.
    auto worker = start(R"({"hello":)" + hello + R"(,"ops":{"clean":[[{"ok":{"closed":["w"]}}]]}})");

    // Not LocalSystem: the prompts are not looked at.
    EXPECT_EQ(clean(worker, std::nullopt, false).lines, std::vector<std::string>{"closed 1 window: w"});

    // The profile folder is what marks the account as LocalSystem. The same worker and prompts now
    // give one more line.
    env.set("USERPROFILE", "C:\\WINDOWS\\System32\\Config\\SystemProfile");
    auto report = clean(worker, 1, false);
    ASSERT_EQ(report.lines.size(), 2u);
    // The prompts are named in the order they were started, and their line comes before the
    // worker's own.
    EXPECT_EQ(report.lines[0], "cancelled 2 UAC prompts (consent.exe (" + std::to_string(prompts[0].process.pid()) +
                                   "), consent.exe (" + std::to_string(prompts[1].process.pid()) +
                                   "); the program that asked for elevation gets an error)");
    EXPECT_EQ(report.lines[1], "closed 1 window: w");
    // Only the agent's own account runs in the session.
    EXPECT_EQ(report.outcome, std::nullopt);
}

}  // namespace
}  // namespace mendrel::agent
