/*
 * Maps spdlog levels and key-value pairs onto the agent's own log, checking the filter before any
 * field is copied and then calling emit() directly.
 */
#include "core/log_event.hpp"

#include <spdlog/spdlog.h>

#include "core/log.hpp"

namespace mendrel {

namespace {

// critical has no counterpart and becomes error; off becomes off, which log_event() discards.
log::Level to_level(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return log::Level::trace;
        case spdlog::level::debug: return log::Level::debug;
        case spdlog::level::info: return log::Level::info;
        case spdlog::level::warn: return log::Level::warn;
        case spdlog::level::err:
        case spdlog::level::critical: return log::Level::error;
        default: return log::Level::off;
    }
}

}  // namespace

// Events go through the agent's filter, so MENDREL_LOG target directives
// apply to them like to every other event.
void log_event(spdlog::level::level_enum level, std::string_view target, const log::Message& message,
               std::initializer_list<LogField> fields) {
    const log::Level lvl = to_level(level);
    if (lvl == log::Level::off || !log::enabled(lvl, target)) return;
    std::vector<log::Field> out;
    out.reserve(fields.size());
    // `false` marks the value as not text, so it is shown without quotes, though append_fields()
    // still escapes its control characters.
    for (const auto& [key, value] : fields) out.push_back(log::Field{std::string(key), value.str(), false});
    log::detail::emit(lvl, target, message.view(), out);
}

}  // namespace mendrel
