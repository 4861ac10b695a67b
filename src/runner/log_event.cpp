/*
 * Writes events to spdlog's default logger as one line, "target: message key=value", with the
 * fields in the order given.
 */
#include "runner/log_event.hpp"

namespace mendrel::runner {

bool log_enabled(spdlog::level::level_enum level) { return spdlog::default_logger_raw()->should_log(level); }

void log_event(spdlog::level::level_enum level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    auto* logger = spdlog::default_logger_raw();
    // Leaves before any text is built when the level is off.
    if (!logger->should_log(level)) return;
    std::string text(target);
    text += ": ";
    text += message;
    for (const auto& [key, value] : fields) {
        text += ' ';
        text += key;
        text += '=';
        text += value;
    }
    // Passed as an argument, so braces in the text are not read as format fields.
    logger->log(level, "{}", text);
}

}  // namespace mendrel::runner
