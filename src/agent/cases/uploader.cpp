#include "agent/cases/uploader.hpp"


#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "agent/api/listener_calls.hpp"
#include "agent/cases/spool_ops.hpp"
#include "agent/api/backoff.hpp"
#include "agent/api/sender.hpp"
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

// Waits for the delay or a wake-up of `upload`, whichever comes first;
// true when the wake-up came first.
asio::awaitable<bool> wait_or_wake(CaseWorker& w, Clock::duration delay) {
    auto r = co_await (w.upload.notified() || Clock::sleep(delay));
    co_return r.index() == 0;
}

// Waits for the delay, ending early only when a result newer than `newest`
// (the newest spooled when the wait began) has been spooled meanwhile; the
// other wake-ups (the server answering again) leave the wait as it is.
// True when a new result ended it.
asio::awaitable<bool> wait_or_new_result(CaseWorker& w, Clock::duration delay, std::optional<Uuid> newest) {
    const auto until = Clock::now() + delay;
    for (;;) {
        const auto now = Clock::now();
        if (now >= until) co_return false;
        auto r = co_await (w.upload.notified() || Clock::sleep(until - now));
        if (r.index() == 1) co_return false;
        auto latest = co_await on_spool(w, [](CaseSpool& s) -> std::optional<Uuid> {
            if (s.entries.empty()) return std::nullopt;
            return s.entries.rbegin()->first;
        });
        if (latest && (!newest || *newest < *latest)) co_return true;
    }
}

}  // namespace

asio::awaitable<void> upload_case_results(std::shared_ptr<CaseWorker> worker, UploadHook steps) {
    CaseWorker& w = *worker;
    ServerSender sender(results_pace());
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

        std::vector<const runner::MaskedResult*> list{&*loaded};
        auto outcome = co_await post_results(sender, w.api, w.token, std::move(list));
        steps(UploadStep::Answered);

        std::optional<ClientError> error;
        if (auto* e = std::get_if<ClientError>(&outcome)) {
            auto* status = std::get_if<ClientError::Status>(&e->kind);
            auto* transport = std::get_if<ClientError::Transport>(&e->kind);
            const bool has_evidence = !(*loaded)->evidence.empty();
            if (status && status->status == 413 && has_evidence) {
                // Too large: the result goes again at once, without evidence.
                co_await on_spool(w, [run_id](CaseSpool& s) { s.drop_evidence(run_id); });
                continue;
            }
            // One too large that carries no evidence cannot shrink: it waits
            // its back-off like any failure, or it would go again at once.
            if (status && status->status == 413) sender.fail(*e);
            if (transport && transport->not_sent) {
                // A body that cannot be built (an evidence media type that
                // does not parse) fails the same way every time: first
                // without its evidence, then the result is set aside, so it
                // never holds back the results after it for ever.
                log::event(log::Level::warn, kUploadLog, OwnText(fmt::format("posting case results: {}", e->text())),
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
                sender.fail(*error);
            } else if (receipt->status == ReceiptStatus::rejected && evidence_reason(receipt->reason) &&
                       (*loaded)->evidence.empty()) {
                // Its evidence is gone already: dropping it again changes
                // nothing, and the same result would go again at once, for
                // ever. It waits its back-off as a failed post.
                log::event(log::Level::warn, kUploadLog, "case evidence rejected; resending the result without it",
                           {log::id("run_id", run_id), log::word("reason", json::word_of(*receipt->reason))});
                error = unanswered_failure(fmt::format("the server rejects the evidence of a result that has none ({})",
                                                       json::word_of(*receipt->reason)));
                sender.fail(*error);
            } else {
                const std::string case_text = (*loaded)->case_id ? (*loaded)->case_id->text() : std::string();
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

        const auto [spooled, newest] = co_await on_spool(w, [](CaseSpool& s) {
            return std::pair(s.entries.size(),
                             s.entries.empty() ? std::optional<Uuid>() : std::optional<Uuid>(s.entries.rbegin()->first));
        });
        log::event(log::Level::warn, kUploadLog, OwnText(fmt::format("posting case results: {}", error->text())),
                   {log::display("spooled", spooled)});
        // A wait the server asked for (Retry-After) is kept whoever wakes
        // the uploader meanwhile. A back-off after the server was away ends
        // early when a wake-up says the server answered again or a new
        // result waits; one after an answer that failed in itself (a 4xx,
        // an answer that does not decode) ends early for a new result only,
        // since the server answering says nothing new about it.
        // The pause is the sender's: Retry-After bounded, else the back-off.
        // A wake-up that ends the wait early lifts it for the next post.
        const auto pause = sender.pause();
        if (retry_after_wait(*error, std::nullopt)) {
            co_await Clock::sleep(pause);
        } else if (server_away(*error)) {
            if (co_await wait_or_wake(w, pause)) sender.wake();
        } else {
            if (co_await wait_or_new_result(w, pause, newest)) sender.wake();
        }
    }
}

}  // namespace mendrel::agent
