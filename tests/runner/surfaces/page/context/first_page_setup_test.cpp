// The first page's setup, attached-target preparation and the request and
// authentication answers against the real browser.

#include <algorithm>
#include <future>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"
#include "runner/surfaces/page/context/targets.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"
#include "support/http_server.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Exercises page setup, target preparation and the answers to paused requests and authentication
// challenges, mostly against the real browser of the base fixture. Setup turns on request
// interception, so a navigation stands still until its events are answered: navigate starts the
// command without waiting, and serve_until hands queued events to answer until the reply is in.
// Where a failure must be forced, a StandInBrowser takes the browser's place, and set_up_refusing
// plays its side of the connection by rejecting chosen commands. A setup reports success as
// nullopt and failure as a text starting with "browser: ".
class PageSession : public test::PageBrowser {
protected:
    // Passing true says the reply to the target's creation was already seen, so setup does not
    // wait on the receiver, for which nothing is ever sent here.
    std::optional<std::string> init(const std::shared_ptr<Page>& page, std::shared_ptr<const BrowserSettings> s) {
        auto [tx, rx] = OneShot<TargetCreation>::make();
        return rt.run(init_page_session(page, std::move(s), true, std::move(rx)));
    }

    // Navigates while answering the page's paused requests and auth
    // challenges the way `decide` says; returns the navigation's answer.
    CdpResult navigate(const std::shared_ptr<Page>& page, const std::string& url,
                       const std::function<bool(const std::string& url)>& allow,
                       std::optional<Json> credentials = std::nullopt) {
        // The command is spawned, not run to its end: its reply depends on the paused request
        // being answered, which happens on this same thread in the next step. Waiting here would
        // block both.
        auto nav = rt.spawn(conn->send(runner::Cdp::page_navigate, Json{{"url", url}}, page->session_id));
        serve_until(nav, allow, std::move(credentials));
        return nav.get();
    }

    template <class Future>
    void serve_until(Future& done, const std::function<bool(const std::string&)>& allow,
                     std::optional<Json> credentials) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < end) {
            // Waits in slices of 50 ms so that the loop notices soon when the navigation is done,
            // even if no further event arrives.
            auto ev = events->receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            if (ev) {  answer(*ev, allow, credentials); }
        }
    }

    // Each answer is sent from its own detached coroutine, so the serving loop goes on draining
    // events without waiting for the browser to confirm. Events of other kinds are dropped.
    void answer(const CdpEvent& ev, const std::function<bool(const std::string&)>& allow,
                const std::optional<Json>& credentials) {
        if (ev.method == "Fetch.requestPaused") {
            std::string url = ev.params["request"]["url"];
            boost::asio::co_spawn(boost::asio::make_strand(rt.ctx()),
                                  answer_paused_request(ev.session, Json{{"requestId", ev.params["requestId"]}},
                                                        ev.params["requestId"], conn, allow(url)),
                                  boost::asio::detached);
        } else if (ev.method == "Fetch.authRequired") {
            ++challenges;
            // Without credentials the challenge is cancelled; leaving it unanswered would keep the
            // request paused.
            Json response = credentials ? *credentials : Json{{"response", "CancelAuth"}};
            boost::asio::co_spawn(boost::asio::make_strand(rt.ctx()),
                                  answer_auth_challenge(ev.params["requestId"], ev.session, response, conn),
                                  boost::asio::detached);
        } else if (ev.method == "Target.attachedToTarget") {
            attached.push_back(ev);
        }
    }

    test::HttpServer server{"<html><body>served</body></html>"};
    int challenges = 0;
    std::vector<CdpEvent> attached;
};

TEST_F(PageSession, SetupAppliesTheRunsEmulationAndLetsThePageRun) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto s = std::make_shared<BrowserSettings>();
    s->locale = "de-DE";
    s->timezone = "Europe/Berlin";
    s->color_scheme = "dark";
    s->user_agent = "MendrelTest/1.0";
    s->width = 800;
    s->height = 600;
    EXPECT_EQ(init(page, s), std::nullopt);
    EXPECT_EQ(eval(*page, "navigator.language"), "de-DE");
    EXPECT_EQ(eval(*page, "Intl.DateTimeFormat().resolvedOptions().timeZone"), "Europe/Berlin");
    EXPECT_EQ(eval(*page, "matchMedia('(prefers-color-scheme: dark)').matches"), true);
    EXPECT_EQ(eval(*page, "navigator.userAgent"), "MendrelTest/1.0");
    EXPECT_EQ(eval(*page, "innerWidth + 'x' + innerHeight"), "800x600");
    // None of the settings above asks for touch, so the page must not see touch support.
    EXPECT_EQ(eval(*page, "'ontouchstart' in window"), false);
}

