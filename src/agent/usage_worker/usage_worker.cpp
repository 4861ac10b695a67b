#include "agent/usage_worker/usage_worker.hpp"

#include <array>
#include <cstdio>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/entries.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/glob.hpp"
#include "core/quote.hpp"
#include "platform/descriptor_stream.hpp"
#include "platform/fds.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/process.hpp"
#include "usage/session_desktop.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Waits for ever (until the task is cancelled).
asio::awaitable<void> forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(kTuple);
}

// Ends when standard input reaches its end or fails. The runner holds the
// other end of that pipe for as long as it runs, and the system closes it
// when the runner ends in any way, a kill included.
asio::awaitable<void> input_ended() {
    auto fd = platform::dup_standard(platform::StandardStream::input);
    if (!fd.ok()) co_return;  // no input at all: nobody to answer to
    platform::DescriptorStream input =
        platform::descriptor_stream(co_await asio::this_coro::executor, std::move(fd).value());
    std::array<char, 512> discard;
    for (;;) {
        auto [ec, n] = co_await input.async_read_some(asio::buffer(discard), kTuple);
        if (ec || n == 0) co_return;
    }
}

// Ends when nobody reads standard output any more (its pipe's reader
// closed it), without waiting for the next line to find out. Output that
// cannot be watched (a file) is left to the writes.
asio::awaitable<void> output_closed() {
    auto fd = platform::dup_standard(platform::StandardStream::output);
    if (!fd.ok()) co_return;
    platform::DescriptorStream output =
        platform::descriptor_stream(co_await asio::this_coro::executor, std::move(fd).value());
    for (;;) {
        auto [ec] = co_await output.async_wait(platform::DescriptorStream::wait_error, kTuple);
        if (ec == asio::error::operation_not_supported) co_await forever();
        if (ec) co_return;
        auto ready = platform::poll_stream(output, 0, true);
        if (!ready.ok() || ready.value().failed || ready.value().hung_up) co_return;
    }
}

}  // namespace

boost::asio::awaitable<void> usage_worker_loop(usage::Sampler& sampler, const std::vector<usage::DomainRule>& rules,
                                               std::function<bool(std::string_view)> write_line) {
    std::map<std::string, uint64_t> counts;
    auto window_start = Clock::now();
    while (true) {
        co_await Clock::sleep(std::chrono::seconds(1));
        usage::count_sample(counts, sampler.sample(), rules);
        if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - window_start).count() < 60) continue;
        window_start = Clock::now();
        auto taken = std::exchange(counts, {});
        if (taken.empty()) continue;
        if (!write_line(usage::window_line(taken))) co_return;
    }
}

void check_worker_domains(const std::vector<std::string>& domains) {
    // An empty text (or a bare "*.") names no host: it would match nothing,
    // and a list of nothing else observes nothing.
    size_t named = 0;
    std::optional<std::string> empty;
    for (const auto& d : domains) {
        if (!web_domain_name(d).empty()) ++named;
        else if (!empty) empty = d;
    }
    if (named == 0) throw Error("no domains: nothing would be observed");
    if (empty) throw Error(fmt::format("domain {}: names no host", quote_text(*empty)));
}

boost::asio::awaitable<void> usage_worker_main(std::vector<std::string> domains, std::chrono::seconds idle_after) {
    check_worker_domains(domains);
    auto rules = usage::compile_domain_rules(domains);
    auto sampler = usage::Sampler::create(Duration{static_cast<uint64_t>(idle_after.count()), 0},
                                          usage::session_desktop(platform::desktop::description_path()));
    // A reader that went away makes the write fail, which ends the worker.
    platform::ignore_sigpipe();
    static std::mutex out_lock;
    // The worker ends with its runner: when the runner's end of standard
    // input closes, or nobody reads standard output; a worker that only
    // wrote to find out would run on for as long as it counted nothing.
    co_await (usage_worker_loop(sampler, rules,
                                [](std::string_view line) {
                                    std::lock_guard lock(out_lock);
                                    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                                           std::fflush(stdout) == 0;
                                }) ||
              input_ended() || output_closed());
}

}  // namespace mendrel::agent
