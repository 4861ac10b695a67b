// The cleanup by a desktop worker started after the one that served a run
// ended: the windows that run left name its texts, and the new worker
// masks them with the run's secrets, in its own lines, in the cleanup's
// log line and notes, and in the not-clean state a check-in reports.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/api/reports.hpp"
#include "agent/run_engines/cleanup_run.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/support/kept_worker.hpp"
#include "core/json.hpp"
#include "desktop/client.hpp"
#include "runner/api/run.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;

const uint32_t kSession = 0x58000000u | uint32_t(::getpid() & 0xffffff);
const std::string kSecret = "Zq8vK2mW7xR4pL9t";

// This process's standard output and error, sent to a file while it
// lives; once let go, what they took is written on to them, so that
// nothing a failing check printed meanwhile is lost.
class CaughtStreams {
public:
    explicit CaughtStreams(fs::path file) : file_(std::move(file)) {
        std::fflush(nullptr);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int n : {1, 2}) {
            saved_.push_back(::dup(n));
            ::dup2(fd, n);
        }
        ::close(fd);
    }
    ~CaughtStreams() { release(); }
    CaughtStreams(const CaughtStreams&) = delete;
    CaughtStreams& operator=(const CaughtStreams&) = delete;

    // What both streams took.
    const std::string& release() {
        if (saved_.empty()) return text_;
        std::fflush(nullptr);
        for (int n : {1, 2}) {
            ::dup2(saved_[n - 1], n);
            ::close(saved_[n - 1]);
        }
        saved_.clear();
        text_ = test::slurp(file_);
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        return text_;
    }

private:
    fs::path file_;
    std::vector<int> saved_;
    std::string text_;
};

// The engine of a desktop user's session on the simulated desktop; the
// app "keys" shows two windows whose titles hold the secret.
struct NewWorkerCleanup : ::testing::Test {
    test::DesktopDir desk;
    std::string program = desk.program("keys.exe");
    test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desk.description().string()},
                       {"MENDREL_SYSTEM_ROOT", (desk.dir() / "system").string()}};
    test::Runtime rt;
    std::shared_ptr<Engines> engines;

    NewWorkerCleanup() {
        Json controls = Json::array();
        for (const char* name : {"One", "Two", "Three"})
            controls.push_back(
                {{"role", "button"}, {"name", name}, {"x", 10}, {"y", 10}, {"width", 40}, {"height", 20}});
        Json doc = session_only();
        doc["programs"][program]["windows"] = Json::array(
            {Json{{"title", "Keys " + kSecret}, {"x", 100}, {"y", 100}, {"width", 400}, {"height", 300},
                  {"ignores_close", true}, {"controls", controls}},
             Json{{"title", "Pay " + kSecret}, {"x", 150}, {"y", 150}, {"width", 300}, {"height", 200},
                  {"controls", controls}}});
        desk.write(doc);
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"erin", false};
        s.desktop_apps = {"*"};
        s.desktop_app_profiles["keys"] = desktop::AppProfile{program, {"7716"}};
        s.chromium = "/nonexistent/chromium";
        engines = Engines::create(std::move(s));
        install_desktop_sessions(*engines);
    }
    ~NewWorkerCleanup() override {
        test::end_kept_worker(rt, *engines);
        // The app, which outlived the worker that started it.
        const std::string command = program + '\0' + "7716" + '\0';
        for (const auto& p : test::process_entries())
            if (test::process_command_line(p.pid) == command) ::kill(p.pid, SIGKILL);
    }

    static Json session_only() {
        return Json{{"sessions", Json::array({Json{{"id", kSession}, {"user", "erin"}, {"state", "active"}}})}};
    }

    // The desktop test "keys" with the secret k: its app shows its windows,
    // then the script waits.
    static std::shared_ptr<const runner::PreparedTest> keys_test() {
        runner::TestInputs inputs;
        inputs.name = "keys";
        inputs.timeout = std::chrono::seconds(60);
        inputs.target = runner::TestTarget{documents::Desktop{"keys", {}, {}}};
        inputs.script = R"(app.step("one"); app.waitFor({ window: "nowhere" }, { timeout: 60000 });)";
        inputs.script_hash = std::string();
        inputs.bounds = runner::local_run_bounds();
        inputs.secrets = runner::TestSecrets{{{"k", kSecret}}, {}};
        auto built = runner::build_prepared_test(std::move(inputs));
        if (!built.ok()) throw std::runtime_error(built.error());
        return std::move(built).value();
    }
};

