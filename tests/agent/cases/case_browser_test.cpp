// Suite cases end to end in a real Chromium: the case worker claims a case
// from the fake agent listener, reports it started, runs it on pages served
// by the test, spools its result and uploads it, and the listener's receipt
// removes the spool entry. A case the server cancels before it starts, or
// while it runs, still answers with its result; a result that cannot be
// posted stays in the spool and a restarted worker uploads it.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/cases/case_loop.hpp"
#include "runner/api/launched_browser.hpp"
#include "agent/support/browser_engine.hpp"
#include "agent/support/no_proxy_env.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/runtime.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

// The server's side of the case protocol for one case: it gives the case to
// the first poll that offers a browser slot, answers the case's start
// report (the first poll that lists it as started) with a go or a cancel,
// and, when asked, cancels the case in the answer to a poll that holds it,
// given once the run has reached the page at /running. Every other poll is
// held, as an idle server holds it. A follow-up case, when given, goes to
// the first poll after that which offers a browser slot, and its start
// report is answered with a go.
class CaseServer {
public:
    enum class Start { go, cancel };

    void then(std::string case_json, std::string case_id) {
        std::lock_guard lock(mutex_);
        next_ = Next{std::move(case_json), std::move(case_id)};
    }

    CaseServer(std::string case_json, std::string case_id, Start start, bool cancel_running)
        : case_json_(std::move(case_json)),
          case_id_(std::move(case_id)),
          start_(start),
          cancel_running_(cancel_running) {}

    test::HttpReply answer(const test::HttpRequest& r) {
        auto body = Json::parse(r.body, nullptr, false);
        if (body.is_discarded()) return test::plain(400, "bad body");
        const bool offers_browser = body["capacity"]["browser"].get<int>() > 0;
        bool lists = false;
        bool lists_started = false;
        bool next_started = false;
        std::unique_lock lock(mutex_);
        for (const auto& h : body["held"]) {
            if (next_ && h["case"] == next_->id) next_started = h["started"] == true;
            if (h["case"] != case_id_) continue;
            lists = true;
            lists_started = h["started"] == true;
        }

        if (!dispatched_ && offers_browser) {
            dispatched_ = true;
            return poll_answer(R"({"cases":[)" + case_json_ + R"(],"cancel":[]})");
        }
        if (next_ && !next_->dispatched && offers_browser) {
            next_->dispatched = true;
            return poll_answer(R"({"cases":[)" + next_->json + R"(],"cancel":[]})");
        }
        if (next_ && next_started && !next_->start_answered) {
            next_->start_answered = true;
            return poll_answer(R"({"cases":[],"cancel":[]})");
        }
        if (dispatched_ && lists_started && !start_answered_) {
            start_answered_ = true;
            return poll_answer(start_ == Start::go ? R"({"cases":[],"cancel":[]})"
                                                   : R"({"cases":[],"cancel":[")" + case_id_ + R"("]})");
        }
        if (dispatched_ && lists && cancel_running_ && !cancel_sent_) {
            cancel_sent_ = true;
            // The cancel goes out once the run is under way.
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return running_; });
            return poll_answer(R"({"cases":[],"cancel":[")" + case_id_ + R"("]})");
        }
        return test::hang_reply();
    }

    void mark_running() {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        changed_.notify_all();
    }

private:
    static test::HttpReply poll_answer(const std::string& body) {
        return test::plain(200, body, {{"Content-Type", "application/json"}});
    }

    const std::string case_json_;
    const std::string case_id_;
    const Start start_;
    const bool cancel_running_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dispatched_ = false;
    bool start_answered_ = false;
    bool cancel_sent_ = false;
    bool running_ = false;
    struct Next {
        std::string json;
        std::string id;
        bool dispatched = false;
        bool start_answered = false;
    };
    std::optional<Next> next_;
};

// A runtime of two threads, as the agent's.
using Runtime = mendrel::test::Runtime;

