#include "agent/cases/run_case.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "runner/api/masking.hpp"
#include "agent/cases/spool_ops.hpp"
#include "agent/run_engines/held_desktop_run.hpp"
#include "agent/cases/start_report.hpp"
#include "agent/run/open_log.hpp"
#include "agent/run/prepared_run.hpp"
#include "core/record.hpp"
#include "agent/run/wait_cancelled.hpp"
#include "agent/run/error_result.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/result_records.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kRunCaseLog = "mendrel_agent::cases";
constexpr auto kDesktopPeriod = std::chrono::seconds(1);

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

RunHolder case_holder(const DispatchedCase& d) {
    RunHolder h;
    h.kind = RunKind::case_run;
    h.name = d.test.name;
    h.case_id = d.case_id;
    return h;
}

int64_t elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The start report, its time in the debug log.
asio::awaitable<bool> reported_started(std::shared_ptr<CaseWorker> worker, const DispatchedCase& d,
                                       std::shared_ptr<runner::CancelSignal> cancel) {
    const auto started = Clock::now();
    const bool reported = co_await report_case_started(std::move(worker), d, std::move(cancel));
    log::event(log::Level::debug, kRunCaseLog, "case reported as started",
               {log::id("case", d.case_id), log::display("ms", elapsed_ms(started)),
                log::display("started", reported)});
    co_return reported;
}

}  // namespace

std::variant<std::shared_ptr<const runner::PreparedTest>, std::string> prepare_case_run(const DispatchedCase& d) {
    runner::RunBounds limits;
    limits.timeout = std::chrono::milliseconds(d.bounds.timeout_ms);
    limits.wait_limit = std::chrono::milliseconds(d.bounds.max_wait_ms);
    limits.cleanup_timeout = std::chrono::milliseconds(d.bounds.cleanup_timeout_ms);
    limits.max_actions = d.bounds.max_actions;
    limits.max_output = d.bounds.max_output;
    limits.max_evidence = d.bounds.max_evidence;
    limits.cleanup_actions = d.bounds.cleanup_actions;
    limits.max_pages = d.bounds.max_pages;
    limits.max_downloads = d.bounds.max_downloads;
    limits.max_download_bytes = d.bounds.max_download_bytes;
    limits.max_download_total = d.bounds.max_download_total;
    auto prepared = prepare_test_run(d.test, d.test.timeout, d.revision,
                                     runner::SecretValues{.values = &d.secrets,
                                                          .withhold_rest = d.secrets_withheld.has_value(),
                                                          .rest_reason = d.secrets_withheld},
                                     std::nullopt, limits);
    if (!prepared.ok()) return std::move(prepared).error();
    return std::move(prepared).value();
}

asio::awaitable<runner::MaskedResult> case_error_result(const DispatchedCase& d, std::string message) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = d.test.name;
    r.script_hash = d.test.script_hash;
    r.environment = d.test.environment;
    r.revision = d.revision;
    r.started_at = Clock::system_now();
    r.duration_ms = 0;
    r.result = runner::RunOutcome::Error;
    r.message = std::move(message);
    r.case_id = d.case_id;
    r.attempt = d.attempt;
    // Masked with the secrets the case delivered, in a table made off the
    // runtime as a run's is.
    co_return co_await off_runtime(heavy_pool(), [&] {
        return runner::ResultMasker::mask(std::move(r), Secrets(d.secrets));
    });
}

