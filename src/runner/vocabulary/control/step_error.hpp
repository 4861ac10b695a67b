#pragma once
// The error vocabulary of the step primitives.

#include <string>
#include <utility>
#include <variant>

#include "core/result.hpp"
#include "runner/vocabulary/control/cdp_error.hpp"

namespace mendrel::runner {

struct StepError {
    enum class Kind { Fail, Error, Aborted };
    Kind kind = Kind::Error;
    std::string message;  // empty for Aborted

    static StepError fail(std::string m) { return {Kind::Fail, std::move(m)}; }
    static StepError error(std::string m) { return {Kind::Error, std::move(m)}; }
    static StepError aborted() { return {Kind::Aborted, {}}; }
    bool operator==(const StepError&) const = default;
};

// A frame call's error: the DevTools error telling that what it addressed is
// gone (callers may retry), the frame gone, or another step error.
struct FrameError {
    enum class Kind { Cdp, Gone, Other };
    Kind kind = Kind::Other;
    CdpError cdp;    // Cdp only
    StepError step;  // Other only

    static FrameError from_cdp(CdpError e) { return {Kind::Cdp, std::move(e), {}}; }
    static FrameError gone() { return {Kind::Gone, {}, {}}; }
    static FrameError other(StepError e) { return {Kind::Other, {}, std::move(e)}; }
};

template <class T>
using StepResult = Result<T, StepError>;
template <class T>
using FrameResult = Result<T, FrameError>;

// Error "browser: {}" of a DevTools error.
StepError browser_error(const CdpError& error);
// Whether the error says that the frame, session, node, object or context
// the command named no longer exists (a retry against fresh state may work).
bool is_stale_error(const CdpError& error);
// The Cdp form of a stale error, else Other with "browser: {}".
FrameError map_cdp_error(const CdpError& error);
// A frame error as a step error.
StepError frame_went_away_error(FrameError error);

}  // namespace mendrel::runner
