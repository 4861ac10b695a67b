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
    std::optional<Clock::time_point> hold = rounds_.with([&](Rounds& r) {
        const auto now = Clock::now();
        std::erase_if(r.not_before, [&](const auto& entry) { return entry.second <= now; });
        std::optional<Clock::time_point> until;
        if (auto it = r.not_before.find(digest); it != r.not_before.end()) until = it->second;
        ++r.sends;
        if (until) ++r.held_sends;
        return until;
    });
    // Whatever ended the loop's own wait early, the same body does not go
    // again before its pause: only `wake` lifts it.
    while (hold) {
        co_await Clock::sleep_until(*hold);
        hold = rounds_.with([&](const Rounds& r) -> std::optional<Clock::time_point> {
            auto it = r.not_before.find(digest);
            if (it == r.not_before.end() || it->second <= Clock::now()) return std::nullopt;
            return it->second;
        });
    }

    const auto started = Clock::now();
    auto result = co_await send_request(api, request);

    std::optional<ClientError> failure;
    if (auto* e = std::get_if<ClientError>(&result)) failure = *e;
    else if (auto e = check_response(std::get<ApiAnswer>(result))) failure = std::move(*e);
    // Read before the lock: the loop's cap may look at its own state.
    const uint64_t cap = failure ? pace_.cap() : 0;
    rounds_.with([&](Rounds& r) {
        r.last_digest = digest;
        if (!failure) {
            r.failures_before_success = r.failures;
            r.failures = 0;
            r.last_succeeded = true;
            r.pause = {};
            r.not_before.erase(digest);
            if (pace_.repeat_after_success > Clock::duration::zero())
                r.not_before[digest] = started + pace_.repeat_after_success;
        } else {
            settle_failure(r, *failure, digest, cap, false, false);
        }
        if (r.not_before.size() > kPausesKept) {
            auto first = std::min_element(r.not_before.begin(), r.not_before.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
            r.not_before.erase(first);
        }
    });
    co_return result;
}

void ServerSender::settle_failure(Rounds& r, const ClientError& error, uint64_t digest, uint64_t cap,
                                  bool after_success, bool declared) const {
    const uint32_t base = after_success ? r.failures_before_success : r.failures;
    r.last_succeeded = false;
    const auto* status = std::get_if<ClientError::Status>(&error.kind);
    // A body too large is no failure of the server's: the loop sends a
    // smaller one at once, and the same one only after a back-off.
    const bool too_large = pace_.shrinks_when_too_large && !declared && status && status->status == 413;
    const uint32_t counted = too_large ? base : base + 1;
    r.failures = counted;
    std::optional<Clock::duration> wait;
    if (pace_.heeds_retry_after)
        wait = retry_after_wait(error, pace_.retry_after_capped ? std::optional(cap) : std::nullopt);
    if (!wait) {
        const uint32_t n = std::max<uint32_t>(counted, 1);
        wait = pace_.backoff ? pace_.backoff(n, cap) : backoff_delay(n, cap);
    }
    r.pause = too_large ? Clock::duration::zero() : *wait;
    r.not_before[digest] = Clock::now() + *wait;
}

Clock::duration ServerSender::fail(const ClientError& error) { return declare_failure(error, std::nullopt); }

Clock::duration ServerSender::fail(const ClientError& error, const ApiRequest& request) {
    return declare_failure(error, request_digest(request));
}

Clock::duration ServerSender::declare_failure(const ClientError& error, std::optional<uint64_t> digest) {
    const uint64_t cap = pace_.cap();
    return rounds_.with([&](Rounds& r) {
        settle_failure(r, error, digest.value_or(r.last_digest), cap, r.last_succeeded, true);
        return r.pause;
    });
}

void ServerSender::lift(const ApiRequest& request) {
    const uint64_t digest = request_digest(request);
    rounds_.with([&](Rounds& r) { r.not_before.erase(digest); });
}

void ServerSender::wake() {
    rounds_.with([](Rounds& r) { r.not_before.clear(); });
}

uint32_t ServerSender::failures() const {
    return rounds_.with([](const Rounds& r) { return r.failures; });
}

Clock::duration ServerSender::pause() const {
    return rounds_.with([](const Rounds& r) { return r.pause; });
}

uint64_t ServerSender::sends() const {
    return rounds_.with([](const Rounds& r) { return r.sends; });
}

uint64_t ServerSender::held_sends() const {
    return rounds_.with([](const Rounds& r) { return r.held_sends; });
}

}  // namespace mendrel::agent
