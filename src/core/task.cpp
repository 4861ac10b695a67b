#include "core/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>

#include "core/log_event.hpp"

namespace mendrel {

std::string broken_off_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "the task broke off";
}

void report_task_exception(std::exception_ptr e) noexcept {
    if (!e) return;
    try {
        try {
            std::rethrow_exception(e);
        } catch (const boost::asio::multiple_exceptions& err) {
            // Both sides of an awaited race failed, as a stop that cancels
            // them both does: the first side's failure tells what ended it.
            if (err.first_exception() && err.first_exception() != e) return report_task_exception(err.first_exception());
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", OwnText(err.what())}});
        } catch (const boost::system::system_error& err) {
            // A task ended by cancellation (its abort, or the end of what it
            // waited on) has not failed: whoever ended it reports why.
            if (err.code() == boost::asio::error::operation_aborted) {
                log_event(spdlog::level::debug, "mdr_core::task", "a task ended by cancellation");
                return;
            }
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", OwnText(err.what())}});
        } catch (const std::exception& err) {
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", OwnText(err.what())}});
        } catch (...) {
            log_event(spdlog::level::err, "mdr_core::task", "a task ended with an error", {{"error", OwnText("unknown")}});
        }
    } catch (...) {
        // Logging itself failed; there is nobody left to tell.
    }
}

}  // namespace mendrel
