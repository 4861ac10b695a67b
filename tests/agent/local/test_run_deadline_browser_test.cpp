// `mendrel-agent test run` against a Chromium stopped (SIGSTOP) in the
// middle of its run, with a cleanup registered or not: the run ends within
// its timeout plus 2 s and the command exits within 2 s after that, measured on the wall clock from the
// run's start in result.json. The agent starts Chromium through its
// launch_browser(), here through a wrapper that tells the test its pid.
// Also a page whose script never yields, and a browser stopped while the
// run (or its cleanup) waits: what comes after on them fails at once, and
// the evidence they would have given is listed with why.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "core/json.hpp"
#include "core/rfc3339.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/held_process.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::TempFolder;
using mendrel::test::test_doc;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

// The agent's Chromium, started through a wrapper that tells the test its
// pid, so that the test can stop it.
struct StoppableChromium {
    explicit StoppableChromium(const TempFolder& dir)
        : pid_file(dir.path / "chromium.pid"),
          wrapper(dir.write("chromium", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" +
                                            chromium_path() + "' \"$@\"\n")) {
        fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
    }

    // The browser's id, its own process held through a pidfd.
    std::optional<mendrel::test::HeldProcess> browser() const {
        return mendrel::test::HeldProcess::find(std::atoi(slurp(pid_file).c_str()), "--user-data-dir=");
    }

    void stop() { stopped.hold_and_stop(std::atoi(slurp(pid_file).c_str()), "--user-data-dir="); }

    // `test run` of `test` into `out`; a stopped browser that outlived the
    // command is a failure (and is ended here).
    mendrel::test::ExeResult run(const fs::path& test, const fs::path& out) {
        mendrel::test::ExeEnv env{{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}};
        if (temp_dir) env["TMPDIR"] = temp_dir->string();
        auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", wrapper.string(),
                                         "--no-sandbox", "--out", out.string()},
                                        env);
        exited = std::chrono::system_clock::now();
        if (stopped.kill_running() > 0) ADD_FAILURE() << "the stopped browser outlived the command";
        return r;
    }

    fs::path pid_file;
    fs::path wrapper;
    // The agent's temporary folder (its browser's profile) when not the
    // test's own.
    std::optional<fs::path> temp_dir;
    mendrel::test::HeldProcesses stopped;
    std::chrono::system_clock::time_point exited;
};

// A site that serves `page` and stops the browser when asked for /stop.
std::unique_ptr<mendrel::test::HttpServer> stopping_site(StoppableChromium& chromium, std::string page) {
    return std::make_unique<mendrel::test::HttpServer>(
        [&chromium, page = std::move(page)](const mendrel::test::HttpRequest& request) {
            if (request.target.starts_with("/stop")) {
                chromium.stop();
                return mendrel::test::html("stopped");
            }
            return mendrel::test::html(page);
        });
}