// One agent process as far as cases go: its runtime, its run engines with a
// real Chromium, and the case worker over the state folder, running until
// the process ends.
class CaseProcess {
public:
    CaseProcess(const std::string& server_url, const std::string& token, const fs::path& state,
                uint32_t concurrency = 2, bool warm = false) {
        EnginesSettings s;
        s.launch.chromium = test::chromium_path();
        s.launch.no_sandbox = true;
        s.launch.chromium_args = {"--disable-gpu", "--log-level=3"};
        engines = Engines::create(std::move(s));
        auto api = build_api_client(server_url, std::nullopt, std::nullopt, std::nullopt);
        worker = std::make_shared<CaseWorker>(api, token, engines, resume_spool(state), concurrency, pool);
        // The browser started before the worker, as the service starts it.
        if (warm) browser = runtime.run(engines->browser().start());
        auto body = [](std::shared_ptr<CaseWorker> worker, std::shared_ptr<std::promise<void>> ended)
            -> asio::awaitable<void> {
            // Fulfilled when this frame goes, whatever ends the task.
            struct Ended {
                std::shared_ptr<std::promise<void>> promise;
                ~Ended() { promise->set_value(); }
            } mark{std::move(ended)};
            co_await spawn_case_worker(std::move(worker));
        };
        task = AbortOnDrop(spawn_task(runtime.executor(), body(worker, ended_)));
    }

    // Ends the worker and waits until its tasks are gone, then lets the
    // browser go on the runtime that drives its connection.
    ~CaseProcess() {
        auto done = ended_->get_future();
        task = AbortOnDrop();
        done.wait();
        browser.reset();
        auto release = [](std::shared_ptr<Engines> engines) -> asio::awaitable<void> {
            co_await engines->browser().release();
        };
        runtime.run(release(engines));
    }

    asio::thread_pool pool{1};
    Runtime runtime;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    // The browser started before the worker, when asked for.
    std::shared_ptr<runner::BrowserProcess> browser;

private:
    std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
    AbortOnDrop task;
};

class CaseInBrowser : public ::testing::Test {
protected:
    CaseInBrowser() {
        site.route("/", test::html("<html><head><title>Shop</title></head><body><h1>Shop</h1></body></html>"));
        site.route("/running", [this](const test::HttpRequest&) {
            if (server) server->mark_running();
            return test::html("<html><body>running</body></html>");
        });
    }

