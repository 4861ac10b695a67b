#pragma once
// Structured log events with a target, a message and named fields, written
// through the process's logger as "target: message field=value ...".

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/common.h>

namespace mendrel {

using LogField = std::pair<std::string_view, std::string>;

void log_event(spdlog::level::level_enum level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace mendrel