TEST(TestRunDeadline, AStoppedBrowserEndsTheRunAtItsDeadlineAndTheCommandSoonAfter) {
    TempFolder dir;
    StoppableChromium chromium(dir);

    // The browser stops once the script is in its step: its own request
    // for /now reaches the test's site then, and the read after it waits
    // on the stopped browser.
    mendrel::test::HttpServer server{"<h1>Up</h1>"};
    server.route("/now", [&](const mendrel::test::HttpRequest&) {
        chromium.stop();
        return mendrel::test::plain(200, "ok");
    });
    std::string doc = test_doc("stopped",
                               "app.step('a');\napp.request('GET', '/now');\napp.readText({ css: 'h1' });\n"
                               "print('never');\n",
                               "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    // Long enough for a loaded machine's browser to open the start page
    // before the run's end: the stop must land inside the run.
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"6s\"");
    const fs::path test = dir.write("stopped.toml", doc);
    const fs::path out = dir.path / "out";

    auto r = chromium.run(test, out);
    const auto exited = chromium.exited;
    ASSERT_FALSE(chromium.stopped.empty()) << r.out << r.err;
    // The run errs naming the browser, and so does the step it cut: the
    // test did not fail.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("stopped: error in ")) << r.out;

    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["message"], "browser: the browser is not answering");
    EXPECT_EQ(result["steps"][0]["name"], "a") << result["steps"].dump();
    EXPECT_EQ(result["steps"][0]["result"], "error");
    EXPECT_EQ(result["steps"][0]["error"], "browser: the browser is not answering");
    const uint64_t duration_ms = result["duration_ms"].get<uint64_t>();
    EXPECT_LE(duration_ms, 8000u);
    auto started = mendrel::parse_rfc3339(result["started_at"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    // The timeout, 2 s for the run's end, 2 s for the command's.
    EXPECT_LE(exited - std::get<mendrel::Timestamp>(started).time_point(), std::chrono::seconds(6 + 2 + 2));
}

// The browser stops while the script waits for an element that never comes,
// in a run that registered a cleanup: the wait ends (at its own timeout or
// the run's), the run finds the browser not answering and ends there, its
// cleanup not run and listed with the browser's end as its error, within the
// run's timeout plus 1.5 s; the command exits within 2 s of the result's
// end, its browser killed.
TEST(TestRunDeadline, AStoppedBrowserEndsARunWithACleanupWithinItsBound) {
    // In memory, profile and result: the bound is the command's own, not a
    // stalled disk's.
    TempFolder dir{TempFolder::for_sockets_in_memory()};
    StoppableChromium chromium(dir);
    chromium.temp_dir = dir.path;

    // The page asks for /stop once it is up: the browser stops then, inside
    // the script's wait.
    auto server = stopping_site(chromium, "<h1>Up</h1><script>setTimeout(() => fetch('/stop'), 200);</script>");
    std::string doc = test_doc("stopped",
                               "app.cleanup(() => {\n  app.step('back');\n  app.click({ text: 'Up' });\n});\n"
                               "app.step('a');\napp.waitFor({ text: 'never' }, { timeout: 4000 });\n",
                               "browser = { startUrl = \"" + server->url("/") + "\" }\n");
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"8s\"");
    const fs::path test = dir.write("stopped.toml", doc);
    const fs::path out = dir.path / "out";

    auto r = chromium.run(test, out);
    const auto exited = chromium.exited;
    ASSERT_FALSE(chromium.stopped.empty()) << r.out << r.err;
    EXPECT_EQ(r.status, 2) << r.out << r.err;

    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["result"], "error");
    EXPECT_EQ(result["message"], "browser: the browser is not answering");
    // The cleanup met the browser's end as its error; its functions (and
    // their step "back", listed last) never ran.
    std::vector<std::string> cleanup_steps;
    for (const auto& step : result["steps"])
        if (step["name"].get<std::string>().starts_with("cleanup"))
            cleanup_steps.push_back(step["name"].get<std::string>() + " " + step["result"].get<std::string>() + " " +
                                    step["error"].dump());
    EXPECT_EQ(cleanup_steps, (std::vector<std::string>{"cleanup error \"browser: the browser is not answering\"",
                                                       "cleanup: back not_run null"}))
        << result["steps"].dump();
    const uint64_t duration_ms = result["duration_ms"].get<uint64_t>();
    EXPECT_LE(duration_ms, 8000u + 1500u);
    auto started = mendrel::parse_rfc3339(result["started_at"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    const auto result_end = std::get<mendrel::Timestamp>(started).time_point() + std::chrono::milliseconds(duration_ms);
    EXPECT_LE(exited - result_end, std::chrono::seconds(2));
}

// A file in a browser's profile that no one may delete (immutable, which
// binds root too), so that the profile's removal fails at each attempt.
class PinnedFile {
public:
    ~PinnedFile() { release(); }
    // Makes `file` and pins it; false when either fails.
    bool pin(const fs::path& file) {
        std::lock_guard lock(mutex_);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        int flags = 0;
        const bool pinned = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        if (pinned) path_ = file;
        return pinned;
    }
    std::optional<fs::path> path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // Unpins the file, so that the folder it is in can go.
    void release() {
        std::lock_guard lock(mutex_);
        if (!path_) return;
        const int fd = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
        path_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<fs::path> path_;
};

// The removal of the browser's folders does not finish (a file pinned in
// the profile makes each attempt fail, as a disk that stalls holds a
// removal up): the command writes the result meanwhile and still exits
// within 2 s of the run's end; the folders it could not remove are left
// to the next launch's sweep.
TEST(TestRunDeadline, AProfileRemovalThatDoesNotFinishLeavesTheCommandsEndWithinItsBound) {
    TempFolder dir{TempFolder::for_sockets_in_memory()};
    PinnedFile pinned;
    mendrel::test::HttpServer server{"<h1>Up</h1>"};
    server.route("/pin", [&](const mendrel::test::HttpRequest&) {
        for (const auto& entry : fs::directory_iterator(dir.path / "tmp"))
            if (entry.path().filename().string().starts_with("mendrel-chromium-") &&
                pinned.pin(entry.path() / "pinned"))
                return mendrel::test::plain(200, "pinned");
        return mendrel::test::plain(500, "no profile");
    });
    fs::create_directories(dir.path / "tmp");
    const fs::path test = dir.write(
        "pinned.toml", test_doc("pinned", "app.step('a');\nprint(app.request('GET', '/pin').status);\n",
                                "browser = { startUrl = \"" + server.url("/") + "\" }\n"));
    const fs::path out = dir.path / "out";
    auto r = mendrel::test::run_exe(
        {"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox", "--out", out.string()},
        {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}, {"TMPDIR", (dir.path / "tmp").string()}});
    const auto exited = std::chrono::system_clock::now();
    const auto pin = pinned.path();
    ASSERT_TRUE(pin) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["result"], "passed");
    EXPECT_EQ(result["output"], "200\n");
    // The profile is still there, its removal under way when the command
    // ended.
    EXPECT_TRUE(fs::exists(pin->parent_path()));
    auto started = mendrel::parse_rfc3339(result["started_at"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<mendrel::Timestamp>(started));
    const auto result_end = std::get<mendrel::Timestamp>(started).time_point() +
                            std::chrono::milliseconds(result["duration_ms"].get<uint64_t>());
    EXPECT_LE(exited - result_end, std::chrono::seconds(2));
    std::printf("[ figure ] a profile removal that does not finish: the command exited %lld ms after the run "
                "(bound 2000 ms)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(exited - result_end).count()));
    pinned.release();
}

// The steps of a result as "name result error" lines.
std::vector<std::string> step_lines(const mendrel::json::Json& result) {
    std::vector<std::string> lines;
    for (const auto& step : result["steps"])
        lines.push_back(step["name"].get<std::string>() + " " + step["result"].get<std::string>() + " " +
                        (step.contains("error") && step["error"].is_string() ? step["error"].get<std::string>()
                                                                             : std::string()));
    return lines;
}

// The evidence result.json lists as missing, by step, as "row kind: reason"
// lines (the row counting from 0).
std::vector<std::string> missing_lines(const mendrel::json::Json& result) {
    std::vector<std::string> lines;
    for (size_t row = 0; row < result["steps"].size(); ++row) {
        const auto& step = result["steps"][row];
        if (!step.contains("evidence_missing")) continue;
        for (const auto& item : step["evidence_missing"])
            lines.push_back(std::to_string(row) + " " + item["kind"].get<std::string>() + ": " +
                            item["reason"].get<std::string>());
    }
    return lines;
}

// A Test of `timeout` (8 s unless told) on `url` whose cleanup clicks the
// button "Go" in its step "undo", after `body` (which starts on line 14 of
// the file).
std::string undo_by_go_doc(const std::string& name, const std::string& body, const std::string& url,
                           const std::string& timeout = "8s") {
    std::string doc = test_doc(name,
                               "app.cleanup(() => {\n  app.step('undo');\n"
                               "  app.click({ role: 'button', name: 'Go' });\n});\n" +
                                   body,
                               "browser = { startUrl = \"" + url + "\" }\n");
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"" + timeout + "\"");
    return doc;
}

// A button whose click handler never yields, in its own turn or in a task it
// leaves for later, and a cleanup that clicks another button of the page:
// the page is found not answering once (by the wait that met it, or by the
// question after the run's timeout), and from then on nothing waits on it.
// The cleanup's click fails at once with what the main phase met (not "no
// element matches", not the cleanup's timeout), and every picture not taken
// is listed with the page's reason.
TEST(TestRunDeadline, APageThatNeverYieldsFailsItsCleanupAtOnceAndListsItsEvidence) {
    struct Case {
        const char* name;
        const char* handler;
        std::string main_error;  // "{file}" stands for the Test file's path
        std::string cleanup_error;
        std::string timeout;
    };
    const std::string go_wait = "{ role: \"button\", name: \"Go\" }: the page did not answer within the action wait";
    const std::vector<Case> cases{
        // The click itself never comes back: the run's time runs out in it.
        {"in the click", "for(;;){}",
         "timeout: the run did not finish within 8s (click { role: \"button\", name: \"Hang\" } at {file}:15)",
         "click: the page is not answering", "8s"},
        // The click comes back and the next one finds the page silent over
        // its whole wait. The run's timeout stays out of that wait's way
        // however long a loaded machine takes to get there: the wait's end,
        // not the timeout, ends the main phase.
        {"after the click", "setTimeout(() => { for(;;){} }, 0)", "click: " + go_wait, "click: " + go_wait, "60s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        mendrel::test::HttpServer server{mendrel::test::html(
            std::string("<button onclick=\"") + c.handler + "\">Hang</button><button>Go</button>")};
        const fs::path test = dir.write(
            "hung.toml", undo_by_go_doc("hung",
                                        "app.step('a');\napp.click({ role: 'button', name: 'Hang' });\n"
                                        "app.click({ role: 'button', name: 'Go' });\n",
                                        server.url("/"), c.timeout));
        const fs::path out = dir.path / "out";
        auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox",
                                         "--out", out.string()},
                                        {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::string main_error = c.main_error;
        if (const auto at = main_error.find("{file}"); at != std::string::npos)
            main_error.replace(at, 6, test.string());
        auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result["result"], "failed");
        EXPECT_EQ(result["message"], main_error);
        EXPECT_EQ(step_lines(result), (std::vector<std::string>{"a failed " + main_error,
                                                                "cleanup: undo failed " + c.cleanup_error}));
        // Nothing of the page was waited for after it was found silent: the
        // pictures of both steps are listed with the page's reason.
        const std::string why = "not taken: " + c.cleanup_error.substr(std::string("click: ").size());
        const auto missing = missing_lines(result);
        for (const std::string item : {"0 screenshot: ", "0 snapshot: ", "1 frame: ", "1 screenshot: ", "1 snapshot: "})
            EXPECT_NE(std::find(missing.begin(), missing.end(), item + why), missing.end())
                << item << why << "\n" << result["steps"].dump();
    }
}

