// File uploads.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

OpAnswer op_upload(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("upload"));
}

}  // namespace mendrel::runner::dispatch
