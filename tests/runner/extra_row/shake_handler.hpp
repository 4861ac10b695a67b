#pragma once
// The handler of the throwaway operation (shake_row.hpp), bound by the
// dispatcher of the test build (MENDREL_EXTRA_HANDLERS names this header).

#include <array>
#include <string>

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

// Answers the times asked (1 when not given); counts its calls.
OpAnswer op_shake(RunContext& run, const std::string& op, const Args& args);
extern int shake_calls;

inline constexpr std::array<ExtraHandler, 1> kExtraHandlers{{{kOpShake, op_shake}}};

}  // namespace mendrel::runner::dispatch
