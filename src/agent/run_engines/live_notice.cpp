#include "agent/run_engines/live_notice.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "desktop/client.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kNoticeWait = std::chrono::seconds(5);

}  // namespace

boost::asio::awaitable<void> set_desktop_live_view(Engines& engines, bool watched) {
    engines.set_live_view(watched);
    co_await push_desktop_notice(engines);
}

boost::asio::awaitable<void> push_desktop_notice(Engines& engines) {
    auto push = co_await engines.order_notice_push();
    auto message = desktop_status_message(engines);
    if (!engines.change_notice(message)) co_return;
    std::shared_ptr<desktop::WorkerClient> worker = co_await engines.running_worker();
    if (!worker) co_return;
    desktop::Op op = desktop::Op::Notice{message};
    // Abandoned after 5 s; the worker goes on.
    auto answered = co_await (worker->call(std::move(op)) || Clock::sleep(kNoticeWait));
    (void)answered;
}

}  // namespace mendrel::agent
