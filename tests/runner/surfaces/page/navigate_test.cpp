// Navigation against the real browser: resolution against the page's
// location, the host guard, failed and cancelled loads, slow loads, and
// the loading flag each leaves behind.

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "runner/support/pumped_page.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Dialogs as the context's dialog service records them: a beforeunload
// dialog is dismissed, which keeps the page.
boost::asio::awaitable<void> dismiss(std::shared_ptr<CdpConnection> connection, std::optional<std::string> session) {
    Json params = Json::object();
    params["accept"] = false;
    co_await connection->send(runner::Cdp::page_handle_java_script_dialog, std::move(params), std::move(session));
}

PumpServices dismissing_dialogs() {
    PumpServices services;
    services.on_javascript_dialog = [](EventPump& pump, const CdpEvent& e, const std::shared_ptr<PageState>& page) {
        pump.events->push_dialog(DialogEvent{e.params.value("type", ""), e.params.value("message", ""), page->number});
        pump.start_task(dismiss(pump.connection, e.session));
    };
    return services;
}

class Navigate : public test::PumpedPage {
protected:
    void SetUp() override {
        PumpedPage::SetUp();
        server.emplace([](const test::HttpRequest& r) {
            const std::string& path = r.target;
            return test::html("<html><head><title>" + path + "</title></head><body>" + path +
                              "<a id=x>x</a></body></html>");
        });
        // A document whose load never ends: its picture never comes.
        server->route("/slow", test::html("<html><body>slow<img src='/hang.png'></body></html>"));
        server->route("/hang.png", test::hang_reply());
        server->route("/away", [this](const test::HttpRequest&) { return test::redirect(302, other() + "/landed"); });
        auto s = std::make_shared<BrowserSettings>();
        s->allow_hosts = {"127.0.0.1"};
        ASSERT_TRUE(start(s, false, dismissing_dialogs()));
    }
    void TearDown() override {
        PumpedPage::TearDown();
        server.reset();
    }
    std::string other() { return "http://localhost:" + std::to_string(server->port()); }

    StepResult<bool> go(const std::string& url) { return rt.run(navigate_page(*page, url)); }
    std::string title() { return eval(*page, "document.title").get<std::string>(); }
    // The settle pause after an action. It ends with a pass only once no
    // load is under way or asked for (a load left behind would hold it until
    // the run's deadline, which answers Aborted); once the run has failed it
    // may answer Aborted instead of waiting for what the page still loads
    // (an error page in place of the refused one).
    void pause_ends_with_nothing_loading() {
        auto r = rt.run(page_pause(*page));
        if (page->run_control->failure())
            EXPECT_TRUE(r.ok() || r.error() == StepError::aborted());
        else
            EXPECT_TRUE(r.ok());
    }

    std::optional<test::HttpServer> server;
};

TEST_F(Navigate, RelativeUrlsResolveAgainstThePagesLocation) {
    auto r = go(server->base() + "/start/page");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(title(), "/start/page");
    EXPECT_FALSE(page->state->loading());
    ASSERT_TRUE(go("next").ok());
    EXPECT_EQ(title(), "/start/next");
    ASSERT_TRUE(go("/next").ok());
    EXPECT_EQ(title(), "/next");
    EXPECT_GE(page->state->load_count.get(), 3u);

    // Only the fragment changes: no load to wait for.
    uint64_t loads = page->state->load_count.get();
    ASSERT_TRUE(go("#x").ok());
    // The browser's own start and stop events of the jump may still pass.
    pause_ends_with_nothing_loading();
    EXPECT_EQ(eval(*page, "location.hash"), "#x");
    EXPECT_EQ(page->state->load_count.get(), loads);
}

TEST_F(Navigate, ARelativeUrlWithoutAUsableBaseIsInvalid) {
    // The page still shows about:blank, which cannot serve as a base.
    auto r = go("next");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::error("invalid URL \"next\": relative URL without a base"));
    auto bad = go("http://127.0.0.1:99999/");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid URL \"http://127.0.0.1:99999/\": invalid port number");
    EXPECT_FALSE(page->state->loading());
}

