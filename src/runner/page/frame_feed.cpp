#include "runner/page/frame_feed.hpp"

#include <chrono>

#include "core/base64.hpp"

namespace mendrel::runner {

double wall_seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void FrameFeed::restart() {
    std::lock_guard lock(mutex_);
    base64_.clear();
    drawn_at_ = -1;
    skip_next_ = true;
}

void FrameFeed::offer(std::string base64, double drawn_at) {
    std::lock_guard lock(mutex_);
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    if (drawn_at < drawn_at_) return;
    base64_ = std::move(base64);
    drawn_at_ = drawn_at;
}

std::optional<std::string> FrameFeed::newest_since(double since) {
    std::string copy;
    {
        std::lock_guard lock(mutex_);
        if (base64_.empty() || drawn_at_ < since) return std::nullopt;
        copy = base64_;
    }
    auto decoded = decode_base64(copy);
    if (!decoded.ok() || decoded.bytes.empty()) return std::nullopt;
    served_.fetch_add(1);
    return std::move(decoded.bytes);
}

}  // namespace mendrel::runner