    // A case of a browser test that opens the shop and runs `script`.
    std::string case_json(const std::string& script) const { return case_json_of(script, case_id, 60000); }
    std::string case_json_of(const std::string& script, const std::string& id, uint64_t timeout_ms) const {
        Json test = {{"name", "shop"},
                     {"timeout", "60s"},
                     {"browser", {{"startUrl", site.url("/")}}},
                     {"script", script},
                     {"script_hash", "h"},
                     {"evidence", "always"}};
        Json c = {{"case", id},
                  {"attempt", 2},
                  {"run", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
                  {"revision", 7},
                  {"test", test},
                  {"bounds",
                   {{"timeout_ms", timeout_ms},
                    {"max_actions", 50},
                    {"max_wait_ms", 30000},
                    {"max_output", 10000},
                    {"max_evidence", 50000000}}}};
        return c.dump();
    }

    void serve_case(const std::string& script, CaseServer::Start start = CaseServer::Start::go,
                    bool cancel_running = false) {
        server = std::make_unique<CaseServer>(case_json(script), case_id, start, cancel_running);
        listener.route("cases/poll",
                                [this](const test::HttpRequest& r) { return server->answer(r); });
    }

    std::unique_ptr<CaseProcess> start_process(test::FakeListener& l, uint32_t concurrency = 2, bool warm = false) {
        return std::make_unique<CaseProcess>(l.url(), l.options().runner_token, state, concurrency, warm);
    }

    // Waits, line by line, for a log line holding `text`.
    bool wait_line(const std::string& text) {
        for (size_t seen = 0;;) {
            auto lines = logs.wait_for(seen + 1);
            if (lines.size() <= seen) return false;  // no new line within the limit
            for (; seen < lines.size(); ++seen)
                if (lines[seen].find(text) != std::string::npos) return true;
        }
    }

    // The one result the listener was sent, with the parts of its post.
    struct Posted {
        Json result;
        std::vector<test::FormPart> parts;
    };
    Posted posted(test::FakeListener& l, size_t index = 0) {
        auto posts = l.exchanges("results");
        EXPECT_GT(posts.size(), index);
        if (posts.size() <= index) return {};
        auto parts = test::form_parts(posts[index].headers.at("content-type"), posts[index].body);
        EXPECT_TRUE(parts && !parts->empty() && (*parts)[0].name == "results");
        if (!parts || parts->empty()) return {};
        auto list = Json::parse((*parts)[0].data);
        EXPECT_EQ(list.size(), 1u);
        return {list[0], *parts};
    }

    bool spool_empty() const { return fs::is_empty(state / "cases"); }

    // How often the site served `path`.
    size_t visits(const std::string& path) {
        size_t n = 0;
        for (const auto& r : site.requests()) n += r.path() == path;
        return n;
    }

    test::NoProxyEnv no_proxy;
    test::LogCapture logs{"mendrel_agent::cases=info,mendrel_agent::engines=warn,mdr_runner::browser=info,mdr_runner::open=debug"};
    const std::string case_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    std::unique_ptr<CaseServer> server;
    test::HttpServer site;
    test::FakeListener listener;
    test::TempFolder state_dir{"case-browser-"};
    fs::path state = state_dir.path;
};

TEST_F(CaseInBrowser, AClaimedCaseRunsInChromiumAndItsUploadedResultLeavesTheSpool) {
    serve_case("app.step('open');\nprint(app.readText('h1'));");
    auto process = start_process(listener);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    EXPECT_EQ(result["case"], case_id);
    EXPECT_EQ(result["attempt"], 2);
    EXPECT_EQ(result["revision"], 7);
    EXPECT_EQ(result["test"], "shop");
    EXPECT_EQ(result["result"], "passed") << result.dump();
    EXPECT_EQ(result["output"], "Shop\n");
    EXPECT_EQ(result["steps"][0]["name"], "open");
    // Every evidence item of the result travels as the file part it names.
    ASSERT_FALSE(result["evidence"].empty());
    ASSERT_EQ(parts.size(), result["evidence"].size() + 1);
    for (size_t i = 0; i < result["evidence"].size(); ++i) {
        EXPECT_EQ(parts[i + 1].name, result["evidence"][i]["part"]);
        EXPECT_EQ(parts[i + 1].content_type, result["evidence"][i]["media_type"]);
        EXPECT_FALSE(parts[i + 1].data.empty());
    }
    EXPECT_EQ(listener.stored(), std::vector<std::string>{result["run_id"].get<std::string>()});
    EXPECT_TRUE(spool_empty());

    // The start report went out with the case alone, marked started, and
    // the case was given to a poll that offered a browser slot.
    bool reported = false;
    for (const auto& poll : listener.exchanges("cases/poll"))
        reported = reported || poll.body == R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" + case_id +
                                                R"(","attempt":2,"started":true}]})";
    EXPECT_TRUE(reported);
    EXPECT_TRUE(browser_engine_snapshot(*process->engines).available);

    // The case's line of its browser names the test and the browser's
    // process, so that the log shows which runs shared a browser.
    bool named = false;
    for (const auto& line : logs.lines())
        named = named || (line.find("browser for the run") != std::string::npos &&
                          line.find("shop") != std::string::npos && line.find(" browser=") != std::string::npos &&
                          line.find(" browser=0") == std::string::npos);
    EXPECT_TRUE(named) << ::testing::PrintToString(logs.lines());
}

TEST_F(CaseInBrowser, ACaseCancelledBeforeItStartsAnswersWithoutRunning) {
    serve_case("app.step('open');\nprint('ran');", CaseServer::Start::cancel);
    auto process = start_process(listener);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    EXPECT_EQ(result["case"], case_id);
    EXPECT_EQ(result["attempt"], 2);
    EXPECT_EQ(result["result"], "error");
    EXPECT_EQ(result["message"], "cancelled before it started");
    EXPECT_TRUE(result["steps"].empty());
    EXPECT_EQ(parts.size(), 1u);
    // The run never opened the start page.
    EXPECT_EQ(visits("/"), 0u);
    EXPECT_EQ(listener.stored().size(), 1u);
    EXPECT_TRUE(spool_empty());
}

TEST_F(CaseInBrowser, ACaseCancelledWhileItRunsStopsAndAnswers) {
    serve_case("app.step('open');\napp.navigate('" + site.url("/running") +
                   "');\nprint('arrived');\napp.step('wait');\napp.waitFor('#never');\nprint('never');",
               CaseServer::Start::go, true);
    auto process = start_process(listener);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    EXPECT_EQ(result["case"], case_id);
    EXPECT_EQ(result["result"], "error") << result.dump();
    EXPECT_EQ(result["message"], "cancelled");
    EXPECT_TRUE(result["output"].is_null() || result["output"].get<std::string>().find("never") == std::string::npos);
    EXPECT_EQ(visits("/running"), 1u);
    EXPECT_EQ(listener.stored().size(), 1u);
    EXPECT_TRUE(spool_empty());
}

