#pragma once
// The in-memory queue of monitor and manual results waiting for upload, and
// the task that posts them to the server in batches.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "core/channel.hpp"
#include "core/locked.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

inline constexpr size_t kQueueMaxResults = 100;
inline constexpr std::chrono::seconds kQueueMaxAge{86400};
inline constexpr uint64_t kQueueMaxEvidence = 64ull << 20;
inline constexpr size_t kBatchMaxResults = 20;
inline constexpr uint64_t kBatchMaxEvidence = 8ull << 20;

class ResultQueue {
public:
    // Expires old results, makes room for this one, keeps the evidence held
    // within its limit, and wakes the upload.
    void push(runner::MaskedResult result);
    // Removes results a day old or older, counting them as dropped.
    void expire(std::chrono::system_clock::time_point now);
    // Copies from the front: at most `limit` results, and after the first
    // no more evidence than `budget` bytes in all.
    std::vector<runner::MaskedResult> take_batch(size_t limit, uint64_t budget);
    // expire, then take_batch, under one hold of the lock.
    std::vector<runner::MaskedResult> expire_and_take(std::chrono::system_clock::time_point now, size_t limit,
                                                      uint64_t budget);
    void remove(const Uuid& run_id);
    // Strips the queued result's evidence; false when it is not queued or
    // had none left to strip.
    bool strip(const Uuid& run_id);

    size_t size() const;
    uint64_t dropped() const;
    // Lowers dropped by what a check-in reported, never below 0.
    void acknowledge_dropped(uint64_t reported);

    // Moves on with every push; the upload waits for it to move.
    const Watch<uint64_t>& pushes() const { return pushes_; }

private:
    // The results queued and those dropped, behind the queue's one lock.
    struct Queued {
        std::deque<runner::MaskedResult> results;
        uint64_t dropped = 0;
    };
    static void expire_in(Queued& q, std::chrono::system_clock::time_point now);
    static std::vector<runner::MaskedResult> batch_of(const Queued& q, size_t limit, uint64_t budget);

    Locked<Queued> queued_;
    Watch<uint64_t> pushes_{0};
};

// The upload loop; never returns. A failed post waits its back-off. When
// the failure said the server was away, any exchange the server answers and
// the agent accepts on `api` meanwhile ends it: a check-in, a case poll, a
// case result. A Retry-After the server gave is waited in full.
boost::asio::awaitable<void> upload_result_task(ApiClient api, std::string token, std::shared_ptr<ResultQueue> queue);

}  // namespace mendrel::agent
