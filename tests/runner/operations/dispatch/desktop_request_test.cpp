// The request operation in a desktop test: the host guard without a guard
// proxy, relative addresses refused, and an exchange through the run's own
// guard proxy.

#include <gtest/gtest.h>

#include "runner/operations/dispatch/desktop_run.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using test::DesktopRun;
using namespace std::chrono_literals;

// A desktop run with a guard proxy of its own.
class GuardedDesktop : public test::ScriptedDesktop {
public:
    using ScriptedDesktop::ScriptedDesktop;
    std::optional<boost::asio::ip::tcp::endpoint> guard_proxy_address() const override { return address; }
    std::optional<boost::asio::ip::tcp::endpoint> address;
};

TEST(DesktopRequests, WithoutAGuardProxyEveryRequestEndsTheRun) {
    DesktopRun d;
    EXPECT_EQ(d.call("request", {Json("GET"), Json("http://127.0.0.1:9/x?k=s3cret")}), "aborted");
    EXPECT_EQ(d.control->failure(),
              (RunFailure{"host guard: request to 127.0.0.1 is outside allowHosts", std::nullopt, false,
                          RunOutcome::Error}));
    EXPECT_EQ(d.ctx->details.arg, (Json{{"method", "GET"}, {"url", "http://127.0.0.1:9/x?k=<secret:pw>"}}));
}

TEST(DesktopRequests, RelativeAddressesAndBadArgumentsAreRefused) {
    DesktopRun d;
    auto relative = d.call("request", {Json("GET"), Json("/x")});
    EXPECT_TRUE(relative.starts_with("error: invalid URL \"/x\": ")) << relative;
    EXPECT_EQ(d.call("request", {Json("GET")}), "error: request needs a URL");
    EXPECT_FALSE(d.ctx->details.arg);
    EXPECT_FALSE(d.control->failure());
}

TEST(DesktopRequests, ThroughTheRunsGuardProxy) {
    DesktopRun d;
    test::HttpServer server(test::plain(200, "desk s3cret", {{"X-Seen", "1"}}));
    auto hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    auto proxy = d.rt.run(start_guard_proxy(hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()),
                                            false));
    auto desk = std::make_shared<GuardedDesktop>("Calculator", d.control);
    desk->address = proxy->addr();
    d.ctx->surface = Surface{Surface::Desktop{desk}};
    TestInputs in = test::DesktopRun::desktop_test();
    in.target = documents::Desktop{"calc", {}, {"127.0.0.1"}};
    d.ctx->test = test::built_test(std::move(in));

    auto answer = json::parse(d.call("request", {Json("get"), Json(server.url("/a")), Json{{"cookies", true}}}));
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["text"], "desk <secret:pw>");
    EXPECT_EQ(answer["headers"]["x-seen"], "1");
    EXPECT_EQ(server.count("/a"), 1u);
    EXPECT_EQ(server.requests().at(0).headers.count("cookie"), 0u);
    EXPECT_EQ((*d.ctx->details.result)["status"], 200);
    EXPECT_TRUE(desk->sent().empty());

    EXPECT_EQ(d.call("request", {Json("GET"), Json("http://example.com/")}), "aborted");
    EXPECT_EQ(d.control->failure()->message, "host guard: request to example.com is outside allowHosts");
}

}  // namespace
}  // namespace mendrel::runner