// The worker is killed while the run waits, the app's windows open. The
// cleanup after the run starts a new worker, whose own cleanup closes one
// window and not the other; this worker is the stand-in, telling it as a
// real one tells it (the simulated desktop shows a worker only the windows
// of the programs it started).
TEST_F(NewWorkerCleanup, TheWindowsARunLeftAreMaskedWithItsSecrets) {
    CaughtStreams streams(desk.dir() / "streams");
    test::LogCapture logs("trace");
    auto first = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(first.ok()) << first.error();
    const auto worker = std::move(first).value();
    const auto pid = desktop::worker_process_id(*worker);
    ASSERT_TRUE(pid);

    auto options = std::make_shared<const runner::RunOptions>(
        runner::local_run_options(std::nullopt, std::nullopt, ProxySettings::direct()));
    auto run = rt.spawn(engines->sessions()->run_desktop_test(worker, keys_test(), options));
    size_t seen = 0;
    ASSERT_TRUE(logs.wait_for_line(" started (pid ", seen)) << ::testing::PrintToString(logs.lines());
    ::kill(*pid, SIGKILL);
    const runner::MaskedResult result = run.get();
    EXPECT_EQ(result->result, runner::RunOutcome::Error) << result->message.value_or("");

    const std::string closed = "Pay " + kSecret + " (keys.exe)";
    const std::string left = "the window Keys " + kSecret + " (keys.exe) does not close";
    const std::string hello = R"({"protocol":5,"version":"1.1.0","session":)" + std::to_string(kSession) +
                              R"(,"user":"erin","interactive":true,"screen":{"x":0,"y":0,"width":10,"height":10}})";
    // What the new worker tells of them: its own line, then the answer.
    const Json clean = Json::array({Json{{"stderr", "cleanup in 3 ms: closed 1 window: " + closed + "; left: " + left}},
                                    Json{{"ok", {{"closed", {closed}}, {"left", {left}}, {"ms", 3}}}}});
    Json doc = session_only();
    doc["worker"] = Json{{"hello", json::parse(hello)}, {"ops", {{"clean", Json::array({clean})}}}};
    desk.write(doc);
    const auto notes = rt.run(clean_after_run(*engines));
    ASSERT_TRUE(logs.wait_for_line("desktop_worker: cleanup in 3 ms", seen))
        << ::testing::PrintToString(logs.lines());
    std::string checkin;
    write_json(checkin, desktop_engine_snapshot(*engines));
    const std::string caught = streams.release();

    const std::string masked = "the window Keys <secret:k> (keys.exe) does not close";
    EXPECT_EQ(notes,
              (std::vector<std::string>{"closed 1 window: Pay <secret:k> (keys.exe)", "not clean: " + masked}));
    EXPECT_EQ(cleanup_outcome(*engines), masked);
    EXPECT_NE(checkin.find("\"message\":\"the desktop cleanup left it unclean: " + masked + "\""), std::string::npos)
        << checkin;
    EXPECT_NE(logs.lines().at(seen - 1).find("left: " + masked), std::string::npos) << logs.lines().at(seen - 1);
    std::vector<std::pair<std::string, std::string>> written{{"the check-in's desktop", checkin},
                                                             {"stdout and stderr", caught}};
    for (const auto& line : logs.lines()) written.push_back({"the log", line});
    for (const auto& note : notes) written.push_back({"the notes", note});
    for (const auto& [where, text] : written)
        for (size_t at = 0; at + 6 <= kSecret.size(); ++at)
            EXPECT_EQ(text.find(kSecret.substr(at, 6)), std::string::npos)
                << where << " holds " << kSecret.substr(at, 6) << ":\n" << text.substr(0, 4096);
}

}  // namespace
}  // namespace mendrel::agent