// The renderer processes below `browser` (its zygote's children among
// them), found through /proc.
std::vector<pid_t> renderers_of(pid_t browser) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[std::atoi(name.c_str())] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent) {
        bool below = false;
        for (pid_t up = ppid; up > 1 && !below; up = parent.contains(up) ? parent[up] : 0) below = up == browser;
        if (!below) continue;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--type=renderer") != std::string::npos) found.push_back(pid);
    }
    return found;
}

// Stops the renderers of `chromium`'s browser, each held in `stopped`.
void stop_renderers(const StoppableChromium& chromium, mendrel::test::HeldProcesses& stopped) {
    const auto browser = chromium.browser();
    if (!browser) return;
    for (pid_t pid : renderers_of(browser->pid())) stopped.hold_and_stop(pid, "--type=renderer");
}

// The page's renderer stops (SIGSTOP) while the browser goes on answering:
// the run's wait on the page runs to the run's timeout, the question after
// it finds the page silent, and the cleanup's click fails at once; the
// pictures of both steps are listed with the page's reason.
TEST(TestRunDeadline, AStoppedRendererFailsTheCleanupAtOnce) {
    TempFolder dir;
    StoppableChromium chromium(dir);
    mendrel::test::HeldProcesses stopped;
    mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest& request) {
        if (request.target.starts_with("/stop")) {
            stop_renderers(chromium, stopped);
            return mendrel::test::html("stopped");
        }
        return mendrel::test::html("<button id=\"stop\" onclick=\"fetch('/stop')\">Stop</button><button>Go</button>");
    }};
    const fs::path test = dir.write(
        "renderer.toml", undo_by_go_doc("renderer",
                                        "app.step('a');\napp.click('#stop');\n"
                                        "app.waitFor({ text: 'never' }, { timeout: 4000 });\n",
                                        server.url("/")));
    const fs::path out = dir.path / "out";
    auto r = chromium.run(test, out);
    stopped.kill_running();
    ASSERT_FALSE(stopped.empty()) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["result"], "failed");
    const auto steps = step_lines(result);
    ASSERT_EQ(steps.size(), 2u) << result["steps"].dump();
    // What stopped is named: the page's renderer.
    const std::string why = "the page is not answering (its renderer is stopped)";
    EXPECT_EQ(steps[1], "cleanup: undo failed click: " + why);
    const auto missing = missing_lines(result);
    for (const std::string item : {"0 screenshot: ", "0 snapshot: ", "1 screenshot: ", "1 snapshot: "})
        EXPECT_NE(std::find(missing.begin(), missing.end(), item + "not taken: " + why),
                  missing.end())
            << item << "\n" << result["steps"].dump();
}

