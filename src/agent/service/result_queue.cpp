#include "agent/service/result_queue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent/api/listener_calls.hpp"
#include "agent/api/backoff.hpp"
#include "agent/api/sender.hpp"
#include "agent/service/call_errors.hpp"
#include "agent/run/result_size.hpp"
#include "core/log.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "mendrel_agent::service";
constexpr auto kIdleWait = std::chrono::seconds(5);

}  // namespace

void ResultQueue::expire_in(Queued& q, std::chrono::system_clock::time_point now) {
    const size_t before = q.results.size();
    std::erase_if(q.results, [&](const runner::MaskedResult& r) { return now - r->started_at >= kQueueMaxAge; });
    q.dropped += before - q.results.size();
}

std::vector<runner::MaskedResult> ResultQueue::batch_of(const Queued& q, size_t limit, uint64_t budget) {
    std::vector<runner::MaskedResult> batch;
    uint64_t taken = 0;
    for (const auto& r : q.results) {
        if (batch.size() >= limit) break;
        const uint64_t size = total_evidence_bytes(*r);
        if (!batch.empty() && taken + size > budget) break;
        batch.push_back(r);
        taken += size;
    }
    return batch;
}

void ResultQueue::expire(std::chrono::system_clock::time_point now) {
    queued_.with([&](Queued& q) { expire_in(q, now); });
}

void ResultQueue::push(runner::MaskedResult result) {
    const auto now = Clock::system_now();
    queued_.with([&](Queued& q) {
        expire_in(q, now);
        while (q.results.size() >= kQueueMaxResults) {
            q.results.pop_front();
            ++q.dropped;
        }
        q.results.push_back(std::move(result));
        uint64_t total = 0;
        for (const auto& r : q.results) total += total_evidence_bytes(*r);
        // The oldest give up their evidence first; the newest too if need be.
        for (auto& r : q.results) {
            if (total <= kQueueMaxEvidence) break;
            const uint64_t size = total_evidence_bytes(*r);
            r.strip_evidence();
            total -= size;
        }
    });
    pushes_.set(pushes_.get() + 1);
}

std::vector<runner::MaskedResult> ResultQueue::take_batch(size_t limit, uint64_t budget) {
    return queued_.with([&](const Queued& q) { return batch_of(q, limit, budget); });
}

std::vector<runner::MaskedResult> ResultQueue::expire_and_take(std::chrono::system_clock::time_point now, size_t limit,
                                                               uint64_t budget) {
    return queued_.with([&](Queued& q) {
        expire_in(q, now);
        return batch_of(q, limit, budget);
    });
}

void ResultQueue::remove(const Uuid& run_id) {
    queued_.with([&](Queued& q) {
        std::erase_if(q.results, [&](const runner::MaskedResult& r) { return r->run_id == run_id; });
    });
}

bool ResultQueue::strip(const Uuid& run_id) {
    return queued_.with([&](Queued& q) {
        for (auto& r : q.results) {
            if (r->run_id != run_id) continue;
            bool had = !r->evidence.empty();
            for (const auto& s : r->steps) had = had || !s.evidence.empty();
            r.strip_evidence();
            return had;
        }
        return false;
    });
}

size_t ResultQueue::size() const {
    return queued_.with([](const Queued& q) { return q.results.size(); });
}

uint64_t ResultQueue::dropped() const {
    return queued_.with([](const Queued& q) { return q.dropped; });
}

void ResultQueue::acknowledge_dropped(uint64_t reported) {
    queued_.with([&](Queued& q) { q.dropped = reported >= q.dropped ? 0 : q.dropped - reported; });
}

namespace {

std::string reason_word(const std::optional<documents::ReceiptReason>& reason) {
    if (!reason) return "";
    return std::string(json::word_of(*reason));
}

bool named_in(const ResultsResponse& answer, const std::vector<runner::MaskedResult>& batch) {
    for (const auto& receipt : answer.items)
        for (const auto& r : batch)
            if (r->run_id == receipt.run_id) return true;
    return false;
}

}  // namespace

