// The usage collector across applied configurations: kept while its
// settings stay, replaced (the old one gone before the new one binds its
// port) when they change, none after a failed start.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "agent/service/apply_config.hpp"
#include "agent/service/service_support.hpp"
#include "agent/usage/usage_fixture.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

size_t lines_with(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

TEST(ApplyUsage, KeptWhileUnchangedReplacedOnTheSamePortNoneAfterAFailure) {
    ::mendrel::test::LogCapture logs("info");
    usage_test::UsageFixture f;  // its own system root: collections fail plainly
    service_test::Runtime runtime;
    auto s = std::make_shared<ServiceRunState>(nullptr, 0, ProxySettings::direct());
    const auto dir = f.dir / "state";

    const uint16_t port = free_port();
    const auto first = usage_test::config(port);
    runtime.run(apply_usage(s, first, dir));
    ASSERT_TRUE(s->usage_status());
    const auto counters = s->usage().counters();
    EXPECT_EQ(s->usage().metrics_port(), port);

    runtime.run(apply_usage(s, first, dir));
    EXPECT_EQ(s->usage().counters(), counters);

    auto second = first;
    second.interval = "2h";
    runtime.run(apply_usage(s, second, dir));
    EXPECT_NE(s->usage().counters(), counters);
    EXPECT_EQ(s->usage().metrics_port(), port);  // free again once the first one ended

    auto broken = second;
    broken.interval = "soon";
    runtime.run(apply_usage(s, broken, dir));
    EXPECT_FALSE(s->usage_status());
    runtime.run(apply_usage(s, std::nullopt, dir));
    EXPECT_FALSE(s->usage_status());

    const auto lines = logs.lines();
    EXPECT_EQ(lines_with(lines, "collecting usage"), 2u);
    EXPECT_EQ(lines_with(lines, "usage not collected: "), 1u);
}

}  // namespace
}  // namespace mendrel::agent
