#include "agent/run_engines/cleanup/clean_desktop.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/config.hpp"
#include "core/clock.hpp"
#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "core/no_destructor.hpp"
#include "core/off_runtime.hpp"
#include "desktop/apps/cleanup_report.hpp"
#include "desktop/client.hpp"
#include "platform/simulated/processes.hpp"

namespace mendrel::agent {

namespace {

constexpr std::string_view kTarget = "mendrel_agent::engines::cleanup";

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, "; ")); }

// The session's process walks, and the wait for the prompts to end, run
// here, off the runtime's threads.
boost::asio::thread_pool& session_walk_pool() {
    static NoDestructor<boost::asio::thread_pool> pool(1);  // work may still run while the process ends
    return *pool;
}

}  // namespace

PromptsCancelled cancel_uac_prompts(uint32_t session) {
    PromptsCancelled out;
    if (!is_local_system_profile()) return out;
    auto swept = platform::end_consent_prompts(session);
    if (!swept.ended.empty())
        out.line = fmt::format("cancelled {} UAC prompt{} ({}; the program that asked for elevation gets an error)",
                               swept.ended.size(), swept.ended.size() == 1 ? "" : "s",
                               fmt::join(swept.ended, ", "));
    for (const auto& entry : swept.failed) out.problems.push_back("the UAC prompt " + entry);
    return out;
}

std::optional<std::string> note_other_account_processes(uint32_t session, std::optional<uint64_t> run_start) {
    if (!run_start || !is_local_system_profile()) return std::nullopt;
    auto entries = platform::other_account_processes(session, static_cast<int64_t>(*run_start));
    if (entries.empty()) return std::nullopt;
    return fmt::format("processes of another account run in the session: {}; the cleanup ends only the desktop "
                       "account's",
                       fmt::join(entries, ", "));
}

boost::asio::awaitable<CleanupReport> clean_desktop(const CleanupState& state,
                                                    std::shared_ptr<desktop::WorkerClient> worker,
                                                    std::optional<uint64_t> run_start, bool after_run) {
    const auto started = Clock::now();
    const uint32_t session = worker->hello().session;
    std::vector<std::string> lines;
    std::vector<std::string> problems;

    auto prompts = co_await off_runtime(session_walk_pool(), [session] { return cancel_uac_prompts(session); });
    if (prompts.line) lines.push_back(std::move(*prompts.line));
    for (auto& p : prompts.problems) problems.push_back(std::move(p));

    desktop::Op::Clean clean;
    if (run_start) clean.since_ms = static_cast<int64_t>(*run_start);
    clean.spare = state.spare();
    desktop::Op op = std::move(clean);
    auto answer = co_await worker->request(std::move(op), kCleanDeadline);
    if (!answer.ok()) {
        const auto& error = answer.error();
        if (error.kind == desktop::CallError::Kind::Worker && !worker_link_open(*worker))
            problems.push_back(fmt::format("the cleanup did not finish within {} s ({})", kCleanDeadline.count(),
                                           error.message));
        else
            problems.push_back("the cleanup failed: " + desktop::link_failure_text(error));
    } else {
        desktop::Cleaned report;
        std::optional<std::string> unreadable;
        try {
            report = desktop::from_content<desktop::Cleaned>(answer.value());
        } catch (const json::ReadError& e) {
            unreadable = e.display();
        }
        if (unreadable) {
            // An answer that says nothing readable is no sign of a clean
            // desktop.
            problems.push_back("the cleanup answered unexpectedly: " + *unreadable);
        } else {
            // The windows it names are the run's app's: their titles are
            // masked as the worker's own lines are, off the runtime (the
            // worker names as many as it likes).
            co_await off_runtime(heavy_pool(), [&] {
                for (auto& line : desktop::format_cleanup_report(report, after_run))
                    lines.push_back(worker->masked_as_lines(line));
                for (auto& left : report.left) problems.push_back(worker->masked_as_lines(left));
            });
        }
    }

    auto other = co_await off_runtime(session_walk_pool(),
                                      [session, run_start] { return note_other_account_processes(session, run_start); });
    if (other) problems.push_back(std::move(*other));

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::vector<log::Field> fields{log::display("ms", static_cast<uint64_t>(elapsed.count()))};
    if (run_start) fields.push_back(log::display("since_ms", *run_start));

    CleanupReport out;
    if (!problems.empty()) {
        out.outcome = joined(problems);
        log::event(log::Level::warn, kTarget,
                   OwnText(fmt::format("desktop cleanup: {}; not clean: {}", joined(lines), *out.outcome)), std::move(fields));
    } else {
        log::event(log::Level::info, kTarget,
                   OwnText(fmt::format("desktop cleanup: {}", lines.empty() ? std::string("nothing to do") : joined(lines))),
                   std::move(fields));
    }
    out.lines = std::move(lines);
    co_return out;
}

}  // namespace mendrel::agent