TEST_F(PageSession, ARejectedOverrideIsNamedByTheFirstFailingEntry) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto s = std::make_shared<BrowserSettings>();
    s->timezone = "No/Such_Zone";
    s->width = 20000000;  // refused as well, but later in the list
    auto err = init(page, s);
    ASSERT_TRUE(err);
    // The text names the step, then the CDP method, then the browser's reason. Only the part
    // before the reason is compared, as the rest is the browser's own wording.
    EXPECT_TRUE(err->starts_with("browser: emulating timezone: Emulation.setTimezoneOverride: ")) << *err;
}

TEST_F(PageSession, AClosedConnectionEndsTheSetup) {
    auto page = std::make_shared<Page>();
    test::StandInBrowser browser;
    // The connection ends before setup starts, so setup has to report the closed connection
    // instead of waiting for a reply that cannot come.
    browser.end();
    page->connection = browser.connection();
    page->state = std::make_shared<PageState>();
    auto [tx, rx] = OneShot<TargetCreation>::make();
    EXPECT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), true, std::move(rx))),
              "browser: browser connection closed");
}

// The set-up against a connection the test answers: each command as it
// is written, with an error for the methods named. Gives the outcome and
// the methods in the order they were written.
struct ScriptedSetUp {
    std::optional<std::string> outcome;
    std::vector<std::string> methods;
};

// Setup runs on its own runtime while this thread plays the browser. A command that got no answer
// would leave setup waiting, so the refused ones are answered too, with an error. The methods are
// recorded as they arrive, which lets the caller check their order as well as the outcome.
ScriptedSetUp set_up_refusing(const std::set<std::string>& refused) {
    test::Runtime rt;
    auto page = std::make_shared<Page>();
    test::StandInBrowser browser;
    page->connection = browser.connection();
    page->session_id = "S";
    page->state = std::make_shared<PageState>();
    auto [tx, rx] = OneShot<TargetCreation>::make();
    auto done = rt.spawn(init_page_session(page, std::make_shared<BrowserSettings>(), true, std::move(rx)));
    ScriptedSetUp out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit) {
        // The short wait lets the loop check again whether setup has ended, which it can do
        // without writing another command.
        auto text = browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        if (!text) continue;
        Json command = json::parse(*text);
        const std::string method = command["method"];
        out.methods.push_back(method);
        // CDP matches a reply to its command by id, so the id is echoed, together with the session
        // given to the page above.
        Json answer = {{"id", command["id"]}, {"sessionId", "S"}};
        if (refused.contains(method))
            answer["error"] = {{"message", "refused"}};
        else
            answer["result"] = Json::object();
        browser.deliver(std::move(answer));
    }
    out.outcome = done.get();
    return out;
}

// Of several failures the first in the set-up's order is the one named,
// and a failed set-up never lets the paused page run.
TEST(PageSessionSetUp, TheFirstFailureIsNamedAndThePageIsOnlyResumedAfterAClean) {
    // This command releases a target that is held at its start, so it must not be sent to a page
    // whose setup failed.
    const std::string resume = "Runtime.runIfWaitingForDebugger";
    struct Case {
        std::set<std::string> refused;
        std::optional<std::string> outcome;
    };
    // The cases with two refusals pin the order: Page.enable is named over Fetch.enable, and the
    // timezone override over Target.setAutoAttach. The timezone case also shows that default
    // settings still send that override.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"DOM.enable"}, "browser: DOM.enable: refused"},
        {{"Fetch.enable", "Page.enable"}, "browser: Page.enable: refused"},
        {{"Target.setAutoAttach", "Emulation.setTimezoneOverride"},
         "browser: emulating timezone: Emulation.setTimezoneOverride: refused"},
        {{"Fetch.enable"}, "browser: Fetch.enable: refused"},
        {{resume}, "browser: Runtime.runIfWaitingForDebugger: refused"},
    };
    for (const auto& c : cases) {
        const auto run = set_up_refusing(c.refused);
        const std::string label = c.outcome.value_or("(clean)");
        EXPECT_EQ(run.outcome, c.outcome) << label;
        const auto resumes = std::count(run.methods.begin(), run.methods.end(), resume);
        // A refused resume still counts as clean here: everything before it succeeded, so it was
        // written once, although the outcome is an error.
        const bool set_up_clean = !c.outcome || c.refused.contains(resume);
        EXPECT_EQ(resumes, set_up_clean ? 1 : 0) << label;
        // The resume comes after everything else of the set-up.
        if (set_up_clean) {
            EXPECT_EQ(run.methods.back(), resume) << label;
        }
    }
}

