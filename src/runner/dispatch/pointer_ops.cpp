// Pointer operations: click, clickAt, hover, drag and scroll.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_click(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("click"));
}

OpAnswer op_click_at(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("clickAt"));
}

OpAnswer op_hover(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("hover"));
}

OpAnswer op_drag(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("drag"));
}

OpAnswer op_scroll(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("scroll"));
}

}  // namespace mendrel::runner::dispatch
