#include "agent/usage_worker/usage_worker.hpp"

#include <cstdio>
#include <mutex>

#include "agent/entries.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/process.hpp"
#include "usage/session_desktop.hpp"

namespace mendrel::agent {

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

boost::asio::awaitable<void> usage_worker_main(std::vector<std::string> domains, std::chrono::seconds idle_after) {
    if (domains.empty()) throw Error("no domains: nothing would be observed");
    auto rules = usage::compile_domain_rules(domains);
    auto sampler = usage::Sampler::create(Duration{static_cast<uint64_t>(idle_after.count()), 0},
                                          usage::session_desktop(platform::desktop::description_path()));
    // A reader that went away makes the write fail, which ends the worker.
    platform::ignore_sigpipe();
    static std::mutex out_lock;
    co_await usage_worker_loop(sampler, rules, [](std::string_view line) {
        std::lock_guard lock(out_lock);
        return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    });
}

}  // namespace mendrel::agent
