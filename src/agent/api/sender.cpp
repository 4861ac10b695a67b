#include "agent/api/sender.hpp"

#include <algorithm>
#include <string_view>

#include "agent/api/backoff.hpp"
#include "agent/api/exchange.hpp"

namespace mendrel::agent {

namespace {

// Paused bodies kept at once; past it the one whose pause ends first goes.
constexpr size_t kPausesKept = 64;

void mix(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
void mix(uint64_t& h, std::string_view text) {
    mix(h, std::hash<std::string_view>{}(text));
    mix(h, text.size());
}

}  // namespace

SendPace capped_pace(uint64_t cap_seconds) {
    SendPace pace;
    pace.cap = [cap_seconds] { return cap_seconds; };
    return pace;
}

SendPace results_pace() {
    SendPace pace = capped_pace(kUploadBackoffCap);
    pace.shrinks_when_too_large = true;
    return pace;
}

std::optional<Clock::duration> retry_after_wait(const ClientError& error, std::optional<uint64_t> cap) {
    const auto* status = std::get_if<ClientError::Status>(&error.kind);
    if (!status || !status->retry_after || *status->retry_after == 0) return std::nullopt;
    // Bounded before it becomes a duration: a count of seconds near 2^64
    // does not fit one and would wrap into no wait at all.
    const uint64_t seconds = std::min(*status->retry_after, cap.value_or(kRetryAfterCeiling));
    return std::chrono::seconds(static_cast<int64_t>(seconds));
}

uint64_t request_digest(const ApiRequest& request) {
    uint64_t h = 0;
    mix(h, request.method);
    mix(h, request.path);
    mix(h, request.bearer);
    if (const auto* j = std::get_if<ApiRequest::JsonBody>(&request.body)) {
        mix(h, j->text);
    } else if (const auto* m = std::get_if<ApiRequest::Multipart>(&request.body)) {
        for (const auto& p : m->parts) {
            mix(h, p.name);
            mix(h, p.file_name.value_or(std::string()));
            mix(h, p.content_type);
            mix(h, p.data.size());
            // The JSON part says what the files are: a result stripped of
            // its evidence changes it. The files go by their heads alone,
            // so megabytes of evidence are not read again for this.
            if (p.content_type == "application/json") mix(h, p.data);
        }
    }
    return h;
}

ServerSender::ServerSender(SendPace pace) : pace_(std::move(pace)) {}

boost::asio::awaitable<ApiResult> ServerSender::send(const ApiClient& api, const ApiRequest& request) {
    const uint64_t digest = request_digest(request);
    std::optional<Clock::time_point> hold;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        std::erase_if(not_before_, [&](const auto& entry) { return entry.second <= now; });
        if (auto it = not_before_.find(digest); it != not_before_.end()) hold = it->second;
        ++sends_;
        if (hold) ++held_sends_;
    }
    // Whatever ended the loop's own wait early, the same body does not go
    // again before its pause: only `wake` lifts it.
    if (hold) {
        for (;;) {
            co_await Clock::sleep_until(*hold);
            std::lock_guard lock(mutex_);
            auto it = not_before_.find(digest);
            if (it == not_before_.end() || it->second <= Clock::now()) break;
            hold = it->second;
        }
    }

    const auto started = Clock::now();
    auto result = co_await send_request(api, request);

    std::optional<ClientError> failure;
    if (auto* e = std::get_if<ClientError>(&result)) failure = *e;
    else if (auto e = check_response(std::get<ApiAnswer>(result))) failure = std::move(*e);
    // Read before the lock: the loop's cap may look at its own state.
    const uint64_t cap = failure ? pace_.cap() : 0;
    std::lock_guard lock(mutex_);
    last_digest_ = digest;
    if (!failure) {
        failures_before_success_ = failures_;
        failures_ = 0;
        last_succeeded_ = true;
        pause_ = {};
        not_before_.erase(digest);
        if (pace_.repeat_after_success > Clock::duration::zero())
            not_before_[digest] = started + pace_.repeat_after_success;
    } else {
        settle_failure_locked(*failure, digest, cap, false, false);
    }
    if (not_before_.size() > kPausesKept) {
        auto first = std::min_element(not_before_.begin(), not_before_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
        not_before_.erase(first);
    }
    co_return result;
}

void ServerSender::settle_failure_locked(const ClientError& error, uint64_t digest, uint64_t cap,
                                         bool after_success, bool declared) {
    const uint32_t base = after_success ? failures_before_success_ : failures_;
    last_succeeded_ = false;
    const auto* status = std::get_if<ClientError::Status>(&error.kind);
    // A body too large is no failure of the server's: the loop sends a
    // smaller one at once, and the same one only after a back-off.
    const bool too_large = pace_.shrinks_when_too_large && !declared && status && status->status == 413;
    const uint32_t counted = too_large ? base : base + 1;
    failures_ = counted;
    std::optional<Clock::duration> wait;
    if (pace_.heeds_retry_after)
        wait = retry_after_wait(error, pace_.retry_after_capped ? std::optional(cap) : std::nullopt);
    if (!wait) {
        const uint32_t n = std::max<uint32_t>(counted, 1);
        wait = pace_.backoff ? pace_.backoff(n, cap) : backoff_delay(n, cap);
    }
    pause_ = too_large ? Clock::duration::zero() : *wait;
    not_before_[digest] = Clock::now() + *wait;
}

Clock::duration ServerSender::fail(const ClientError& error) { return declare_failure(error, std::nullopt); }

Clock::duration ServerSender::fail(const ClientError& error, const ApiRequest& request) {
    return declare_failure(error, request_digest(request));
}

Clock::duration ServerSender::declare_failure(const ClientError& error, std::optional<uint64_t> digest) {
    const uint64_t cap = pace_.cap();
    std::lock_guard lock(mutex_);
    settle_failure_locked(error, digest.value_or(last_digest_), cap, last_succeeded_, true);
    return pause_;
}

void ServerSender::lift(const ApiRequest& request) {
    const uint64_t digest = request_digest(request);
    std::lock_guard lock(mutex_);
    not_before_.erase(digest);
}

void ServerSender::wake() {
    std::lock_guard lock(mutex_);
    not_before_.clear();
}

uint32_t ServerSender::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

Clock::duration ServerSender::pause() const {
    std::lock_guard lock(mutex_);
    return pause_;
}

uint64_t ServerSender::sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

uint64_t ServerSender::held_sends() const {
    std::lock_guard lock(mutex_);
    return held_sends_;
}

}  // namespace mendrel::agent
