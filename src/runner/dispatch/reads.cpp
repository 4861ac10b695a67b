// Reading and evidence: readText, readTable, snapshot, screenshot and cookies.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_read_text(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("readText"));
}

OpAnswer op_read_table(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("readTable"));
}

OpAnswer op_snapshot(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("snapshot"));
}

OpAnswer op_screenshot(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("screenshot"));
}

OpAnswer op_cookies(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("cookies"));
}

}  // namespace mendrel::runner::dispatch