// A cancel during the run (the server's answer comes as the page at
// /running opens, so it finds the run navigating or in its wait) stops the
// run at once and still runs its cleanup,
// with the cleanup's own time: the cleanup's print is in the result, its
// step passed, and the run is the cancel's error.
TEST_F(CaseInBrowser, ACaseCancelledDuringAWaitRunsItsCleanup) {
    serve_case("app.cleanup(() => print('cleanup ran'));\napp.step('open');\nprint('body started');\napp.navigate('" +
                   site.url("/running") + "');\napp.wait(25000);\nprint('never');",
               CaseServer::Start::go, true);
    auto process = start_process(listener);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    EXPECT_EQ(result["result"], "error") << result.dump();
    EXPECT_EQ(result["message"], "cancelled");
    EXPECT_EQ(result["output"], "body started\ncleanup ran\n") << result.dump();
    ASSERT_EQ(result["steps"].size(), 2u) << result.dump();
    EXPECT_EQ(result["steps"][0]["name"], "open");
    EXPECT_EQ(result["steps"][0]["result"], "error");
    EXPECT_EQ(result["steps"][0]["error"], "cancelled");
    EXPECT_EQ(result["steps"][1]["name"], "cleanup");
    EXPECT_EQ(result["steps"][1]["result"], "passed") << result.dump();
    // Stopped at once: the wait was not waited out.
    EXPECT_LT(result["duration_ms"].get<uint64_t>(), 20000u);
    EXPECT_TRUE(spool_empty());
}

TEST_F(CaseInBrowser, AResultKeptThroughAnOutageIsUploadedByTheRestartedWorker) {
    serve_case("app.step('open');\nprint(app.readText('h1'));");
    // The results endpoint is down: the post fails and the result stays.
    listener.route("results",
                            test::plain(503, "down for maintenance"));
    std::string run_id;
    {
        auto process = start_process(listener);
        ASSERT_TRUE(wait_line("posting case results: ")) << ::testing::PrintToString(logs.lines());
        auto [result, parts] = posted(listener);
        EXPECT_EQ(result["result"], "passed") << result.dump();
        run_id = result["run_id"].get<std::string>();
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(state / "cases")) entries.push_back(e.path().filename());
        EXPECT_EQ(entries, std::vector<std::string>{run_id});
        EXPECT_TRUE(fs::exists(state / "cases" / run_id / "entry.json"));
    }
    // The process has ended with the result still spooled.
    ASSERT_FALSE(spool_empty());

    // The server is back; a new process resumes the spool and uploads the
    // result before anything else.
    test::FakeListener back;
    auto process = start_process(back);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(back.stored(), std::vector<std::string>{run_id});
    auto [result, parts] = posted(back);
    EXPECT_EQ(result["case"], case_id);
    EXPECT_EQ(result["attempt"], 2);
    EXPECT_EQ(result["output"], "Shop\n");
    EXPECT_EQ(parts.size(), result["evidence"].size() + 1);
    EXPECT_TRUE(spool_empty());
}

