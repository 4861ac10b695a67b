#pragma once
// The handler of the throwaway operation (shake_row.hpp), found from its row
// by the dispatcher of the test build (MENDREL_EXTRA_HANDLERS names this
// header).

#include "runner/operations/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

// Answers the times asked (1 when not given); counts its calls.
OpAnswer handle(Op<kOpShake>, RunContext& run, const Args& args);
extern int shake_calls;

}  // namespace mendrel::runner::dispatch