TEST_F(PageSession, TheTargetCreationReplyIsAwaitedUnlessAlreadySeen) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto s = std::make_shared<BrowserSettings>();
    {
        auto [tx, rx] = OneShot<TargetCreation>::make();
        // The reply is sent before setup starts and waits in the channel. With the flag false,
        // setup has to read it and pass on the error.
        tx.send(CdpResult(CdpError::protocol("Target.createTarget", "no way")));
        EXPECT_EQ(rt.run(init_page_session(page, s, false, std::move(rx))),
                  "browser: Target.createTarget: no way");
    }
    {
        auto [tx, rx] = OneShot<TargetCreation>::make();
        { auto dropped = std::move(tx); }
        // The sender is gone without having sent anything, and the wait must end with an error
        // rather than hang.
        auto err = rt.run(init_page_session(page, s, false, std::move(rx)));
        ASSERT_TRUE(err);
        EXPECT_TRUE(err->starts_with("browser: ")) << *err;
    }
    {
        auto [tx, rx] = OneShot<TargetCreation>::make();
        tx.send(CdpResult(Json::object()));
        // The same page is used for all three tries, so the failed ones must not keep this one
        // from succeeding.
        EXPECT_EQ(rt.run(init_page_session(page, s, false, std::move(rx))), std::nullopt);
    }
}

// The creation task breaks off after page 0 attached: the setup that awaits
// it ends with the task's own failure text, which the opener's wait saw
// first.
TEST_F(PageSession, ATargetCreationThatBreaksOffGivesItsFailureText) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto breaks_off = []() -> boost::asio::awaitable<CdpResult> {
        // Posting first makes the coroutine suspend, so the exception is thrown from a later turn
        // of the executor and not while the task is being started.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        throw Error("the creation broke off");
    };
    std::vector<TargetCreation> seen;
    // The outcome goes two ways: to the callback, standing for the opener's wait, and through the
    // returned receiver to the setup.
    auto rx = spawn_target_creation(boost::asio::make_strand(rt.ctx()), breaks_off(),
                                    [&](const TargetCreation& outcome) { seen.push_back(outcome); });
    EXPECT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), false, std::move(rx))),
              "browser: the creation broke off");
    ASSERT_EQ(seen.size(), 1u);
    // The callback sees the bare exception text; the "browser: " prefix is added by the setup.
    EXPECT_EQ(std::get<std::string>(seen[0]), "the creation broke off");

    // A reply reaches both the same way.
    seen.clear();
    auto replies = []() -> boost::asio::awaitable<CdpResult> { co_return CdpResult(Json{{"targetId", "t"}}); };
    rx = spawn_target_creation(boost::asio::make_strand(rt.ctx()), replies(),
                               [&](const TargetCreation& outcome) { seen.push_back(outcome); });
    EXPECT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), false, std::move(rx))),
              std::nullopt);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(std::get<CdpResult>(seen[0]).ok());
}

