#include "agent/usage/web_sampling.hpp"

#include <chrono>
#include <algorithm>
#include <array>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include "platform/descriptor_stream.hpp"
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/glob.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kWebSamplingLog = "mendrel_agent::usage";
}

void apply_worker_line(SharedUsageCounters& counters, SharedUsageState& state, const platform::Path& store,
                       const std::set<std::string>& domains, std::string_view line) {
    json::Json value;
    try {
        value = json::parse(line);
    } catch (const Error&) {
        return;
    }
    if (!value.is_object()) return;
    auto member = value.find("domains");
    if (member == value.end() || !member->is_object()) return;
    state.with([&](UsageState& held) {
        for (const auto& [name, seconds] : member->items()) {
            if (!seconds.is_number() || !domains.contains(name)) continue;
            double s = seconds.get<double>();
            if (s > kWorkerSecondsLimit) continue;
            add_web_seconds(held, name, s);
        }
        try {
            save_usage_state(held, store);
        } catch (const Error& e) {
            log::warn(kWebSamplingLog, "usage counters: {}", OwnText(e.chain().front()));
        }
    });
    publish_usage(counters, state, {}, false, 0, std::nullopt);
}

asio::awaitable<void> read_worker_lines(platform::UniqueFd output, std::shared_ptr<SharedUsageCounters> counters,
                                        std::shared_ptr<SharedUsageState> state, platform::Path store,
                                        std::shared_ptr<const std::set<std::string>> domains) {
    platform::DescriptorStream stream =
        platform::descriptor_stream(co_await asio::this_coro::executor, std::move(output));
    std::string pending;
    bool dropping = false;  // inside a line that grew past the limit
    std::array<char, 8192> buffer;
    while (true) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) co_return;
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') continue;
            if (!dropping) {
                pending.append(buffer.data() + start, i - start);
                if (pending.size() > kWorkerLineLimit) pending.clear();
                else {
                    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                    if (!utf8::valid(pending)) co_return;
                    apply_worker_line(*counters, *state, store, *domains, pending);
                }
            }
            pending.clear();
            dropping = false;
            start = i + 1;
        }
        if (!dropping) {
            pending.append(buffer.data() + start, n - start);
            if (pending.size() > kWorkerLineLimit) {
                pending.clear();
                dropping = true;
            }
        }
    }
}

asio::awaitable<void> web_sampling_task(std::shared_ptr<SharedUsageCounters> counters,
                                        std::shared_ptr<SharedUsageState> state, platform::Path store,
                                        documents::UsageWeb web) {
    platform::Path exe;
    try {
        exe = platform::current_exe();
    } catch (const std::exception&) {
        co_return;
    }
    co_await web_sampling_loop(std::move(counters), std::move(state), std::move(store), std::move(web), std::move(exe));
}

asio::awaitable<void> web_sampling_loop(std::shared_ptr<SharedUsageCounters> counters,
                                        std::shared_ptr<SharedUsageState> state, platform::Path store,
                                        documents::UsageWeb web, platform::Path exe) {
    const Duration idle = read_duration(web.idle_threshold).value_or(Duration{60, 0});
    // Entries that name no host are left out: a worker refuses them, and a
    // list of nothing else would only start a worker that refuses every
    // 30 seconds.
    std::string joined;
    for (const auto& d : web.domains) {
        if (web_domain_name(d).empty()) continue;
        joined += (joined.empty() ? "" : ",") + d;
    }
    if (joined.empty()) {
        log::warn(kWebSamplingLog, "no web usage sampled: the settings name no web domain");
        co_return;
    }
    const std::vector<std::string> args = {"usage-worker", "--idle-after", std::to_string(idle.secs), "--domains",
                                           joined};
    // The names a worker may report: those of the configured domains.
    auto names = std::make_shared<std::set<std::string>>();
    for (const auto& d : web.domains) {
        try {
            for (auto& [pattern, name] : compile_web_domains({d})) names->insert(name);
        } catch (const Error&) {
        }
    }
    // Each worker with our end of its standard input, held for as long as
    // it runs: when this process ends in any way that end closes, and the
    // worker, which waits for its input's end, ends too.
    struct Worker {
        platform::ChildProcess process;
        platform::UniqueFd input;
    };
    std::map<uint32_t, Worker> workers;
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        std::vector<uint32_t> eligible;
        for (const auto& s : platform::list_sessions())
            if (s.state == platform::SessionState::Active && s.locked != true) eligible.push_back(s.id);
        std::erase_if(workers, [&](const auto& w) {
            return std::find(eligible.begin(), eligible.end(), w.first) == eligible.end() ||
                   !platform::process_running(w.second.process);
        });
        for (uint32_t session : eligible) {
            if (workers.contains(session)) continue;
            platform::SpawnedProcess p;
            try {
                p = platform::spawn_in_session_process(session, exe.string(), args);
            } catch (const std::system_error& e) {
                log::event(log::Level::warn, kWebSamplingLog,
                           OwnText(fmt::format("no web sampler: {}", platform::os_error_text(e.code()))),
                           {log::display("session", session)});
                continue;
            }
            log::event(log::Level::info, kWebSamplingLog, "sampling web usage in this session", {log::display("session", session)});
            asio::co_spawn(executor, read_worker_lines(std::move(p.stdout_read), counters, state, store, names),
                           log_task_failure);
            p.stderr_read.reset();
            workers.emplace(session, Worker{std::move(p.process), std::move(p.stdin_write)});
        }
        co_await Clock::sleep(std::chrono::seconds(30));
    }
}

}  // namespace mendrel::agent