boost::asio::awaitable<void> upload_result_task(ApiClient api, std::string token, std::shared_ptr<ResultQueue> queue) {
    ServerSender sender(results_pace());
    size_t limit = kBatchMaxResults;
    // Results queued before the task began count as pushes it has not seen.
    uint64_t seen = 0;
    // A back-off of the failures in a row was cut short by the server
    // answering another call: the next ones wait in full, or a server that
    // answers the other calls and fails every upload would have the same
    // batch posted again after every answer it gives them.
    bool woken_back = false;
    for (;;) {
        // A push made while a post was in flight has moved the version on,
        // so this wait ends at once for it.
        co_await (queue->pushes().changed(seen) || Clock::sleep(kIdleWait));
        seen = queue->pushes().version();
        for (;;) {
            auto batch = queue->expire_and_take(Clock::system_now(), limit, kBatchMaxEvidence);
            if (batch.empty()) break;
            std::vector<const runner::MaskedResult*> pointers;
            for (const auto& r : batch) pointers.push_back(&r);
            // Read before the post, so an exchange answered while it is in
            // flight still ends the back-off after a failure.
            const uint64_t back_seen = server_answers(api).version();
            auto outcome = co_await post_results(sender, api, token, pointers);

            std::optional<ClientError> failure;
            Clock::duration delay = sender.pause();
            if (auto* error = std::get_if<ClientError>(&outcome)) {
                if (has_status(*error, 413)) {
                    if (batch.size() > 1) {
                        limit = 1;
                        continue;
                    }
                    // A lone result too large: without its evidence it goes
                    // again at once. One that carries none already cannot
                    // shrink, so it waits like any other failure.
                    if (queue->strip(batch.front()->run_id)) continue;
                    delay = sender.fail(*error);
                }
                failure = *error;
            } else {
                const auto& answer = std::get<ResultsResponse>(outcome);
                limit = kBatchMaxResults;
                // Whether the answer changed the queue: a receipt that
                // removes a result or strips evidence it still had. One
                // that changes nothing would have the same batch posted
                // again at once, for ever: it waits as a failure.
                bool changed = false;
                for (const auto& receipt : answer.items) {
                    bool named = false;
                    for (const auto& r : batch) named = named || r->run_id == receipt.run_id;
                    if (receipt.status != ReceiptStatus::rejected) {
                        queue->remove(receipt.run_id);
                        changed = changed || named;
                    } else if (receipt.reason == documents::ReceiptReason::evidence_too_large ||
                               receipt.reason == documents::ReceiptReason::evidence_invalid) {
                        log::event(log::Level::warn, kTarget, "evidence rejected; resending the result without it",
                                   {log::id("run_id", receipt.run_id),
                                    log::own("reason", reason_word(receipt.reason))});
                        changed = queue->strip(receipt.run_id) || changed;
                    } else {
                        log::event(log::Level::warn, kTarget, "result rejected",
                                   {log::id("run_id", receipt.run_id),
                                    log::own("reason", reason_word(receipt.reason))});
                        queue->remove(receipt.run_id);
                        changed = changed || named;
                    }
                }
                if (changed) {
                    woken_back = false;
                    continue;
                }
                failure = unanswered_failure(answer.items.empty() || !named_in(answer, batch)
                                                 ? "the answer names none of the posted results"
                                                 : "the answer changes none of the posted results");
                delay = sender.fail(*failure);
            }

            log::event(log::Level::warn, kTarget, OwnText(fmt::format("posting results: {}", failure->text())),
                       {log::display("queued", queue->size())});
            // A push does not cut the back-off short. The server answering
            // another exchange does, once in a row of failures, when this
            // failure said it was away (or the queue would overflow
            // meanwhile); a wait it asked for, or one after an answer that
            // failed in itself, is kept in full.
            if (delay > Clock::duration::zero()) {
                if (server_away(*failure) && !woken_back) {
                    auto woke = co_await (server_answers(api).changed(back_seen) || Clock::sleep(delay));
                    if (woke.index() == 0) {
                        sender.wake();
                        woken_back = true;
                    }
                } else {
                    co_await Clock::sleep(delay);
                }
            }
            break;
        }
    }
}

}  // namespace mendrel::agent