// The browser stops (SIGSTOP) while a run waits on it, in the main phase or
// in its cleanup's 5 s wait: the run's watcher finds it silent while the
// wait is still under way, and the run ends there, naming the browser. That
// the run was ended by the watcher, not found silent at its end, shows in
// the evidence it did not take: listed with the browser's end as the
// reason, which only a run aborted under way gives.
TEST(TestRunDeadline, ABrowserStoppedWhileARunWaitsIsFoundUnderWayInEitherPhase) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> steps;
        std::string missing_step;
    };
    const std::string lost = "browser: the browser is not answering";
    const std::vector<Case> cases{
        {"main phase", "app.step('a');\napp.click('#stop');\napp.waitFor({ text: 'never' }, { timeout: 50000 });\n",
         {"a error " + lost}, "0"},
        {"cleanup",
         "app.cleanup(() => {\n  app.step('back');\n  app.click('#stop');\n"
         "  app.waitFor({ text: 'never' }, { timeout: 5000 });\n  print('after');\n});\napp.step('a');\n",
         {"a passed ", "cleanup: back error " + lost}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        StoppableChromium chromium(dir);
        // The browser stops when the page asks for /stop, which the click
        // on the button makes it do.
        auto server = stopping_site(chromium, "<button id=\"stop\" onclick=\"fetch('/stop')\">Stop</button>");
        std::string doc =
            test_doc("stopped", c.script, "browser = { startUrl = \"" + server->url("/") + "\" }\n");
        doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"60s\"");
        const fs::path test = dir.write("stopped.toml", doc);
        const fs::path out = dir.path / "out";

        auto r = chromium.run(test, out);
        ASSERT_FALSE(chromium.stopped.empty()) << r.out << r.err;
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        auto result = mendrel::json::parse(slurp(out / "result.json"));
        EXPECT_EQ(result["result"], "error");
        EXPECT_EQ(result["message"], lost);
        EXPECT_EQ(step_lines(result), c.steps);
        // Nothing of the script ran after the stop.
        EXPECT_TRUE(!result.contains("output") || result["output"].is_null()) << result["output"];
        const auto missing = missing_lines(result);
        for (const std::string kind : {" screenshot: ", " snapshot: "})
            EXPECT_NE(std::find(missing.begin(), missing.end(), c.missing_step + kind + "not taken: " + lost),
                      missing.end())
                << kind << "\n" << result["steps"].dump();
    }
}