TEST_F(Navigate, AHostOutsideAllowHostsNeverReachesTheBrowser) {
    auto r = go(other() + "/secret?q=1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_EQ(page->run_control->failure()->message, "host guard: navigation to localhost is outside allowHosts");
    EXPECT_EQ(server->heads().size(), 0u);
    EXPECT_FALSE(page->state->loading());
}

// A script's javascript: or data: address would run the script's own code
// in the page: refused, naming the scheme rule, before anything is sent.
TEST_F(Navigate, AJavascriptAddressIsRefusedWithNothingRun) {
    ASSERT_TRUE(go(server->base() + "/start").ok());
    // The page's own icon may be asked for at any time: not counted.
    auto asked = [&] {
        size_t n = 0;
        for (const auto& head : server->heads()) n += head.find("/favicon.ico") == std::string::npos;
        return n;
    };
    const size_t heads = asked();
    auto r = go("javascript:document.title='ran'");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_EQ(page->run_control->failure()->message,
              "navigation to javascript:document.title='ran' refused: only http and https addresses can be opened");
    EXPECT_EQ(title(), "/start");
    EXPECT_EQ(asked(), heads);
    EXPECT_FALSE(page->state->loading());
}

TEST_F(Navigate, ADataAddressIsRefusedWithNothingRun) {
    ASSERT_TRUE(go(server->base() + "/start").ok());
    auto r = go("data:text/html,<script>opener=1;document.title='ran'</script>");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_TRUE(page->run_control->failure()->message.starts_with("navigation to data:text/html,"));
    EXPECT_TRUE(page->run_control->failure()->message.ends_with(" refused: only http and https addresses can be opened"));
    EXPECT_EQ(title(), "/start");
    EXPECT_EQ(eval(*page, "location.pathname").get<std::string>(), "/start");
}

// Other schemes are refused as schemes, never blamed on a host; the blank
// page opens in any letter case and with a fragment.
TEST_F(Navigate, OtherSchemesAreRefusedAsSuchAndTheBlankPageIsAllowed) {
    for (const char* url : {"about:blank#x", "ABOUT:BLANK", "About:Blank#top"}) {
        EXPECT_TRUE(go(url).ok()) << url;
        EXPECT_FALSE(page->run_control->failure()) << url;
    }
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const Case c : {Case{"chrome://version", "chrome://version"}, Case{"ws://127.0.0.1/", "ws://127.0.0.1/"},
                         Case{"FILE:///etc/passwd", "file:///etc/passwd"}, Case{"about:config", "about:config"}}) {
        auto r = go(c.url);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), StepError::aborted());
        ASSERT_TRUE(page->run_control->failure()) << c.url;
        EXPECT_EQ(page->run_control->failure()->message,
                  fmt::format("navigation to {} refused: only http and https addresses can be opened", c.shown));
        page->run_control->take_failure();
    }
    EXPECT_EQ(server->heads().size(), 0u);
}

TEST_F(Navigate, ARedirectOutsideAllowHostsEndsAsTheRecordedFailure) {
    auto r = go(server->base() + "/away");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_EQ(page->run_control->failure()->message,
              "host guard: navigation to localhost is outside allowHosts (" + other() + "/landed)");
    EXPECT_FALSE(page->state->loading());
    pause_ends_with_nothing_loading();
}

TEST_F(Navigate, ARefusedConnectionFailsWithTheNormalisedUrlAndLeavesNoLoadBehind) {
    // A port nobody listens on; the bare host gains its slash. The socket
    // stays bound without listening, so the browser's connection is refused
    // and no other program on the machine can take the port meanwhile.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket held(io);
    held.open(boost::asio::ip::tcp::v4());
    held.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = held.local_endpoint().port();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto r = go(url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::fail("navigation to " + url + "/ failed: net::ERR_CONNECTION_REFUSED"));
    EXPECT_FALSE(page->run_control->failure());
    pause_ends_with_nothing_loading();
}

TEST_F(Navigate, ARefusedCommandLeavesNoLoadBehind) {
    // The page's session is gone once the detach is answered, so the browser
    // refuses the command itself.
    ASSERT_TRUE(send(runner::Cdp::target_detach_from_target, Json{{"sessionId", page->session_id}}).ok());
    auto r = go(server->base() + "/late");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StepError::Kind::Error);
    EXPECT_TRUE(r.error().message.starts_with("browser: ")) << r.error().message;
    EXPECT_FALSE(page->state->loading());
    pause_ends_with_nothing_loading();
}

TEST_F(Navigate, ABeforeunloadHandlerThatKeepsThePageCancelsTheNavigation) {
    ASSERT_TRUE(go(server->base() + "/form").ok());
    eval(*page, "window.onbeforeunload = e => { e.preventDefault(); e.returnValue = 'stay'; }; 1");
    // The dialog needs a user gesture on the page first.
    for (const char* type : {"mousePressed", "mouseReleased"})
        ASSERT_TRUE(send(runner::Cdp::input_dispatch_mouse_event,
                         Json{{"type", type}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}},
                         page->session_id)
                        .ok());
    auto r = go(server->base() + "/elsewhere");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::fail("navigation cancelled by beforeunload"));
    EXPECT_FALSE(page->state->loading());
    EXPECT_EQ(title(), "/form");
    EXPECT_EQ(server->count("/elsewhere"), 0u);
}

TEST_F(Navigate, ALoadThatNeverEndsWaitsUntilThePhaseDeadline) {
    auto nav = rt.spawn(navigate_page(*page, server->base() + "/slow"));
    ASSERT_TRUE(server->wait_request("/hang", std::chrono::seconds(10)));
    // The navigation waits for the load, looking at the run's deadline now
    // and then; time passes the deadline.
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(nav.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    Clock::advance(std::chrono::seconds(61));
    ASSERT_EQ(nav.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = nav.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_EQ(page->run_control->failure()->message, "timeout: the run did not finish within 60s");
    EXPECT_TRUE(page->state->loading());
}

TEST_F(Navigate, APageClosedWhileLoadingEndsTheWait) {
    page->state->number = 2;
    auto nav = rt.spawn(navigate_page(*page, server->base() + "/slow"));
    ASSERT_TRUE(server->wait_request("/hang", std::chrono::seconds(10)));
    page->state->on_closed();
    ASSERT_EQ(nav.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = nav.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::fail("page 2 closed"));
}

}  // namespace
}  // namespace mendrel::runner
