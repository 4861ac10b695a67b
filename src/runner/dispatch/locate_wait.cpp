// Locating and waiting: find, the selector, URL and window forms of waitFor, and wait.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_find(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("find"));
}

OpAnswer op_wait_for(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("waitFor"));
}

OpAnswer op_wait(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("wait"));
}

}  // namespace mendrel::runner::dispatch