// Renderers of `chromium`'s browser stopped and resumed in turn (`period`
// each way) from start() until the object goes: a renderer that keeps
// answering, at half its pace.
struct DutyCycle {
    explicit DutyCycle(StoppableChromium& chromium, std::chrono::milliseconds period)
        : chromium(chromium), period(period) {}
    ~DutyCycle() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        woken.notify_all();
        if (cycler.joinable()) cycler.join();
    }
    void start() {
        std::lock_guard lock(mutex);
        if (started) return;
        started = true;
        cycler = std::thread([this] {
            // Held, the browser's id names no other process while its
            // renderers are looked for under it.
            const auto browser = chromium.browser();
            std::unique_lock lock(mutex);
            while (!done && browser && browser->running()) {
                std::vector<mendrel::test::HeldProcess> renderers;
                for (pid_t pid : renderers_of(browser->pid()))
                    if (auto renderer = mendrel::test::HeldProcess::find(pid, "--type=renderer"))
                        renderers.push_back(std::move(*renderer));
                for (const auto& renderer : renderers) renderer.signal(SIGSTOP);
                ++stops;
                // The fault's own rhythm, ended at once when the test ends.
                woken.wait_for(lock, period, [this] { return done; });
                for (const auto& renderer : renderers) renderer.signal(SIGCONT);
                if (!done) woken.wait_for(lock, period, [this] { return done; });
            }
        });
    }
    StoppableChromium& chromium;
    std::chrono::milliseconds period;
    std::mutex mutex;
    std::condition_variable woken;
    bool started = false;
    bool done = false;
    int stops = 0;
    std::thread cycler;
};

