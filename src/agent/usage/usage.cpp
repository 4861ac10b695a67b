#include "agent/usage/usage.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/usage/listener.hpp"
#include "agent/usage/metrics.hpp"
#include "agent/usage/web_sampling.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "agent/usage/schedule.hpp"
#include "core/no_destructor.hpp"
#include "core/task.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "usage/installed_products.hpp"
#include "usage/srum/read.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kUsageLog = "mendrel_agent::usage";

// Collections copy and read files and wait for the database utility: they
// run here, one at a time, off the runtime's threads.
asio::thread_pool& collection_pool() {
    static NoDestructor<asio::thread_pool> pool(1);  // work may still run while the process ends
    return *pool;
}

}  // namespace

struct UsageRuntime::Inner {
    std::shared_ptr<SharedUsageCounters> counters;
    std::shared_ptr<UsageListener> listener;
    std::vector<TaskHandle> tasks;  // collection, listener, web sampling

    ~Inner() {
        if (listener) listener->close_now();
        for (const auto& t : tasks) t.abort();
    }
};

const std::shared_ptr<SharedUsageCounters>& UsageRuntime::counters() const { return inner_->counters; }

std::optional<uint16_t> UsageRuntime::metrics_port() const {
    if (!inner_->listener) return std::nullopt;
    return inner_->listener->port();
}

int64_t usage_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::system_now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

UsageStatus usage_step_state(const UsageRuntime& runtime) {
    return runtime.counters()->with([](const UsageCounters& c) {
        return UsageStatus{c.last_collection, c.last_error, c.products};
    });
}

CollectOutcome collect_usage(SharedUsageState& state, const platform::Path& store, const usage::ProductMap& products,
                             std::chrono::milliseconds budget) {
    const auto started = std::chrono::steady_clock::now();
    const usage::Deadline deadline = budget >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   usage::Deadline::max() - started)
                                         ? usage::Deadline::max()
                                         : started + budget;
    CollectOutcome out;
    out.installed = usage::installed_products(products);
    const platform::Path parent = store.has_parent_path() ? store.parent_path() : platform::Path(".");
    const platform::Path work = parent / "srum";
    platform::remove_own_tree(work);
    try {
        auto database = usage::copy_srum_database(work, deadline);
        auto records = usage::read_srum_timeline(database, work, products, deadline);
        const size_t merged = state.with([&](UsageState& s) {
            const size_t n = merge_hour_records(s, records, usage_now());
            save_usage_state(s, store);
            return n;
        });
        platform::remove_own_tree(work);
        out.result = merged;
    } catch (const Error& e) {
        out.result = e;
    }
    return out;
}

asio::awaitable<void> usage_collection_task(platform::Path store, std::shared_ptr<const usage::ProductMap> products,
                                            std::string object, Duration interval,
                                            std::shared_ptr<SharedUsageCounters> counters,
                                            std::shared_ptr<SharedUsageState> state) {
    const int64_t period = interval.secs == 0 ? 1000 : static_cast<int64_t>(interval.as_millis());
    const int64_t phase = static_cast<int64_t>(schedule_offset(object, "usage", interval).as_millis()) % period;
    while (true) {
        const int64_t now = std::max<int64_t>(Clock::unix_ms(), 0);
        int64_t next = phase;
        if (now >= next) next += period * ((now - next) / period + 1);
        co_await Clock::sleep(std::chrono::milliseconds(next - now));
        auto outcome = co_await asio::co_spawn(
            collection_pool(),
            [&]() -> asio::awaitable<CollectOutcome> {
                co_return collect_usage(*state, store, *products, std::chrono::milliseconds(period));
            },
            asio::use_awaitable);
        if (auto* e = std::get_if<Error>(&outcome.result)) {
            const std::string message = e->chain().front();
            log::warn(kUsageLog, "usage collection: {}", OwnText(message));
            publish_usage(*counters, *state, outcome.installed, false, 0, message);
        } else {
            log::event(log::Level::info, kUsageLog, "collected usage",
                       {log::display("hours", std::get<size_t>(outcome.result))});
            publish_usage(*counters, *state, outcome.installed, true, usage_now(), std::nullopt);
        }
    }
}

asio::awaitable<UsageRuntime> start_usage(documents::UsageConfig settings, platform::Path state_dir) {
    auto products = std::make_shared<const usage::ProductMap>(usage::compile_products(settings.products, settings.unmapped));
    const Duration interval = parse_duration(settings.interval);
    auto counters = std::make_shared<SharedUsageCounters>();
    const platform::Path store = state_dir / "usage.json";
    auto state = std::make_shared<SharedUsageState>();
    state->set(load_usage_state(store));
    publish_usage(*counters, *state, {}, false, 0, std::nullopt);

    auto executor = co_await asio::this_coro::executor;
    auto inner = std::make_shared<UsageRuntime::Inner>();
    inner->counters = counters;
    inner->tasks.push_back(
        spawn_task(executor, usage_collection_task(store, products, settings.object, interval, counters, state)));
    inner->listener = bind_usage_listener(executor, settings.port);
    if (inner->listener) inner->tasks.push_back(spawn_task(executor, usage_listener_task(counters, inner->listener)));
    if (settings.web) inner->tasks.push_back(spawn_task(executor, web_sampling_task(counters, state, store, *settings.web)));
    co_return UsageRuntime(std::move(inner));
}

}  // namespace mendrel::agent