TEST_F(PageSession, PausedRequestsAreContinuedOrFailedAsBlockedByClient) {
    auto page = open_page();
    ASSERT_TRUE(page);
    ASSERT_EQ(init(page, std::make_shared<BrowserSettings>()), std::nullopt);
    std::string base = server.base();
    auto ok = navigate(page, base + "/allowed", [](const std::string&) { return true; });
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    EXPECT_FALSE(ok.value().contains("errorText"));
    // The reply to a navigation can come before the body is there, so the text is polled, 100
    // times at 50 ms or about five seconds at most.
    for (int i = 0; i < 100 && eval(*page, "document.body ? document.body.innerText : ''") != "served"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(eval(*page, "document.body.innerText"), "served");

    // The count of requests seen so far; if it is unchanged afterwards, the blocked request never
    // reached the server.
    size_t before = server.heads().size();
    auto blocked = navigate(page, base + "/blocked", [](const std::string&) { return false; });
    // A blocked navigation is still a successful CDP reply. The failure shows only in errorText,
    // so checking ok() alone would miss it.
    ASSERT_TRUE(blocked.ok());
    EXPECT_EQ(blocked.value().value("errorText", ""), "net::ERR_BLOCKED_BY_CLIENT");
    EXPECT_EQ(server.heads().size(), before);
}

TEST_F(PageSession, AuthChallengesAreAnsweredWithTheGivenCredentials) {
    // A request without the expected header gets a 401 with a Basic challenge, which is what makes
    // the browser raise Fetch.authRequired. Only the repeated request with credentials gets the
    // welcome page.
    server.route("/secret", [](const test::HttpRequest& r) {
        if (r.headers.contains("authorization") && r.headers.at("authorization") == "Basic dXNlcjpwdw==")
            return test::html("<html><body>welcome</body></html>");
        return test::html("no", 401, {{"WWW-Authenticate", "Basic realm=\"test\""}});
    });
    auto page = open_page();
    ASSERT_TRUE(page);
    ASSERT_EQ(init(page, std::make_shared<BrowserSettings>()), std::nullopt);
    std::string url = server.url("/secret");
    auto nav = navigate(page, url, [](const std::string&) { return true; },
                        Json{{"response", "ProvideCredentials"}, {"username", "user"}, {"password", "pw"}});
    ASSERT_TRUE(nav.ok());
    EXPECT_GE(challenges, 1);
    for (int i = 0; i < 100 && eval(*page, "document.body ? document.body.innerText : ''") != "welcome"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(eval(*page, "document.body.innerText"), "welcome");
}

TEST_F(PageSession, AWorkerRunsOnceItIsPrepared) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto settings = std::make_shared<BrowserSettings>();
    ASSERT_EQ(init(page, settings), std::nullopt);
    // The promise resolves only when the worker posts its message, and the worker is held until it
    // is prepared below. The evaluation is therefore spawned, since waiting for it here would
    // never end.
    auto reply = rt.spawn(conn->send(
        runner::Cdp::runtime_evaluate,
        Json{{"expression",
              "new Promise(r => { const w = new Worker(URL.createObjectURL(new Blob(['postMessage(21 * 2)'])));"
              " w.onmessage = e => r(e.data); })"},
             {"returnByValue", true},
             {"awaitPromise", true}},
        page->session_id));
    auto ev = next_event(runner::Cdp::target_attached_to_target);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->params["targetInfo"]["type"], "worker");
    EXPECT_EQ(ev->params["waitingForDebugger"], true);
    // Paused until prepared.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    AttachedTarget t;
    // This is the worker's own session, taken from the params; the session on the event is that of
    // the page that started it.
    t.session_id = ev->params["sessionId"];
    t.target_type = "worker";
    t.connection = conn;
    t.settings = settings;
    rt.run(prepare_attached_target(t));
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = reply.get();
    ASSERT_TRUE(r.ok());
    // The outer result is the reply of the evaluation and the inner one describes the value, which
    // is included because returnByValue was set. The worker posts 21 * 2, so 42 proves that its
    // script ran.
    EXPECT_EQ(r.value()["result"]["value"], 42);
}

TEST_F(PageSession, AnAdoptedPageIsMarkedReadyEvenWhenAnOverrideFails) {
    auto page = open_page();
    ASSERT_TRUE(page);
    auto settings = std::make_shared<BrowserSettings>();
    settings->width = 20000000;  // refused by the browser
    // A state separate from the one open_page gave the page, so ready() below can only come from
    // this preparation.
    auto state = std::make_shared<PageState>();
    AttachedTarget t;
    t.session_id = page->session_id;
    t.target_type = "other";
    t.connection = conn;
    t.settings = settings;
    t.page_state = state;
    // The type given is "other", so it is this flag and not the type that asks for treatment as a
    // page.
    t.as_page = true;
    rt.run(prepare_attached_target(t));
    // Unlike init_page_session, which stops at a refused override, this preparation carries on and
    // still marks the page ready.
    EXPECT_TRUE(state->ready());
    // Resumed and prepared as a page: its lifecycle events are on.
    send(runner::Cdp::page_navigate, {{"url", "about:blank#x"}}, page->session_id);
    EXPECT_EQ(eval(*page, "1 + 1"), 2);
}

}  // namespace
}  // namespace mendrel::runner