// Threads that keep a processor each busy until the object goes.
struct BusyLoops {
    explicit BusyLoops(int n) {
        for (int i = 0; i < n; ++i)
            loops.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!done.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyLoops() {
        done = true;
        for (auto& t : loops) t.join();
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> loops;
};

// "<h1>Rows</h1>", a button "Go" at the top and a table of `rows` rows.
// The page lays itself out as it loads: Chromium lays out a table it has
// parsed whole only when first asked, and for 300,000 rows that takes it
// most of an action's wait, which a busy machine then runs past. Its load
// still takes tens of seconds, the page busy all the while.
std::string rows_page(size_t rows) {
    std::string page = "<!doctype html><h1>Rows</h1><button onclick=\"document.title = 'went'\">Go</button><table>";
    page.reserve(page.size() + rows * 48);
    for (size_t i = 0; i < rows; ++i)
        page += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::to_string(i * 7) + "</td></tr>";
    return page + "</table><script>addEventListener('load', () => document.body.offsetHeight);</script>";
}

// "<h1>Rows</h1>", a button "Go" at the top and `blocks` blocks of some
// 100 bytes of text each.
std::string big_page(size_t blocks) {
    std::string page = "<!doctype html><h1>Rows</h1><button>Go</button>";
    const std::string filler(90, 'x');
    page.reserve(page.size() + blocks * 110);
    for (size_t i = 0; i < blocks; ++i) page += "<div>block " + std::to_string(i) + " " + filler + "</div>";
    return page;
}

// The button and the heading found by css, or by role and name (the name
// the browser's accessibility gives them).
enum class FoundBy { css, role };

std::string slow_page_script(FoundBy by) {
    if (by == FoundBy::css)
        return "app.step('a');\napp.click('button');\nprint(app.readText({ css: 'h1' }));\n"
               "app.click('button');\nprint(app.readText({ css: 'h1' }));\n";
    return "app.step('a');\napp.click({ role: 'button', name: 'Go' });\n"
           "print(app.readText({ role: 'heading', name: 'Rows' }));\n"
           "app.click({ role: 'button', name: 'Go' });\nprint(app.readText({ role: 'heading' }));\n";
}

struct SlowPage {
    const char* name;   // as the listing names the row
    const char* shown;  // as the figure line names it
    std::string (*page)();
    FoundBy by;
    bool duty_cycled = false;
    int busy_loops = 0;
};

void PrintTo(const SlowPage& row, std::ostream* out) { *out << row.shown; }

class SlowPages : public ::testing::TestWithParam<SlowPage> {};

// Pages that are slow, not stopped: a large table, a large DOM, a renderer
// stopped half of the time, a machine whose processors are kept busy, and
// a click whose handler runs past the silence that marks a page.
// The click at the top of each, its reading and the step's evidence are
// waited on within their own bounds and the run passes; no wait takes the
// page for one that stopped answering (no "not answering" anywhere in the
// result), whatever it cost.
TEST_P(SlowPages, ASlowPageThatStillAnswersIsWaitedOnAndNeverTakenForAStoppedOne) {
    const SlowPage& c = GetParam();
    const std::string page = c.page();
    TempFolder dir;
    StoppableChromium chromium(dir);
    DutyCycle duty(chromium, std::chrono::milliseconds(250));
    mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest& request) {
        if (request.target.starts_with("/duty")) {
            if (c.duty_cycled) duty.start();
            return mendrel::test::html("cycling");
        }
        return mendrel::test::html(page);
    }};
    std::string doc = test_doc("slow", slow_page_script(c.by), "browser = { startUrl = \"" + server.url("/") + "\" }\n");
    const fs::path test = dir.write("slow.toml", doc);
    const fs::path out = dir.path / "out";
    mendrel::test::ExeResult r;
    {
        BusyLoops busy(c.busy_loops);
        r = chromium.run(test, out);
    }
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    if (c.duty_cycled) {
        std::lock_guard lock(duty.mutex);
        EXPECT_GT(duty.stops, 0);
    }
    EXPECT_EQ(result["result"], "passed") << r.out << r.err;
    EXPECT_EQ(step_lines(result), (std::vector<std::string>{"a passed "})) << r.out;
    EXPECT_EQ(result["output"], "Rows\nRows\n");
    for (const auto& item : missing_lines(result)) EXPECT_EQ(item.find("not answering"), std::string::npos) << item;
    EXPECT_EQ(result.dump().find("not answering"), std::string::npos) << result.dump();
    std::printf("[ figure ] %s: %llu ms\n", c.shown,
                static_cast<unsigned long long>(result["duration_ms"].get<uint64_t>()));
}

std::string three_hundred_thousand_rows() { return rows_page(300000); }
std::string twenty_megabytes() { return big_page(200000); }
// Its renderer stopped and resumed every 250 ms from the moment the page
// asks for /duty.
std::string cycling_rows() { return rows_page(1000) + "<script>fetch('/duty');</script>"; }
std::string thirty_thousand_rows() { return rows_page(30000); }
// The first click's handler holds the page for 6.5 s of its own time (its
// clock, not a pause of the test), then writes the heading the readings
// look for: the click waits on it within its own bound, and the page is
// not taken for one that stopped answering.
std::string long_click_task() {
    return "<!doctype html><h1>Waiting</h1><button onclick=\"if (!window.ran) { window.ran = true; "
           "const from = Date.now(); while (Date.now() - from < 6500) {} } "
           "document.querySelector('h1').textContent = 'Rows';\">Go</button>";
}

INSTANTIATE_TEST_SUITE_P(
    TestRunDeadline, SlowPages,
    ::testing::Values(
        SlowPage{"Rows300k", "300,000 rows", three_hundred_thousand_rows, FoundBy::css},
        SlowPage{"Rows300kByRole", "300,000 rows, by role", three_hundred_thousand_rows, FoundBy::role},
        SlowPage{"Dom20MB", "a 20 MB DOM", twenty_megabytes, FoundBy::css},
        SlowPage{"Dom20MBByRole", "a 20 MB DOM, by role", twenty_megabytes, FoundBy::role},
        SlowPage{"RendererStoppedHalfTheTime", "a renderer stopped half of the time", cycling_rows, FoundBy::css,
                 true},
        SlowPage{"RendererStoppedHalfTheTimeByRole", "a renderer stopped half of the time, by role", cycling_rows,
                 FoundBy::role, true},
        SlowPage{"SixBusyLoops", "six busy loops beside it", thirty_thousand_rows, FoundBy::css, false, 6},
        SlowPage{"SixBusyLoopsByRole", "six busy loops beside it, by role", thirty_thousand_rows, FoundBy::role,
                 false, 6},
        SlowPage{"LongTaskInTheClick", "a click whose handler runs 6.5 s", long_click_task, FoundBy::css}),
    [](const ::testing::TestParamInfo<SlowPage>& info) { return std::string(info.param.name); });

