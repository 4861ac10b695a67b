// The page-event form of waitFor.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_wait_for_page_event(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("waitFor"));
}

}  // namespace mendrel::runner::dispatch
