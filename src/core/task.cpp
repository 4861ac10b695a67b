#include "core/task.hpp"

#include "core/error.hpp"
#include "core/log_event.hpp"

namespace mendrel {

void report_task_exception(std::exception_ptr e) noexcept {
    if (!e) return;
    try {
        try {
            std::rethrow_exception(e);
        } catch (const Error& err) {
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", err.display()}});
        } catch (const std::exception& err) {
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", err.what()}});
        } catch (...) {
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", "unknown"}});
        }
    } catch (...) {
        // Logging itself failed; there is nobody left to tell.
    }
}

}  // namespace mendrel
