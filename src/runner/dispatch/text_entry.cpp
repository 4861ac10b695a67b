// Text entry and form operations: fill, clear, press, typeText, select and check.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_fill(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("fill"));
}

OpAnswer op_clear(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("clear"));
}

OpAnswer op_press(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("press"));
}

OpAnswer op_type_text(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("typeText"));
}

OpAnswer op_select(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("select"));
}

OpAnswer op_check(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("check"));
}

}  // namespace mendrel::runner::dispatch