// A browser that stops answering fails the case in progress alone: the
// health round trip after it finds no answer, the browser is ended with its
// folders, and the next case runs in a new one.
TEST_F(CaseInBrowser, AStoppedBrowserIsReplacedAndTheNextCasePasses) {
    const std::string second_id = "a3c1e2f4-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
    serve_case("app.step('open');");
    server->then(case_json_of("app.step('open');\nprint(app.readText('h1'));", second_id, 60000), second_id);
    // One case at a time, so the second comes once the first has ended.
    auto process = start_process(listener, 1, true);
    ASSERT_TRUE(process->browser);
    const auto stopped = test::HeldProcess::find(process->browser->process.pid());
    ASSERT_TRUE(stopped);
    const fs::path profile = process->browser->profile_dir;
    const fs::path files = process->browser->files_dir;
    ASSERT_TRUE(stopped->stop());
    process->browser.reset();

    size_t seen = 0;
    ASSERT_TRUE(logs.wait_for_line("case result uploaded", seen, std::chrono::seconds(120)))
        << ::testing::PrintToString(logs.lines());
    ASSERT_TRUE(logs.wait_for_line("case result uploaded", seen, std::chrono::seconds(120)))
        << ::testing::PrintToString(logs.lines());

    auto first = posted(listener, 0).result;
    auto second = posted(listener, 1).result;
    EXPECT_EQ(first["case"], case_id);
    EXPECT_EQ(first["result"], "error") << first.dump();
    EXPECT_EQ(second["case"], second_id);
    EXPECT_EQ(second["result"], "passed") << second.dump();
    EXPECT_EQ(second["output"], "Shop\n");
    // The stopped browser has ended (it was killed), and its folders are
    // gone.
    EXPECT_FALSE(stopped->running());
    EXPECT_TRUE(runner::wait_browser_dirs_removed(std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(files));
}

// The trace of a posted result: its entries, from the part the trace item
// names.
Json trace_entries(const Json& result, const std::vector<test::FormPart>& parts) {
    for (const auto& item : result["evidence"]) {
        if (item["kind"] != "trace") continue;
        for (const auto& part : parts)
            if (part.name == item["part"].get<std::string>()) return Json::parse(part.data)["entries"];
    }
    return Json::array();
}

// A page whose click handler leaves a task that never yields, in a case
// with a cleanup that clicks another button of it: the main phase's click
// finds the page silent for its whole action wait, and the cleanup's click
// fails at once with the same message (not "no element matches", nor the
// cleanup's own timeout), so the case's result comes back with both.
TEST_F(CaseInBrowser, APageThatNeverYieldsFailsTheCaseAndItsCleanupAtOnce) {
    site.route("/hung", test::html("<button onclick=\"setTimeout(() => { for(;;){} }, 0)\">Hang</button>"
                                   "<button>Go</button>"));
    serve_case("app.cleanup(() => {\n  app.step('undo');\n  app.click({ role: 'button', name: 'Go' });\n});\n"
               "app.step('a');\napp.navigate('" +
               site.url("/hung") +
               "');\napp.click({ role: 'button', name: 'Hang' });\napp.click({ role: 'button', name: 'Go' });\n");
    auto process = start_process(listener);
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    const std::string silent =
        "click: { role: \"button\", name: \"Go\" }: the page did not answer within the action wait";
    EXPECT_EQ(result["result"], "failed") << result.dump();
    EXPECT_EQ(result["message"], silent);
    ASSERT_EQ(result["steps"].size(), 2u) << result["steps"].dump();
    EXPECT_EQ(result["steps"][0]["error"], silent);
    EXPECT_EQ(result["steps"][1]["name"], "cleanup: undo");
    EXPECT_EQ(result["steps"][1]["result"], "failed");
    EXPECT_EQ(result["steps"][1]["error"], silent);
}

// The browser stops (SIGSTOP) before a case's 50 s wait: the run's watcher
// finds it silent while the wait is under way, so the wait ends with the
// browser's end (its trace entry says so: a wait that had run out would read
// as its own failure), the case errs naming the browser, and the engine
// retires the browser the run found.
TEST_F(CaseInBrowser, ABrowserStoppedUnderACaseIsFoundWhileTheCaseWaits) {
    test::HeldProcesses browser;
    site.route("/stop", [&](const test::HttpRequest&) {
        browser.stop_all();
        return test::html("stopped");
    });
    // The script's own request stops it: the wait after it is under way on
    // a stopped browser.
    serve_case("app.step('a');\napp.request('GET', '" + site.url("/stop") +
               "');\napp.waitFor({ text: 'never' }, { timeout: 50000 });\n");
    auto process = start_process(listener, 1, true);
    ASSERT_TRUE(process->browser);
    ASSERT_TRUE(browser.hold(process->browser->process.pid()));
    process->browser.reset();
    ASSERT_TRUE(wait_line("case result uploaded")) << ::testing::PrintToString(logs.lines());

    auto [result, parts] = posted(listener);
    const std::string lost = "browser: the browser is not answering";
    EXPECT_EQ(result["result"], "error") << result.dump();
    EXPECT_EQ(result["message"], lost);
    // The wait under way when the browser was found ended with the
    // browser's end, not its own.
    const Json entries = trace_entries(result, parts);
    ASSERT_FALSE(entries.empty()) << result.dump();
    EXPECT_EQ(entries.back()["op"], "waitFor") << entries.dump();
    EXPECT_EQ(entries.back()["error"], lost) << entries.dump();
    EXPECT_TRUE(wait_line("the browser is not answering (found by a run on it)"))
        << ::testing::PrintToString(logs.lines());
    // Whatever the engine made of it, the stopped browser does not outlive
    // the test.
    browser.kill_running();
}

}  // namespace
}  // namespace mendrel::agent