asio::awaitable<std::variant<DesktopHold, std::string>> wait_for_desktop(std::shared_ptr<CaseWorker> worker,
                                                                         const DispatchedCase& dispatched) {
    CaseWorker& w = *worker;
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + w.desktop_wait;
    const RunHolder holder = case_holder(dispatched);

    // The acquisition runs as a task of its own, so it keeps its place in
    // the queue across the one-second looks; abandoning this wait ends it,
    // and a hold it already took goes back with its box. The hold is left
    // in the box, not sent through a channel: a receive that loses its race
    // against the timer after the value reached it would drop the hold, and
    // with it the acquisition, so the wait would run out with the desktop
    // free. A wake-up lost that way costs nothing: the box is looked at
    // after every wait.
    struct Acquired {
        std::mutex mutex;
        std::optional<DesktopHold> hold;
        Notify ready;
        std::optional<DesktopHold> take() {
            std::lock_guard lock(mutex);
            return std::exchange(hold, std::nullopt);
        }
    };
    std::shared_ptr<Acquired> acquired;
    AbortOnDrop acquisition;
    auto start = [&] {
        acquired = std::make_shared<Acquired>();
        auto body = [](std::shared_ptr<Engines> engines, RunHolder holder,
                       std::shared_ptr<Acquired> out) -> asio::awaitable<void> {
            auto hold = co_await hold_desktop(*engines, std::move(holder));
            {
                std::lock_guard lock(out->mutex);
                out->hold = std::move(hold);
            }
            out->ready.notify();
        };
        acquisition = AbortOnDrop(spawn_task(ex, body(w.engines, holder, acquired)));
    };
    start();
    for (;;) {
        bool busy = true;
        std::string reason;
        auto woke = co_await (acquired->ready.notified() || Clock::sleep(kDesktopPeriod));
        (void)woke;
        if (auto taken = acquired->take()) {
            DesktopHold hold = std::move(*taken);
            std::optional<std::string> message;
            bool available = false;
            if (!w.engines->desktop_mode().unavailable()) {
                refresh_desktop_session(*w.engines);
                auto snapshot = desktop_engine_snapshot(*w.engines);
                available = snapshot.available;
                message = snapshot.message;
            } else {
                message = desktop_engine_snapshot(*w.engines).message;
            }
            if (available) {
                w.set_note(dispatched, std::nullopt);
                co_return std::move(hold);
            }
            hold.release();
            busy = false;
            reason = message.value_or("not available");
            co_await Clock::sleep(kDesktopPeriod);
            start();
        } else {
            auto h = desktop_holder(*w.engines);
            reason = h ? holder_text(*h) : "another run";
        }
        w.set_note(dispatched, fmt::format("waiting for the desktop: {}", reason));
        if (Clock::now() >= deadline) {
            w.set_note(dispatched, std::nullopt);
            if (busy) co_return fmt::format("the desktop of this runner stayed busy ({})", reason);
            co_return reason;
        }
    }
}

