#include "runner/desktop/desktop_error.hpp"

#include <fmt/format.h>

namespace mendrel::runner {

StepError desktop_error(const WorkerCallError& error) {
    switch (error.kind) {
        case WorkerCallError::Kind::Fail: return StepError::fail(error.message);
        case WorkerCallError::Kind::Error: return StepError::error(error.message);
        case WorkerCallError::Kind::Link: break;
    }
    return StepError::error(fmt::format("desktop: {}", error.message));
}

}  // namespace mendrel::runner
