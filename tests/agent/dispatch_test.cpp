// The race between the runner service and Ctrl-C.

#include "agent/main_commands.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace asio = boost::asio;

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;
void capture(std::string_view line) {
    std::lock_guard lock(g_lock);
    g_lines.emplace_back(line);
}

ServiceOutcome race(asio::awaitable<void> (*service)(bool*), bool* service_ended) {
    asio::io_context io;
    platform::SignalWait signals(io.get_executor(), {platform::StopSignal::interrupt});
    ServiceOutcome out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out = co_await run_service_select(service(service_ended), signals); },
        asio::detached);
    io.run();
    return out;
}

asio::awaitable<void> waits_for_ever(bool* ended) {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    ::raise(SIGINT);  // the console's Ctrl-C, while the service is busy
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (...) {
        *ended = true;  // dropped unfinished
        throw;
    }
}

asio::awaitable<void> fails(bool*) {
    throw Error("cause").with_context("checkin failed");
    co_return;
}

asio::awaitable<void> succeeds(bool*) { co_return; }

}  // namespace

TEST(RunServiceSelect, CtrlCStopsTheService) {
    bool dropped = false;
    auto out = race(waits_for_ever, &dropped);
    EXPECT_TRUE(out.ctrl_c);
    EXPECT_TRUE(dropped);
    g_lines.clear();
    log::install_log_sink(*log::Filter::parse("info"), capture);
    EXPECT_EQ(service_exit_status(out), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find(" INFO mendrel_agent: stopping\n"), std::string::npos) << g_lines[0];
    // With "warn" the stop is silent and still status 0.
    log::install_log_sink(*log::Filter::parse("warn"), capture);
    EXPECT_EQ(service_exit_status(out), 0);
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST(RunServiceSelect, ServiceEnds) {
    auto failed = race(fails, nullptr);
    EXPECT_FALSE(failed.ctrl_c);
    ASSERT_TRUE(failed.error);
    g_lines.clear();
    log::install_log_sink(*log::Filter::parse("info"), capture);
    EXPECT_EQ(service_exit_status(failed), 1);
    ASSERT_EQ(g_lines.size(), 1u);
    // Only the outermost message, none of its causes.
    EXPECT_NE(g_lines[0].find("ERROR mendrel_agent: checkin failed\n"), std::string::npos) << g_lines[0];

    auto ok = race(succeeds, nullptr);
    EXPECT_FALSE(ok.ctrl_c);
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(service_exit_status(ok), 0);
}