// A frame of another site (its own renderer: `localhost` in a page from
// 127.0.0.1) whose script never yields once it is up: the main frame's
// reading and click are not held for it, nor is the page marked, and the
// run passes; the frame's silence costs the first call on the page its
// bound on the frame's tree, once, and a try of the wait that missed
// "#looping" in the main frame just before the page showed it the bound on
// the frame's part of the search.
TEST(TestRunDeadline, AFrameOfAnotherSiteThatNeverYieldsHoldsNotTheMainFrame) {
    TempFolder dir;
    std::unique_ptr<mendrel::test::HttpServer> server;
    server = std::make_unique<mendrel::test::HttpServer>([&](const mendrel::test::HttpRequest& request) {
        // The frame loops once the page, having loaded it, tells it to, and
        // says so to the page first; the page shows "#looping" once told.
        // (A frame that loops from its own load may hold back the load's
        // news to the page.)
        if (request.target.starts_with("/frame"))
            return mendrel::test::html(
                "<h1>Inner</h1><script>addEventListener('message', () => { parent.postMessage('looping', '*'); "
                "setTimeout(() => { for(;;){} }, 0); });</script>");
        return mendrel::test::html(
            "<h1>Main</h1><button onclick=\"document.title = 'went'\">Go</button><script>"
            "addEventListener('message', (e) => { if (e.data === 'looping') document.body.insertAdjacentHTML("
            "'beforeend', '<p id=\\'looping\\'>looping</p>'); });"
            "addEventListener('load', () => { const f = document.createElement('iframe'); f.src = 'http://localhost:" +
            std::to_string(server->port()) + "/frame'; f.onload = () => f.contentWindow.postMessage('loop', '*'); "
            "document.body.append(f); });</script>");
    });
    std::string doc = test_doc(
        "frame",
        "app.step('a');\napp.waitFor({ css: '#looping' });\n"
        "print(app.readText({ css: 'h1' }));\napp.click({ role: 'button', name: 'Go' });\n"
        "print(app.readText({ css: 'h1' }));\n",
        "browser = { startUrl = \"" + server->url("/") + "\", allowHosts = [\"localhost\"] }\n");
    doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"30s\"");
    const fs::path test = dir.write("frame.toml", doc);
    const fs::path out = dir.path / "out";
    auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox",
                                     "--out", out.string()},
                                    {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto result = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(result["result"], "passed") << r.out;
    EXPECT_EQ(result["output"], "Main\nMain\n");
    EXPECT_EQ(result.dump().find("not answering"), std::string::npos) << result.dump();
    std::printf("[ figure ] a frame of another site that never yields: %llu ms\n",
                static_cast<unsigned long long>(result["duration_ms"].get<uint64_t>()));
}

}  // namespace

