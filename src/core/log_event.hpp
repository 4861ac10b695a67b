#pragma once
// Structured log events with a target, a message and named fields, written
// through the process's logger as "target: message field=value ...".

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "core/log.hpp"
#include "core/masked_text.hpp"
#include "core/uuid.hpp"

namespace mendrel {

// A field's value: a run's text masked, a text of the agent's own, or a
// number; never a bare string, so a run's text cannot reach a line
// unmasked.
class LogValue {
public:
    LogValue(const MaskedText& text) : value_(text.str()) {}
    LogValue(MaskedText&& text) : value_(std::move(text).take()) {}
    LogValue(OwnText text) : value_(std::move(text).take()) {}
    LogValue(const Uuid& id) : value_(id.text()) {}
    template <class N>
        requires(std::is_arithmetic_v<N> && !std::is_same_v<N, char>)
    LogValue(N number) : value_(fmt::format("{}", number)) {}

    const std::string& str() const noexcept { return value_; }

private:
    std::string value_;
};

using LogField = std::pair<std::string_view, LogValue>;

void log_event(spdlog::level::level_enum level, std::string_view target, const log::Message& message,
               std::initializer_list<LogField> fields = {});

}  // namespace mendrel
