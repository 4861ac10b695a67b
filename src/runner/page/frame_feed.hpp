#pragma once
// The pictures a page's screencast sends while a traced run acts on it: the
// newest one, kept with the instant the browser drew it, so that the trace
// frame after an action comes from what the browser already sent instead of
// a capture the run waits for.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace mendrel::runner {

// Wall-clock seconds since 1970, the clock the browser stamps its frames
// with.
double wall_seconds_now();

class FrameFeed {
public:
    // The browser's newest picture (base64 JPEG) and when it was drawn. An
    // older drawing than the one kept is ignored, and so is the first
    // picture after a start: it is the page as it was when asked for, and
    // may be drawn late, after what the run did since.
    void offer(std::string base64, double drawn_at);

    // The page is about to send pictures (again): nothing kept so far
    // counts.
    void restart();

    // The newest picture, decoded, when it was drawn at or after `since`:
    // a picture drawn before it may not show what happened since.
    std::optional<std::string> newest_since(double since);

    // When the settle pause after the last input action began: by then the
    // action's own commands were all answered, so a picture drawn after it
    // shows everything the action did at once.
    void note_settle(double at) { settle_started_.store(at); }
    double settle_started() const { return settle_started_.load(); }

    // How many pictures were handed out.
    uint64_t served() const { return served_.load(); }

private:
    std::mutex mutex_;
    std::string base64_;
    double drawn_at_ = -1;
    bool skip_next_ = false;
    std::atomic<double> settle_started_{-1};
    std::atomic<uint64_t> served_{0};
};

}  // namespace mendrel::runner
