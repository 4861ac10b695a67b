#pragma once
// What a run slot holds, as messages name it; the evidence bytes a finished
// result carries; and the hand-over of a run's steps to its live view.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.hpp"

namespace mendrel::runner {

enum class RunKind : uint8_t { monitor = 0, manual = 1, case_run = 2, session = 3, trial = 4 };

struct RunHolder {
    std::string name;
    RunKind kind = RunKind::monitor;

    // The kind's words, one blank, the name ("trial run of checkout").
    std::string label() const;
};

// The words that name a kind of run in messages.
const char* run_kind_words(RunKind kind);

// The sum of the evidence files' lengths of a result (its JSON text not
// counted): each item of `result.evidence` holds its file's bytes in
// `content`.
template <class Result>
uint64_t total_evidence_bytes(const Result& result) {
    uint64_t total = 0;
    for (const auto& item : result.evidence) total += static_cast<uint64_t>(item.content.size());
    return total;
}

// The live view's copy of a run's steps: the last 64, how many earlier ones
// were left out, and when the step in progress began.
template <class Step>
class LiveSteps {
public:
    static constexpr size_t kKept = 64;

    void set_steps(std::span<const Step> steps, std::optional<Clock::time_point> step_started) {
        std::lock_guard lock(mutex_);
        const size_t skip = steps.size() > kKept ? steps.size() - kKept : 0;
        steps_.assign(steps.begin() + static_cast<std::ptrdiff_t>(skip), steps.end());
        left_out_ = skip;
        step_started_ = step_started;
    }
    std::vector<Step> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    size_t left_out() const {
        std::lock_guard lock(mutex_);
        return left_out_;
    }
    std::optional<Clock::time_point> step_started() const {
        std::lock_guard lock(mutex_);
        return step_started_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Step> steps_;
    size_t left_out_ = 0;
    std::optional<Clock::time_point> step_started_;
};

// Hands the run's steps to its live view, when one is attached: the
// recorder's `live` (a pointer to something with `set_steps`), `steps` and
// `step_started` (unset before the first step began).
template <class Recorder>
void publish_steps_to_live(const Recorder& recorder) {
    if (!recorder.live) return;
    recorder.live->set_steps(std::span(recorder.steps.data(), recorder.steps.size()), recorder.step_started);
}

}  // namespace mendrel::runner