// The matrix of a page that stops answering: each operation that meets it,
// in each phase, ends within its own wait and the run's end, names what
// stopped, and leaves what the run had recorded; the page, once found so, is
// known to every later call at once. The faults are a page script that
// never yields (in a click's handler, or in a task after it) and a stopped
// renderer (SIGSTOP, when the page asks for /stop); each 8 s test has a
// cleanup. A cell holds its moment by the page's own request (/stop), not by
// a pause. The browser stopped, and a stop while the page opens, are
// AStoppedBrowser… above and the runner's own tests.
TEST(TestRunDeadline, EachOperationMeetingAHungPageEndsWithinItsBoundInEachPhase) {
    struct Cell {
        const char* name;
        std::string script;  // the whole script; the page's buttons are Hang, Later, Stop and Go
        std::vector<std::string> steps;
        std::vector<std::string> output;  // lines the output holds
        uint64_t bound_ms;                // the result's duration at most
        std::string why = "the page is not answering";  // the page's mark
    };
    const std::string silent = "the page is not answering";
    const std::string renderer_stopped = silent + " (its renderer is stopped)";
    // What the cleanup does on the page: request and cookies still work,
    // what asks the page fails at once.
    const std::string undo =
        "app.cleanup(() => {\n  app.step('undo');\n"
        "  print('status ' + app.request('GET', '/api').status);\n"
        "  print('cookies ' + app.cookies().length);\n"
        "  app.readText({ css: 'h1' });\n});\n";
    const std::vector<Cell> cells{
        // Main phase, the click's own handler: the run's timeout cuts it
        // and names it; the question after it marks the page.
        {"main phase: a click whose handler never yields",
         undo + "app.step('a');\napp.click({ role: 'button', name: 'Hang' });\n",
         {"a failed timeout: the run did not finish within 8s (click { role: \"button\", name: \"Hang\" } at {file}:17)",
          "cleanup: undo failed readText: " + silent},
         {"status 200", "cookies 0"},
         8000 + 1500},
        // Main phase, a page that stops answering after its click: the
        // step's own evidence finds it, and nothing after waits on it.
        {"end-of-step evidence on a page that stopped after its step",
         undo + "app.step('a');\napp.click({ role: 'button', name: 'Later' });\napp.wait(1000);\napp.step('b');\n"
                "print('b ran');\n",
         {"a passed ", "b passed ", "cleanup: undo failed readText: " + silent},
         {"b ran", "status 200", "cookies 0"},
         8000 + 1500},
        // Cleanup: its first click meets the page and ends with its own
        // wait; the calls after it fail at once.
        {"cleanup: a click whose handler never yields",
         "app.cleanup(() => {\n  app.step('undo');\n  app.click({ role: 'button', name: 'Hang' });\n});\n"
         "app.step('a');\napp.readText({ css: 'h1' });\n",
         {"a passed ", "cleanup: undo failed click: " + silent},
         {},
         8000 + 1500 + 10000},
        // The renderer stopped in the main phase, inside the click's own
        // handler (its request to /stop waits for the answer): the run's
        // timeout cuts the click and names it, and the cleanup's calls on
        // the page fail at once.
        {"main phase: a stopped renderer",
         undo + "app.step('a');\napp.click({ role: 'button', name: 'Stop' });\n"
                "app.readText({ css: 'h1' });\n",
         {"a failed timeout: the run did not finish within 8s (click { role: \"button\", name: \"Stop\" } at "
          "{file}:17)",
          "cleanup: undo failed readText: " + renderer_stopped},
         {"status 200", "cookies 0"},
         8000 + 1500,
         renderer_stopped},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        StoppableChromium chromium(dir);
        mendrel::test::HeldProcesses stopped;
        mendrel::test::HttpServer server{[&](const mendrel::test::HttpRequest& request) {
            if (request.target.starts_with("/api")) return mendrel::test::html("{}");
            if (request.target.starts_with("/stop")) {
                stop_renderers(chromium, stopped);
                return mendrel::test::html("stopped");
            }
            return mendrel::test::html(
                "<h1>Up</h1><button onclick=\"for(;;){}\">Hang</button>"
                "<button onclick=\"setTimeout(() => { for(;;){} }, 300)\">Later</button>"
                "<button onclick=\"const x = new XMLHttpRequest(); x.open('GET', '/stop', false); x.send();\">"
                "Stop</button><button>Go</button>");
        }};
        std::string doc = test_doc("matrix", c.script, "browser = { startUrl = \"" + server.url("/") + "\" }\n");
        doc.replace(doc.find("timeout = \"90s\""), 15, "timeout = \"8s\"");
        const fs::path test = dir.write("matrix.toml", doc);
        const fs::path out = dir.path / "out";
        auto r = chromium.run(test, out);
        stopped.kill_running();
        auto result = mendrel::json::parse(slurp(out / "result.json"));
        std::vector<std::string> want = c.steps;
        for (auto& line : want)
            if (const auto at = line.find("{file}"); at != std::string::npos) line.replace(at, 6, test.string());
        EXPECT_EQ(step_lines(result), want) << r.out << r.err;
        const std::string output = result["output"].is_string() ? result["output"].get<std::string>() : "";
        for (const auto& line : c.output) EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
        // Every picture the hung page would have given is listed with why
        // (the page, or the run's time already up), none with a wait that
        // ran out.
        for (const auto& item : missing_lines(result))
            EXPECT_TRUE(item.ends_with("not taken: " + c.why) || item.ends_with("not taken: the run's time was up"))
                << item;
        const uint64_t duration_ms = result["duration_ms"].get<uint64_t>();
        EXPECT_LE(duration_ms, c.bound_ms);
        std::printf("[ figure ] %s: %llu ms (bound %llu ms)\n", c.name, static_cast<unsigned long long>(duration_ms),
                    static_cast<unsigned long long>(c.bound_ms));
    }
}
