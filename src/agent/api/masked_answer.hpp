#pragma once
// An exploration request's answer as it leaves the agent. Each maker takes
// only what is masked already: a session's state answer (every text in it
// a MaskedText), a trial's or a manual run's MaskedResult, a refusal's
// MaskedText, or the agent's own words (OwnText). So the post of an answer,
// which takes one, cannot be handed a session's text that skipped the
// masking: that does not compile.

#include <cstddef>
#include <utility>

#include "core/json.hpp"
#include "core/masked_text.hpp"

namespace mendrel::runner {
struct ExploreAnswer;
class MaskedResult;
}  // namespace mendrel::runner

namespace mendrel::agent {

// What an answer keeps of a refusal's text that quotes another's (a
// reader's message, an engine's error, the request's own words).
inline constexpr size_t kRefusalBound = 4096;

class MaskedAnswer {
public:
    // JSON null: an answer with nothing in it.
    MaskedAnswer() = default;

    // {"error": message}: a refusal or a failure.
    static MaskedAnswer error(MaskedText message);
    // The same, in the agent's own words (a text with none of a session's
    // or a run's in it).
    static MaskedAnswer error(OwnText message);
    // The empty object: a closed session.
    static MaskedAnswer empty();
    // The state after an open, a script or an observation.
    static MaskedAnswer of_state(runner::ExploreAnswer answer);
    // A trial's whole result, its evidence entries in place of the plain
    // evidence records.
    static MaskedAnswer of_trial(const runner::MaskedResult& result);
    // A manual run's summary: {run_id, result, message, duration_ms}.
    static MaskedAnswer of_manual_run(const runner::MaskedResult& result);

    // The JSON value, as it is posted.
    const json::Json& value() const noexcept { return value_; }
    operator const json::Json&() const noexcept { return value_; }

private:
    explicit MaskedAnswer(json::Json value) noexcept : value_(std::move(value)) {}

    json::Json value_;
};

}  // namespace mendrel::agent
