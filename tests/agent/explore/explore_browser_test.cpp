// Exploration sessions and trial runs in a real Chromium, on pages the test
// serves: a session opened, driven, observed and closed with its secrets
// masked in every text of its answers and the guard's hint after blocked
// hosts; a crashed page; trial runs with delivered, withheld and no
// secrets, their evidence trimmed and renumbered and no secret left in any
// of it.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include <filesystem>

#include "agent/run_engines/engines.hpp"
#include "agent/explore/explore_handler.hpp"
#include "agent/explore/explore_trial.hpp"
#include "agent/api/reports.hpp"
#include "agent/live/live_relay.hpp"
#include "core/channel.hpp"
#include "agent/support/browser_engine.hpp"
#include "core/base64.hpp"
#include "core/handler_watch.hpp"
#include "core/json.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/masking.hpp"
#include "support/env_guard.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/json_bounds.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "support/runtime.hpp"
#include "agent/support/unheld_session.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using runner::ExploreAnswer;
using runner::RunOutcome;

// The tests look for this value with a plain substring search. It has only letters and digits, so
// neither an address nor JSON escapes it, and a leaked copy reads exactly like this.
const std::string kSecret = "s3cretv4lue";

// Both spellings of each variable are covered, since programs differ in which one they read. A
// proxy setting from the developer's machine would otherwise come between the browser and the
// local test site.
struct NoProxyEnv {
    test::EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                          {"http_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                          {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

// gtest builds a new fixture for each test, so each has its own browser, runtime and site. That is
// why the context counts in the tests can be exact numbers, with no sessions left over from
// another test.
class ExploreBrowser : public ::testing::Test {
protected:
    ExploreBrowser() {
        EnginesSettings s;
        s.launch.chromium = test::chromium_path();
        // Chromium refuses to start as root with its sandbox on, which is how tests often run in a
        // container.
        s.launch.no_sandbox = true;
        s.launch.chromium_args = {"--disable-gpu", "--log-level=3"};
        engines = Engines::create(std::move(s));
        browser = rt.run(engines->browser().start());
        // The page carries the secret in its title and its text, so both have to be masked in an
        // answer. Its script comes from a host under .test, a reserved name that is not the site's
        // own, which gives the host guard something to block on the first load.
        site.route("/shop", test::html("<html><head><title>Shop " + kSecret +
                                       "</title></head><body><h1>Shop</h1><p>code " + kSecret +
                                       "</p><a id=\"go\" href=\"/next\">next</a>"
                                       "<script src=\"http://blocked.example.test/x.js\"></script></body></html>"));
        site.route("/next", test::html("<html><head><title>Next</title></head><body><p>second</p></body></html>"));
        // The change listener writes the typed value to the console and the form posts the field,
        // so a password filled in here can reach the console and network evidence as well as the
        // page itself.
        site.route("/form", test::html(
                                "<html><head><title>Login</title></head><body><form action=\"/login\" method=\"post\">"
                                "<input id=\"pw\" name=\"pw\" type=\"password\"><button id=\"send\">Send</button>"
                                "</form><script>document.getElementById('pw').addEventListener('change', "
                                "e => console.log('typed ' + e.target.value));</script></body></html>"));
        site.route("/login", test::html("<html><head><title>Welcome</title></head><body>in</body></html>"));
    }
    ~ExploreBrowser() override {
        // The browser goes on the runtime that drives its connection.
        auto release = [](std::shared_ptr<Engines> engines,
                          std::shared_ptr<runner::BrowserProcess> browser) -> asio::awaitable<void> {
            // The fixture's reference to the browser goes first, then the engine is asked to
            // release. Both pointers come in as parameters, so they live in the coroutine's frame;
            // run() blocks until it is done, and the moved-from members are null afterwards.
            browser.reset();
            co_await engines->browser().release();
        };
        rt.run(release(std::move(engines), std::move(browser)));
    }

    // Wraps the fixture's own browser, so what a test opens through it shows up in
    // browser_contexts() and goes through the same connection.
    runner::RunEngine engine() const { return runner::RunEngine::browser(*browser); }

    // The browser's contexts other than its default one.
    size_t browser_contexts() {
        // The protocol lists the contexts that were created on request and leaves out the default
        // one, so a browser with no session gives 0. A failed command also gives 0, but it has
        // marked the test as failed by then.
        auto r = rt.run(browser->connection->send(runner::Cdp::target_get_browser_contexts, Json::object()));
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value()["browserContextIds"].size() : 0;
    }

    // Opens a session and waits for its first answer, which is copied to `first` if the caller
    // wants it. On failure the error text becomes a test failure and the result is null, so
    // callers assert on the slot before they use it.
    std::shared_ptr<runner::ExploreSessionSlot> open(documents::OpenOptions options, ExploreAnswer* first = nullptr) {
        auto opened = rt.run(runner::open_explore_page(engine(), std::move(options), nullptr));
        // The result is a variant: index 0 is the opened session with its first answer, index 1 is
        // the error text.
        if (opened.index() != 0) {
            ADD_FAILURE() << std::get<1>(opened);
            return nullptr;
        }
        auto& got = std::get<0>(opened);
        if (first) *first = got.answer;
        return got.slot;
    }

    // Runs one request on the session and blocks until it is answered. An empty script is an
    // observation: the page is described and nothing is done to it.
    ExploreAnswer serve(runner::ExploreSession& s, std::string script, bool screenshot = false) {
        return rt.run(runner::serve_explore_request(s, std::move(script), screenshot));
    }

    // Declared first, so the proxy variables are already cleared when the constructor's body
    // starts the browser, and they come back only after the other members are gone.
    NoProxyEnv no_proxy;
    test::Runtime rt;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<runner::BrowserProcess> browser;
    test::HttpServer site;
};

TEST_F(ExploreBrowser, ASessionIsOpenedDrivenObservedAndClosed) {
    documents::OpenOptions o;
    // The secret goes into the address itself and is also declared under the name `token`. That
    // name is what appears in its place, as in `<secret:token>`.
    o.start_url = site.url("/shop?token=" + kSecret);
    o.secret_values = {{"token", kSecret}};
    ExploreAnswer first;
    auto slot = open(o, &first);
    ASSERT_TRUE(slot);
    runner::ExploreSession& s = mendrel::test::unheld(*slot);

    // Every text of the answer is masked; the first navigation met the guard.
    EXPECT_EQ(first.result, RunOutcome::Passed) << first.message.value_or(MaskedText());
    EXPECT_EQ(first.url, site.url("/shop?token=<secret:token>"));
    EXPECT_EQ(first.title, "Shop <secret:token>");
    EXPECT_EQ(first.snapshot.find(kSecret), std::string::npos) << first.snapshot;
    EXPECT_NE(first.snapshot.find("code <secret:token>"), std::string::npos) << first.snapshot;
    // The whole output is compared, so the blocked host's line and the hint are all there is. The
    // page prints nothing of its own.
    EXPECT_EQ(first.output, std::string("host guard blocked requests to: blocked.example.test\n") +
                                runner::kExploreHostHint);
    EXPECT_EQ(first.screenshot, std::nullopt);
    EXPECT_EQ(first.app, std::nullopt);
    // The fields above were checked one by one. Searching the serialized answer also covers fields
    // that have no check of their own.
    const Json value = ExploreAnswer(first).to_value();
    EXPECT_EQ(value.dump().find(kSecret), std::string::npos);

    // A script that moves on, with a picture.
    ExploreAnswer moved = serve(s, "app.click('#go');\napp.waitFor({ url: '/next' });", true);
    EXPECT_EQ(moved.result, RunOutcome::Passed) << moved.message.value_or(MaskedText());
    EXPECT_EQ(moved.url, site.url("/next"));
    EXPECT_EQ(moved.title, "Next");
    EXPECT_EQ(moved.output, std::nullopt);
    ASSERT_TRUE(moved.screenshot);
    EXPECT_TRUE(moved.screenshot->starts_with("iVBORw0KGgo")) << moved.screenshot->substr(0, 16);
    EXPECT_NE(moved.snapshot.find("second"), std::string::npos) << moved.snapshot;

    // A long output is masked off the runtime's threads.
    clear_held_reports_for_testing();
    // The printed text is 11 bytes of secret, a space and 40000 letters, long enough to count as
    // long masking work. The secret stands at the front so that its mark can be checked there.
    ExploreAnswer printed = serve(s, "print('" + kSecret + " ' + 'x'.repeat(40000));");
    ASSERT_TRUE(printed.output);
    EXPECT_TRUE(printed.output->starts_with("<secret:token> xxx")) << printed.output->substr(0, 40);
    const auto on_runtime = held_work_on_runtime_for_testing();
    EXPECT_EQ(std::count(on_runtime.begin(), on_runtime.end(), std::string(kLongMaskingWork)), 0);

    // An observation leaves the page where it is; a failure names its line.
    ExploreAnswer seen = serve(s, "");
    EXPECT_EQ(seen.result, RunOutcome::Passed);
    EXPECT_EQ(seen.url, site.url("/next"));
    ExploreAnswer failed = serve(s, "app.step('check');\napp.assert(false, 'no ' + '" + kSecret + "');");
    EXPECT_EQ(failed.result, RunOutcome::Failed);
    EXPECT_EQ(failed.message, "no <secret:token>");
    EXPECT_EQ(failed.line, 2u);
    EXPECT_EQ(s.outcome, 1);
    // A script that does not parse is an error, not a failure, and its message says that it came
    // from the check. The page stays at /next and the session remains usable.
    ExploreAnswer unchecked = serve(s, "app.click(");
    EXPECT_EQ(unchecked.result, RunOutcome::Error);
    ASSERT_TRUE(unchecked.message);
    EXPECT_TRUE(unchecked.message->starts_with("script check: ")) << *unchecked.message;
    EXPECT_EQ(unchecked.url, site.url("/next"));
    EXPECT_FALSE(runner::run_target_gone(s));

    // The close disposes of the context and removes the session's folder.
    ASSERT_TRUE(s.surface.context && s.surface.context->files);
    // The path is copied out before the close, because it is still needed afterwards to see that
    // the folder has gone from the disk.
    const fs::path folder = s.surface.context->files->dir;
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(browser_contexts(), 1u);
    rt.run(s.close());
    EXPECT_EQ(browser_contexts(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(runner::run_target_gone(s));
}

TEST_F(ExploreBrowser, ACrashedPageIsTheSessionsEnd) {
    documents::OpenOptions o;
    o.start_url = site.url("/next");
    auto slot = open(o);
    ASSERT_TRUE(slot);
    runner::ExploreSession& s = mendrel::test::unheld(*slot);
    auto page = s.surface.context->current_page();
    ASSERT_TRUE(page);
    // The renderer goes (the command itself is never answered); the next
    // request finds the page crashed.
    browser->connection->send_no_reply(page->session_id, runner::Cdp::page_crash, Json::object());
    ExploreAnswer after = serve(s, "app.click('p');");
    // Any result but Passed will do, since the click may end as a failure or as an error when the
    // page is gone. What has to hold is the next check, that the session's target is reported
    // gone.
    EXPECT_NE(after.result, RunOutcome::Passed);
    EXPECT_TRUE(runner::run_target_gone(s));
    // Closing has to work on a crashed page too: the context belongs to the browser, which is
    // still running, and would stay there if the close gave up.
    rt.run(s.close());
    EXPECT_EQ(browser_contexts(), 0u);
}

// A browser that stops while a session's script waits on it ends that
// script with the browser named, as any run on it: the session's runs are
// watched for silence too, rather than left to wait out their budget.
TEST_F(ExploreBrowser, ABrowserStoppedDuringASessionsScriptEndsItWithTheBrowserNamed) {
    // The process is looked up before the session starts, so the route's handler has it ready when
    // the request comes in.
    const auto held = test::HeldProcess::find(browser->process.pid());
    ASSERT_TRUE(held);
    std::atomic<bool> stopped{false};
    site.route("/stop", [&](const test::HttpRequest&) {
        // The exchange lets the first request alone stop the browser, should the page ask for
        // /stop more than once. The flag also tells the test later that the stop really took
        // place.
        if (!stopped.exchange(true)) held->stop();
        return test::plain(200, "ok");
    });
    site.route("/busy", test::html("<html><body><button id=\"b\" onclick=\"fetch('/stop')\">Stop</button>"
                                   "</body></html>"));
    documents::OpenOptions o;
    o.start_url = site.url("/busy");
    auto slot = open(o);
    ASSERT_TRUE(slot);
    runner::ExploreSession& s = mendrel::test::unheld(*slot);
    // The click makes the page fetch /stop, whose handler stops the browser while the script is
    // already waiting. The text 'Never' is nowhere on the page, so without the watch for silence
    // the wait would run its full 25 seconds and end with a message about the text.
    ExploreAnswer after = serve(s, "app.click('#b');\napp.waitFor({ text: 'Never' }, { timeout: 25000 });");
    // The browser goes on before the first assertion that could leave the test early. The close
    // below and the fixture's destructor both need a browser that answers.
    held->signal(SIGCONT);
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(after.result, RunOutcome::Error);
    EXPECT_EQ(after.message, "browser: the browser is not answering");
    // This is read after the browser was let go on, so the mark has to outlast the silence that
    // set it.
    EXPECT_TRUE(browser->life->not_answering());
    // Nothing more of the answer was asked of the silent browser.
    EXPECT_EQ(after.snapshot, runner::kExploreNoSnapshot);
    rt.run(s.close());
}

// The exploration `do` meeting a page that stops answering: a click whose
// own handler never yields, and the page's renderer stopped (SIGSTOP) in
// the click's handler, which waits on the site's /stop. The `do` ends
// within the click's wait and the answer's bound, names what stopped, and
// the next `do` on the page fails at once with the page's mark.
TEST_F(ExploreBrowser, ADoMeetingAPageThatStopsAnsweringEndsWithinItsBoundNamingWhatStopped) {
    // `button` is the id of the element to click, so "hang" becomes the script
    // `app.click('#hang');`. `why` is the text that the message of the failed click has to contain
    // and the message of the next call has to end with.
    struct Case {
        const char* name;
        const char* button;
        std::string why;
    };
    const Case cases[] = {
        {"a handler that never yields", "hang", ""},
        {"a stopped renderer", "stop", " (its renderer is stopped)"},
    };
    // Declared before the route because the handler refers to it. Both cases share it, and each
    // one ends by killing what was held.
    test::HeldProcesses stopped;
    site.route("/stop", [&](const test::HttpRequest&) {
        // Chromium starts each renderer as a child process with --type=renderer on its command
        // line. Only those are stopped; the browser process itself keeps answering, which sets
        // this case apart from a silent browser.
        for (pid_t pid : test::process_descendants(browser->process.pid()))
            stopped.hold_and_stop(pid, "--type=renderer");
        return test::plain(200, "ok");
    });
    // The request of the second button is synchronous, so the page's main thread is still inside
    // the click's handler when the site stops the renderer. An asynchronous one would let the
    // handler return, and the click could succeed.
    site.route("/hung", test::html("<html><body><h1>Up</h1><button id=\"hang\" onclick=\"for(;;){}\">Hang</button>"
                                   "<button id=\"stop\" onclick=\"const x = new XMLHttpRequest(); "
                                   "x.open('GET', '/stop', false); x.send();\">Stop</button></body></html>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        documents::OpenOptions o;
        o.start_url = site.url("/hung");
        auto slot = open(o);
        ASSERT_TRUE(slot);
        runner::ExploreSession& s = mendrel::test::unheld(*slot);
        const auto started = std::chrono::steady_clock::now();
        ExploreAnswer after = serve(s, std::string("app.click('#") + c.button + "');");
        const auto took = std::chrono::steady_clock::now() - started;
        // The click's own wait (10 s) with its question, and the answer
        // asks the page nothing more: well inside the script's 30 s.
        const auto bound = std::chrono::seconds(10 + 5);
        EXPECT_LE(took, bound);
        std::printf("[ figure ] exploration do, %s: answered after %.1f s (bound %lld s)\n", c.name,
                    std::chrono::duration<double>(took).count(), static_cast<long long>(bound.count()));
        EXPECT_EQ(after.result, RunOutcome::Failed);
        ASSERT_TRUE(after.message);
        EXPECT_TRUE(after.message->str().find(c.why) != std::string::npos) << after.message->str();
        EXPECT_EQ(after.snapshot, runner::kExploreNoSnapshot);
        // Known to the next call at once.
        const auto next_started = std::chrono::steady_clock::now();
        ExploreAnswer next = serve(s, "app.readText({ css: 'h1' });");
        // Three seconds is far below the click's ten, so a call that waited on the page all over
        // again would not pass. The answer has to come from what the first call found out.
        EXPECT_LT(std::chrono::steady_clock::now() - next_started, std::chrono::seconds(3));
        ASSERT_TRUE(next.message);
        EXPECT_TRUE(next.message->str().starts_with("readText: ")) << next.message->str();
        EXPECT_TRUE(next.message->str().ends_with(c.why)) << next.message->str();
        rt.run(s.close());
        // A stopped renderer does not end by itself. Killing it here keeps it from staying behind
        // after its case.
        stopped.kill_running();
    }
}

// A trial's request body with a test of the login form.
Json trial_body(const std::string& start_url, const std::string& script, Json extra = Json::object()) {
    Json test = {{"name", "login"},
                 {"timeout", "60s"},
                 {"browser", {{"startUrl", start_url}}},
                 {"secrets", {{"DB", "db-password@v3"}}},
                 {"evidence", "always"},
                 {"script", script},
                 {"script_hash", "h"}};
    Json body = std::move(extra);
    body["test"] = std::move(test);
    return body;
}

// Every text of the answer, with the evidence's bytes decoded.
std::string answer_texts(const Json& answer) {
    std::string all = answer.dump();
    for (const auto& e : answer["evidence"]) all += decode_base64(e["data"].get<std::string>()).bytes;
    return all;
}

TEST_F(ExploreBrowser, ATrialWithItsDeliveredSecretKeepsItOutOfEveryEvidence) {
    const std::string script =
        "app.step('one');\n"
        "app.step('two');\n"
        "app.fill('#pw', app.secret('DB'));\n"
        "print('typed the password');\n"
        "app.step('three');\n"
        "app.click('#send');\n"
        "app.waitFor({ url: '/login' });\n";
    TrialServices services{engines, nullptr, false};
    test::LogCapture logs;
    Json answer = rt.run(run_trial(services, Uuid::v4(),
                                   trial_body(site.url("/form"), script, {{"secrets", {{"db-password", kSecret}}}})));
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["result"], "passed") << answer["message"];
    EXPECT_EQ(answer["output"], "typed the password\n");
    EXPECT_EQ(answer_texts(answer).find(kSecret), std::string::npos);

    // The last screenshot only; every document kept; the steps follow.
    std::vector<std::string> kinds;
    for (const auto& e : answer["evidence"]) kinds.push_back(e["kind"]);
    // Three steps leave three snapshots but one screenshot, and the lists below show that it
    // belongs to the last step.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "screenshot"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "snapshot"), 3);
    for (const char* kind : {"console", "network", "trace"})
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kind), 1) << kind;
    // The steps keep their own items, renumbered; the trace's frames point
    // at frames or say they were dropped.
    ASSERT_EQ(answer["steps"].size(), 3u);
    // Each step refers to its evidence by position in the answer's list, so the positions are
    // turned into kinds to compare them. If, say, items 0 and 2 of a list are dropped, item 1
    // becomes 0 and item 3 becomes 1; a step that kept its old number would point at another kind
    // or past the end.
    std::vector<std::vector<std::string>> step_kinds;
    for (const auto& step : answer["steps"]) {
        step_kinds.emplace_back();
        for (const auto& i : step["evidence"]) {
            ASSERT_LT(i.get<size_t>(), kinds.size());
            step_kinds.back().push_back(kinds[i.get<size_t>()]);
        }
    }
    EXPECT_EQ(step_kinds, (std::vector<std::vector<std::string>>{{"snapshot"}, {"snapshot"}, {"screenshot", "snapshot"}}));
    for (const auto& e : answer["evidence"]) {
        if (e["kind"] != "trace") continue;
        const Json trace = Json::parse(decode_base64(e["data"].get<std::string>()).bytes);
        for (const auto& entry : trace["entries"]) {
            if (!entry.contains("frame")) continue;
            if (entry["frame"].is_string()) {
                EXPECT_EQ(entry["frame"], "dropped");
            } else {
                // The range is checked before the number is used as an index, so a bad reference
                // fails the test instead of reading outside the list.
                ASSERT_LT(entry["frame"].get<size_t>(), kinds.size());
                EXPECT_EQ(kinds[entry["frame"].get<size_t>()], "frame");
            }
        }
    }
    for (const auto& e : answer["evidence"])
        if (e["kind"] == "snapshot") {
            ASSERT_TRUE(e.contains("text"));
            EXPECT_TRUE(e["text"].get<std::string>().starts_with("page: ")) << e["text"];
        }
    // One single line has to carry all three texts. The same words spread over several lines do
    // not count.
    bool logged = false;
    for (const auto& line : logs.lines())
        logged = logged || (line.find("trial run finished") != std::string::npos &&
                            line.find("test=\"login\"") != std::string::npos &&
                            line.find("result=Passed") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(ExploreBrowser, ATrialWithoutItsSecretSaysWhy) {
    const std::string script = "app.fill('#pw', app.secret('DB'));";
    TrialServices services{engines, nullptr, false};
    struct Case {
        Json extra;
        std::string message;
    };
    // The first case gives a reason for withholding, and the message repeats it after the script's
    // own name for the secret. The second gives nothing and gets the general explanation. In the
    // third, the secrets are a list and the reason is a number; neither is used, so the message is
    // the same as in the second.
    const Case cases[] = {
        {{{"secrets_withheld", {{"db-password", "its grant does not allow unreviewed tests"}}}},
         "secret: DB has no value here: its grant does not allow unreviewed tests"},
        {Json::object(),
         "secret: DB has no value here: trial runs and exploration get no secrets unless allowInUnreviewed = true; run the "
         "test locally with --secrets, or with a monitor"},
        // A map of the wrong shape counts as none.
        {{{"secrets", Json::array({"db-password"})}, {"secrets_withheld", {{"db-password", 7}}}},
         "secret: DB has no value here: trial runs and exploration get no secrets unless allowInUnreviewed = true; run the "
         "test locally with --secrets, or with a monitor"},
    };
    for (const auto& c : cases) {
        Json answer = rt.run(run_trial(services, Uuid::v4(), trial_body(site.url("/form"), script, c.extra)));
        // The trial did run: a missing secret is the result "error" inside a normal answer. An
        // answer with a top-level "error" is for requests that cannot run.
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["result"], "error") << answer.dump();
        EXPECT_EQ(answer["message"], c.message);
    }
}

TEST_F(ExploreBrowser, ATrialThatCannotRunAnswersAnError) {
    TrialServices services{engines, nullptr, false};
    auto run = [&](Json body) { return rt.run(run_trial(services, Uuid::v4(), std::move(body))); };
    // A body that is not an object is treated like one without a test. A test that is present but
    // null is different: it gets as far as being parsed, and the parser's message comes back.
    EXPECT_EQ(run(Json::array()), (Json{{"error", "the request has no test"}}));
    EXPECT_EQ(run(Json{{"secrets", Json::object()}}), (Json{{"error", "the request has no test"}}));
    EXPECT_EQ(run(Json{{"test", nullptr}}),
              (Json{{"error", "invalid test: invalid type: null, expected struct MendrelAgentTest"}}));
    Json both = trial_body(site.url("/"), "");
    both["test"]["desktop"] = {{"app", "calc"}};
    EXPECT_EQ(run(both), (Json{{"error", "invalid test: a test has either browser or desktop"}}));
    Json desktop = trial_body(site.url("/"), "");
    // The browser part has to go first, or the body would be refused for having both, as above,
    // and the check of what this runner allows would not be reached.
    desktop["test"].erase("browser");
    desktop["test"]["desktop"] = {{"app", "calc"}};
    EXPECT_EQ(run(desktop),
              (Json{{"error",
                     "this runner explores with its browser only: desktop exploration needs explore_desktop = true, "
                     "which makes its desktop untrusted (docs/tests.md §4.2)"}}));
}

TEST_F(ExploreBrowser, TheHandlerServesASessionToItsEnd) {
    // The tests take each answer straight from explore_request_answer, so nothing has to listen at
    // the service's address.
    auto service = ExploreService::create(build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt),
                                          "token", engines, 2, false, std::nullopt, nullptr);
    const Uuid id = Uuid::v4();
    // Each call is a new request under the same session id, which is how the operations of one
    // session find each other.
    auto answer = [&](std::string op, Json body) {
        ExploreRequest r{Uuid::v4(), id, std::move(op), std::move(body)};
        return rt.run(explore_request_answer(service, r));
    };
    Json first = answer("open", {{"start_url", site.url("/next")}});
    EXPECT_EQ(first["result"], "passed") << first.dump();
    EXPECT_TRUE(first["screenshot"].is_null());
    EXPECT_FALSE(first.contains("app"));

    // Only the value true asks for a picture.
    Json pictured = answer("do", {{"script", "print('x');"}, {"screenshot", true}});
    EXPECT_EQ(pictured["output"], "x\n");
    ASSERT_TRUE(pictured["screenshot"].is_string()) << pictured.dump();
    // The string "true", the number 1 and a body that is not an object all count as no wish for a
    // picture. None of them has a script either, so each is an observation with no output.
    for (Json body : {Json{{"screenshot", "true"}}, Json{{"screenshot", 1}}, Json::array({true})}) {
        Json plain = answer("do", body);
        EXPECT_TRUE(plain["screenshot"].is_null()) << body.dump();
        EXPECT_TRUE(plain["output"].is_null()) << body.dump();
        EXPECT_EQ(plain["url"], site.url("/next"));
    }

    // An open under a held id ends the session it replaces.
    EXPECT_EQ(browser_contexts(), 1u);
    Json again = answer("open", {{"start_url", site.url("/next")}});
    EXPECT_EQ(again["result"], "passed");
    EXPECT_EQ(browser_contexts(), 1u);

    // A crash after a request: the crash text, and the session is ended
    // (context disposed, folder removed) and no longer held.
    std::shared_ptr<runner::ExploreSessionSlot> slot = service->find_session(id);
    ASSERT_TRUE(slot);
    auto page = mendrel::test::unheld(*slot).surface.context->current_page();
    const fs::path folder = mendrel::test::unheld(*slot).surface.context->files->dir;
    browser->connection->send_no_reply(page->session_id, runner::Cdp::page_crash, Json::object());
    EXPECT_EQ(answer("do", {{"script", "app.click('p');"}}),
              (Json{{"error", "the page crashed, the browser stopped or the app's worker ended; open a new session"}}));
    EXPECT_TRUE(service->with_state().empty());
    EXPECT_TRUE(mendrel::test::unheld(*slot).closed);
    EXPECT_EQ(browser_contexts(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(answer("observe", Json()),
              (Json{{"error", "this runner does not hold the session (it restarted, or the session expired)"}}));
    // Closing a session that is no longer held is no error, unlike observing it: a client can send
    // the close without knowing whether the session has already ended.
    EXPECT_EQ(answer("close", Json()), Json::object());
}

TEST_F(ExploreBrowser, TheStartAddressIsMaskedAndCutInTheOpenedLineAndTheLiveLabel) {
    mendrel::test::LogCapture logs("info");
    Channel<runner::LiveFrame> frames;
    // The channel is captured by copy, and the copies share one queue, so what the relay posts can
    // be received by the test. Answering Watching tells the relay that the viewer is still there.
    runner::LivePost post = [frames](Uuid, runner::LiveFrame frame) -> asio::awaitable<runner::LivePostOutcome> {
        frames.send(std::move(frame));
        co_return runner::LivePostOutcome::Watching;
    };
    auto relay = LiveRelay::with_post(true, post, engines, rt.executor());
    auto service = ExploreService::create(build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt),
                                          "token", engines, 2, false, std::nullopt, relay);
    const Uuid id = Uuid::v4();
    LiveWatch watch;
    watch.view = Uuid::v4();
    watch.session = id;
    // The watch is in place before the session opens, so the viewer is already known when the
    // session starts.
    relay->apply_watch({watch});

    // The fragment is never sent: the page loads however long it is.
    const std::string start = site.url("/next?k=" + kSecret + "#" + std::string(200000, 'a'));
    ExploreRequest r{Uuid::v4(), id, "open", {{"start_url", start}, {"secret_values", {{"k", kSecret}}}}};
    Json first = rt.run(explore_request_answer(service, r));
    EXPECT_EQ(first["result"], "passed") << first.dump().substr(0, 400);

    size_t seen = 0;
    ASSERT_TRUE(logs.wait_for_line("exploration session opened", seen));
    // The wait leaves `seen` just past the line it matched, so the match itself is at `seen - 1`.
    const std::string line = logs.lines()[seen - 1];
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line.substr(0, 300);
    EXPECT_NE(line.find("<secret:k>"), std::string::npos) << line.substr(0, 300);
    EXPECT_LT(line.size(), 2400u);

    std::optional<runner::LiveFrame> got;
    // Frames without a state are skipped. The 60 seconds count anew for each frame, so the test
    // gives up when nothing arrives and not because many frames came first.
    while (!got) {
        auto f = frames.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        ASSERT_TRUE(f) << "no live frame";
        if (f->state) got = std::move(f);
    }
    const std::string body = to_json(*got);
    EXPECT_EQ(body.find(kSecret), std::string::npos) << body.substr(0, 400);
    EXPECT_TRUE(got->state->test.starts_with(site.url("/next?k=<secret:k>#aaa"))) << got->state->test.substr(0, 100);
    EXPECT_LE(got->state->test.size(), 1024u);
    EXPECT_LT(body.size(), 8000u);
    EXPECT_EQ(rt.run(explore_request_answer(service, ExploreRequest{Uuid::v4(), id, "close", Json()})), Json::object());
}

// Every piece of 6 bytes of a value: a secret cut in two leaves pieces.
std::set<std::string> pieces_of(const std::string& value) {
    std::set<std::string> out;
    for (size_t at = 0; at + 6 <= value.size(); ++at) out.insert(value.substr(at, 6));
    return out;
}

using mendrel::test::strings_over;

TEST_F(ExploreBrowser, NoPieceOfASessionsSecretLeavesInAnyPostOrLogLine) {
    // Where a user can put a secret: the start address, step names, printed
    // text, a page's title and address, a cookie, a request's header, a
    // download's file name, a thrown message.
    const std::string secret = "Zq6hX3xV7gB2xS4y";
    // For the address `?k=VALUE` the title takes the whole query, and slice(3) drops `?k=` so that
    // the cookie holds the bare value.
    site.route("/walk", test::html("<html><head><title>walk</title></head><body><p id=\"t\">walk</p>"
                                   "<script>document.title = 'key ' + location.search;"
                                   "document.cookie = 'c=' + location.search.slice(3) + '; path=/';</script>"
                                   "</body></html>"));
    site.route("/hdr", [secret](const test::HttpRequest&) {
        return test::plain(200, "echo " + secret, {{"X-Echo", secret}, {"Set-Cookie", "k=" + secret + "; Path=/"}});
    });

    // At the trace level even the most detailed log lines are captured and searched.
    mendrel::test::LogCapture logs("trace");
    Channel<std::string> posted;
    runner::LivePost post = [posted](Uuid, runner::LiveFrame frame) -> asio::awaitable<runner::LivePostOutcome> {
        posted.send(to_json(frame));
        co_return runner::LivePostOutcome::Watching;
    };
    auto relay = LiveRelay::with_post(true, post, engines, rt.executor());
    auto service = ExploreService::create(build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt),
                                          "token", engines, 2, false, std::nullopt, relay);
    const Uuid id = Uuid::v4();
    LiveWatch watch;
    watch.view = Uuid::v4();
    watch.session = id;
    relay->apply_watch({watch});

    std::vector<std::string> answers;
    // Keeps each answer as the text of the body that would be posted, request id included, so the
    // search below covers what leaves the runner. The caller gets the plain value for its own
    // checks.
    auto ask = [&](std::string op, Json body) {
        const Uuid request = Uuid::v4();
        MaskedAnswer answer =
            rt.run(explore_request_answer(service, ExploreRequest{request, id, std::move(op), std::move(body)}));
        answers.push_back(to_json(ExploreAnswerBody{request, answer}));
        return answer.value();
    };
    Json opened = ask("open", {{"start_url", site.url("/walk?k=" + secret + "#" + std::string(5000, 'f'))},
                               {"secret_values", {{"k", secret}}}});
    EXPECT_EQ(opened["result"], "passed") << opened.dump().substr(0, 300);
    // The last step's name is 8 bytes, `at walk `, and then 200 copies of the 16-byte secret. If
    // it were cut at 1024 bytes before masking, 63 whole copies and half of another would remain,
    // and that half would no longer match the secret. This is why masking has to come before the
    // cut.
    const std::string script = "app.step('pay with " + secret + "');\n"
                               "print('the key is " + secret + "');\n"
                               "const r = app.request('GET', '/hdr', { headers: { 'x-key': '" + secret + "' } });\n"
                               "app.step('answer ' + r.text + ' ' + JSON.stringify(r.headers));\n"
                               "for (const c of app.cookies()) print('cookie ' + c.name + '=' + c.value);\n"
                               "app.navigate('/walk?k=" + secret + "&n=2');\n"
                               "app.step('at ' + app.readText('#t') + ' ' + '" + secret + "'.repeat(200));\n"
                               "throw new Error('thrown " + secret + "');\n";
    Json done = ask("do", {{"script", script}, {"screenshot", true}});
    EXPECT_EQ(done["result"], "error") << done.dump().substr(0, 300);
    EXPECT_NE(done["message"].dump().find("thrown <secret:k>"), std::string::npos) << done["message"];
    ask("observe", Json());
    ask("close", Json());

    // The live view's last frames come after the close ended the run.
    std::vector<std::string> frames;
    bool ended = false;
    while (!ended) {
        auto f = posted.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        ASSERT_TRUE(f) << "the live view posted no end";
        ended = f->find("\"ended\":") != std::string::npos;
        frames.push_back(std::move(*f));
    }
    while (auto f = posted.try_receive()) frames.push_back(std::move(*f));
    // The log is read after the live view's end has arrived, so the lines written during the close
    // are searched too.
    const std::vector<std::string> lines = logs.lines();
    ASSERT_FALSE(lines.empty());

    const auto pieces = pieces_of(secret);
    auto walk = [&](const char* what, const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            for (const auto& piece : pieces)
                EXPECT_EQ(text.find(piece), std::string::npos) << what << " holds " << piece << ": " << text.substr(0, 300);
    };
    walk("a live frame", frames);
    walk("an answer", answers);
    walk("a log line", lines);

    // And nothing over its bound: the live state's texts and the answer's
    // address, title and app are cut as a viewer's are; a log line is
    // no longer than its cut fields make it.
    for (const auto& f : frames) {
        std::vector<std::string> over;
        // Collects the strings longer than 1024 that are not under an exempt key. In a frame that
        // key is `data`; in an answer the exempt ones are the long texts and the picture.
        strings_over(Json::parse(f), 1024, {"data"}, "", over);
        EXPECT_TRUE(over.empty()) << over.front();
    }
    for (const auto& a : answers) {
        std::vector<std::string> over;
        strings_over(Json::parse(a), 1024, {"snapshot", "output", "message", "screenshot"}, "", over);
        EXPECT_TRUE(over.empty()) << over.front();
    }
    for (const auto& line : lines) EXPECT_LT(line.size(), 4096u) << line.substr(0, 300);
}

}  // namespace
}  // namespace mendrel::agent
