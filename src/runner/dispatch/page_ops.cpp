// Pages, dialogs and windows: navigate, closePage, answerDialogs and dismissWindows.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_navigate(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("navigate"));
}

OpAnswer op_close_page(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("closePage"));
}

OpAnswer op_answer_dialogs(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("answerDialogs"));
}

OpAnswer op_dismiss_windows(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("dismissWindows"));
}

}  // namespace mendrel::runner::dispatch