namespace {

// The desktop part of a case run; its result.
asio::awaitable<runner::MaskedResult> run_desktop_case(std::shared_ptr<CaseWorker> worker, const DispatchedCase& d,
                                                    std::shared_ptr<const runner::PreparedTest> test,
                                                    std::shared_ptr<runner::RunOptions> options,
                                                    std::shared_ptr<runner::CancelSignal> cancel) {
    CaseWorker& w = *worker;
    if (auto missing = desktop_apps_missing(*w.engines))
        co_return co_await run_finished_report(*test, "desktop: " + *missing);
    auto sessions = w.engines->sessions();
    if (!sessions) {
        auto message = desktop_engine_snapshot(*w.engines).message;
        co_return co_await run_finished_report(*test, "desktop: " + message.value_or("not available"));
    }

    // The operators flatten the wait's own alternatives: a hold, the
    // failure text, or the cancellation.
    auto waited = co_await (wait_for_desktop(worker, d) || wait_cancelled(*cancel));
    if (waited.index() == 2) co_return run_finished_report(*test, TextMasker::fixed("cancelled before it started"));
    if (waited.index() == 1) co_return co_await run_finished_report(*test, "desktop: " + std::get<1>(waited));
    DesktopHold hold = std::get<0>(std::move(waited));

    auto started = co_await ready_desktop_run(*sessions, *test);
    if (auto* failure = std::get_if<std::string>(&started))
        co_return co_await run_finished_report(*test, "desktop: " + *failure);
    auto& ready = std::get<DesktopRunReady>(started);

    runner::MaskedResult result;
    if (!co_await report_case_started(worker, d, cancel)) {
        result = run_finished_report(*test, TextMasker::fixed("cancelled before it started"));
    } else {
        result = co_await sessions->run_desktop_test(ready.client, ready.test, options);
    }
    const auto cleanup_lines = co_await finish_desktop_run(*sessions, ready, *ready.test);
    for (const auto& line : cleanup_lines) result.append_output_line(line);
    ready.client.reset();
    hold.release();
    co_return result;
}

// The case run up to its result, before the case fields are set.
asio::awaitable<runner::MaskedResult> case_run_result(const DispatchedCase& d, std::shared_ptr<CaseWorker> worker,
                                                      std::shared_ptr<runner::CancelSignal> cancel) {
    CaseWorker& w = *worker;
    runner::MaskedResult result;
    auto prepared = prepare_case_run(d);
    if (auto* error = std::get_if<std::string>(&prepared)) {
        result = co_await case_error_result(d, fmt::format("invalid case: {}", *error));
    } else {
        auto test = std::get<std::shared_ptr<const runner::PreparedTest>>(std::move(prepared));
        // Held until the run has released its engine; dropping it ends the
        // run's live views.
        std::optional<LiveRegistration> live;
        if (w.register_live) live = w.register_live(d.case_id, d.test.name, test->is_desktop());
        auto options = std::make_shared<runner::RunOptions>();
        options->cancel = cancel;
        if (live) options->live = live->state();
        if (!test->is_desktop()) {
            std::shared_ptr<runner::BrowserProcess> browser;
            std::string failure;
            const auto launch_started = Clock::now();
            try {
                browser = co_await w.engines->browser().start();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            log_browser_wait(launch_started, browser.get(), test->name);
            if (!browser) {
                result = co_await run_finished_report(*test, "browser: " + failure);
            } else if (!co_await reported_started(worker, d, cancel)) {
                result = run_finished_report(*test, TextMasker::fixed("cancelled before it started"));
            } else {
                const auto run_started = Clock::now();
                result = co_await runner::run_test_entry(runner::RunEngine::browser(*browser), test, options);
                log::event(log::Level::debug, kRunCaseLog, "case run ended",
                           {log::id("case", d.case_id), log::display("ms", elapsed_ms(run_started))});
                auto ex = co_await asio::this_coro::executor;
                after_browser_run(w.engines, browser, *result, ex);
            }
        } else {
            result = co_await run_desktop_case(worker, d, test, options, cancel);
        }
    }
    co_return result;
}

// Lets the claim go however the run ends, abandoned included, so that a
// case never keeps its slot.
class ClaimRelease {
public:
    ClaimRelease(std::shared_ptr<CaseWorker> worker, const DispatchedCase& d,
                 std::shared_ptr<runner::CancelSignal> cancel)
        : worker_(std::move(worker)), case_id_(d.case_id), attempt_(d.attempt), cancel_(std::move(cancel)) {}
    ClaimRelease(const ClaimRelease&) = delete;
    ClaimRelease& operator=(const ClaimRelease&) = delete;
    ~ClaimRelease() {
        worker_->with_running([&](std::map<Uuid, RunningCase>& running) {
            // Only the claim that started this run is removed.
            auto it = running.find(case_id_);
            if (it != running.end() && it->second.attempt == attempt_ && it->second.cancel == cancel_)
                running.erase(it);
        });
        worker_->upload.notify();
        worker_->changed.notify();
    }

private:
    std::shared_ptr<CaseWorker> worker_;
    Uuid case_id_;
    uint32_t attempt_;
    std::shared_ptr<runner::CancelSignal> cancel_;
};

}  // namespace

asio::awaitable<void> run_case(DispatchedCase d, std::shared_ptr<CaseWorker> worker,
                               std::shared_ptr<runner::CancelSignal> cancel) {
    CaseWorker& w = *worker;
    ClaimRelease release(worker, d, cancel);
    runner::MaskedResult result;
    std::exception_ptr failure;
    try {
        result = co_await case_run_result(d, worker, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Ended from outside (the worker is stopping): no result.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
        // Anything else is this case's failure alone, and the server still
        // learns of it.
        result = co_await case_error_result(d, fmt::format("internal error: {}", failure_text(failure)));
    }

    result.file_under_case(d.case_id, d.attempt, d.revision);
    log::event(log::Level::info, kRunCaseLog, "case finished",
               {log::id("case", d.case_id), log::display("attempt", d.attempt),
                log::text("test", TextMasker::of_result(d.test.name)), log::word("result", json::word_of(result->result)),
                log::display("duration_ms", result->duration_ms), log::text("message", TextMasker::of_result(result->message.value_or("")))});

    // A re-claim of the same case and attempt replaced this run: the new
    // run answers that attempt, so this one spools nothing.
    const bool replaced = w.with_running([&](std::map<Uuid, RunningCase>& running) {
        auto it = running.find(d.case_id);
        return it != running.end() && it->second.attempt == d.attempt && it->second.cancel != cancel;
    });
    // The engine is free: the next case need not wait for this result's
    // write to the disk. The case stays held until it is spooled.
    if (!replaced) w.run_ended(d.case_id, d.attempt, cancel);
    if (!replaced) {
        // Named before the await: GCC 12 destroys a closure temporary of an
        // awaited expression twice.
        auto spool_it = [r = std::move(result)](CaseSpool& s) mutable { s.spool_result(std::move(r)); };
        const auto spool_started = Clock::now();
        co_await on_spool(w, std::move(spool_it));
        log::event(log::Level::debug, kRunCaseLog, "case result spooled",
                   {log::id("case", d.case_id), log::display("ms", elapsed_ms(spool_started))});
    }
}

}  // namespace mendrel::agent
