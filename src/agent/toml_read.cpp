#include "agent/toml_read.hpp"

#include <sstream>

#include <fmt/format.h>

#include "core/float_text.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel::agent::toml_read {

namespace {

// toml11 counts columns in bytes; messages count characters.
size_t char_column(const std::string& line, size_t byte_column) {
    size_t bytes = byte_column > 0 ? byte_column - 1 : 0;
    if (bytes > line.size()) return byte_column;
    std::string_view prefix(line.data(), bytes);
    if (!utf8::valid(prefix)) return byte_column;
    return utf8::count_chars(prefix) + 1;
}

Error positioned(std::string_view message, size_t line, size_t column) {
    return Error(fmt::format("{} at line {} column {}", message, line, column));
}

// The first line of toml11's report, without its "[error] " and the name of
// the parser function that failed.
std::string bare_message(const char* what) {
    std::string_view text(what);
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("[error]")) text.remove_prefix(7);
    while (text.starts_with(' ')) text.remove_prefix(1);
    if (text.starts_with("toml::")) {
        auto colon = text.find(": ");
        if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '.')) text.remove_suffix(1);
    // toml11 words a key defined twice as `value ("name") already exists`.
    if (text.starts_with("value (\"") && text.ends_with("\") already exists")) {
        std::string_view key = text.substr(8, text.size() - 8 - 17);
        return fmt::format("duplicate key `{}`", key);
    }
    return text.empty() ? std::string("invalid TOML") : std::string(text);
}

}  // namespace

Value parse(std::string_view text) {
    std::istringstream in{std::string(text)};
    try {
        return toml::parse<toml::discard_comments, tsl::ordered_map, std::vector>(in, "agent.toml");
    } catch (const toml::exception& e) {
        const auto& loc = e.location();
        throw positioned(bare_message(e.what()), loc.line(), char_column(loc.line_str(), loc.column()));
    } catch (const std::exception& e) {
        throw Error(bare_message(e.what()));
    }
}

Error error_at(const Value& v, std::string_view message) {
    auto loc = v.location();
    return positioned(message, loc.line(), char_column(loc.line_str(), loc.column()));
}

Error error_at_key(const Value& v, std::string_view key, std::string_view message) {
    auto loc = v.location();
    std::string line = loc.line_str();
    size_t value_col = loc.column() > 0 ? loc.column() - 1 : 0;
    size_t found = line.rfind(std::string(key), value_col);
    if (found == std::string::npos) return error_at(v, message);
    return positioned(message, loc.line(), char_column(line, found + 1));
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case toml::value_t::boolean: return fmt::format("boolean `{}`", v.as_boolean() ? "true" : "false");
        case toml::value_t::integer: return fmt::format("integer `{}`", v.as_integer());
        case toml::value_t::floating: return fmt::format("floating point `{}`", float_json_text(v.as_floating()));
        case toml::value_t::string: return "string " + quote_text(v.as_string().str);
        case toml::value_t::array: return "sequence";
        case toml::value_t::table: return "map";
        case toml::value_t::offset_datetime:
        case toml::value_t::local_datetime:
        case toml::value_t::local_date:
        case toml::value_t::local_time: return "datetime";
        default: return "value";
    }
}

}  // namespace mendrel::agent::toml_read
