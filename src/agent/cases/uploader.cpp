#include "agent/cases/uploader.hpp"


#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "agent/api/calls.hpp"
#include "agent/cases/spool_ops.hpp"
#include "agent/api/backoff.hpp"
#include "core/log.hpp"
#include "core/record.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kUploadLog = "mendrel_agent::cases";
constexpr auto kIdleLook = std::chrono::seconds(5);

bool evidence_reason(const std::optional<documents::ReceiptReason>& reason) {
    return reason &&
           (*reason == documents::ReceiptReason::evidence_too_large || *reason == documents::ReceiptReason::evidence_invalid);
}

// Waits for the delay or a wake-up of `upload`, whichever comes first.
asio::awaitable<void> wait_or_wake(CaseWorker& w, Clock::duration delay) {
    auto r = co_await (w.upload.notified() || Clock::sleep(delay));
    (void)r;
}

// Waits for the delay, ending early only when a result newer than `newest`
// (the newest spooled when the wait began) has been spooled meanwhile; the
// other wake-ups (the server answering again) leave the wait as it is.
asio::awaitable<void> wait_or_new_result(CaseWorker& w, Clock::duration delay, std::optional<Uuid> newest) {
    const auto until = Clock::now() + delay;
    for (;;) {
        const auto now = Clock::now();
        if (now >= until) co_return;
        auto r = co_await (w.upload.notified() || Clock::sleep(until - now));
        if (r.index() == 1) co_return;
        auto latest = co_await on_spool(w, [](CaseSpool& s) -> std::optional<Uuid> {
            if (s.entries.empty()) return std::nullopt;
            return s.entries.rbegin()->first;
        });
        if (latest && (!newest || *newest < *latest)) co_return;
    }
}

}  // namespace

asio::awaitable<void> upload_case_results(std::shared_ptr<CaseWorker> worker, UploadHook steps) {
    CaseWorker& w = *worker;
    uint32_t failures = 0;
    for (;;) {
        auto first = co_await on_spool(w, [](CaseSpool& s) -> std::optional<Uuid> {
            if (s.entries.empty()) return std::nullopt;
            return s.entries.begin()->first;
        });
        if (!first) {
            co_await wait_or_wake(w, kIdleLook);
            continue;
        }
        const Uuid run_id = *first;
        auto loaded = co_await on_spool(w, [run_id](CaseSpool& s) { return s.load_for_upload(run_id); });
        if (!loaded) {
            w.changed.notify();
            continue;
        }

        std::vector<const runner::RunResult*> list{&*loaded};
        auto outcome = co_await post_results(w.api, w.token, std::move(list));
        steps(UploadStep::Answered);

        std::optional<ClientError> error;
        if (auto* e = std::get_if<ClientError>(&outcome)) {
            auto* status = std::get_if<ClientError::Status>(&e->kind);
            auto* transport = std::get_if<ClientError::Transport>(&e->kind);
            const bool has_evidence = !loaded->evidence.empty();
            if (status && status->status == 413 && has_evidence) {
                // Too large: the result goes again at once, without evidence.
                co_await on_spool(w, [run_id](CaseSpool& s) { s.drop_evidence(run_id); });
                continue;
            }
            if (transport && transport->not_sent) {
                // A body that cannot be built (an evidence media type that
                // does not parse) fails the same way every time: first
                // without its evidence, then the result is set aside, so it
                // never holds back the results after it for ever.
                log::event(log::Level::warn, kUploadLog, fmt::format("posting case results: {}", e->text()),
                           {log::id("run_id", run_id)});
                if (has_evidence) {
                    co_await on_spool(w, [run_id](CaseSpool& s) { s.drop_evidence(run_id); });
                } else {
                    // Named before the await (see run_case).
                    auto set_aside = [run_id, reason = e->text()](CaseSpool& s) { s.set_aside_result(run_id, reason); };
                    co_await on_spool(w, std::move(set_aside));
                    w.changed.notify();
                }
                continue;
            }
            error = *e;
        } else {
            const auto& response = std::get<ResultsResponse>(outcome);
            const Receipt* receipt = nullptr;
            for (const auto& r : response.items) {
                if (r.run_id == run_id) {
                    receipt = &r;
                    break;
                }
            }
            if (!receipt) {
                error = unanswered_failure("the answer does not name the result");
            } else {
                failures = 0;
                const std::string case_text = loaded->case_id ? loaded->case_id->text() : std::string();
                const std::string reason_word =
                    receipt->reason ? std::string(json::word_of(*receipt->reason)) : std::string();
                if (receipt->status == ReceiptStatus::rejected && evidence_reason(receipt->reason)) {
                    log::event(log::Level::warn, kUploadLog, "case evidence rejected; resending the result without it",
                               {log::id("run_id", run_id), log::own("reason", reason_word)});
                    co_await on_spool(w, [run_id](CaseSpool& s) { s.drop_evidence(run_id); });
                } else {
                    co_await on_spool(w, [run_id](CaseSpool& s) { s.remove(run_id); });
                    if (receipt->status == ReceiptStatus::rejected) {
                        log::event(log::Level::warn, kUploadLog, "case result rejected; dropping it",
                                   {log::id("run_id", run_id), log::word("case", case_text),
                                    log::own("reason", reason_word)});
                    } else {
                        log::event(log::Level::info, kUploadLog, "case result uploaded",
                                   {log::id("run_id", run_id), log::word("case", case_text),
                                    log::own("status", std::string(json::word_of(receipt->status)))});
                    }
                }
                steps(UploadStep::Settled);
                w.changed.notify();
                continue;
            }
        }

        ++failures;
        const auto [spooled, newest] = co_await on_spool(w, [](CaseSpool& s) {
            return std::pair(s.entries.size(),
                             s.entries.empty() ? std::optional<Uuid>() : std::optional<Uuid>(s.entries.rbegin()->first));
        });
        log::event(log::Level::warn, kUploadLog, fmt::format("posting case results: {}", error->text()),
                   {log::display("spooled", spooled)});
        // A wait the server asked for (Retry-After) is kept whoever wakes
        // the uploader meanwhile. A back-off after the server was away ends
        // early when a wake-up says the server answered again or a new
        // result waits; one after an answer that failed in itself (a 4xx,
        // an answer that does not decode) ends early for a new result only,
        // since the server answering says nothing new about it.
        auto* status = std::get_if<ClientError::Status>(&error->kind);
        if (status && status->retry_after) {
            co_await Clock::sleep(std::chrono::seconds(*status->retry_after));
        } else if (server_away(*error)) {
            co_await wait_or_wake(w, backoff_delay(failures, kUploadBackoffCap));
        } else {
            co_await wait_or_new_result(w, backoff_delay(failures, kUploadBackoffCap), newest);
        }
    }
}

}  // namespace mendrel::agent
