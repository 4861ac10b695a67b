/*
 * Renders JSON keys and values as TOML text. value_text picks a writer by JSON type and appends to
 * one shared output string; it and inline_table_into call each other, so nesting of any depth ends
 * up in that string. Keys, strings and floats have writers of their own, which call nothing back.
 * ordered_keys fixes the member order of each table, and no state is kept between calls.
 */
#include "documents/canonical_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel::documents {

using json::Json;

// The emptiness test is needed because all_of is true for an empty range, while TOML has no empty
// bare key. A key such as a.b is quoted, since a bare dot would split it into nested tables.
std::string canonical_key_text(std::string_view key) {
    bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    return bare ? std::string(key) : basic_string_text(key);
}

std::string basic_string_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            size_t start = i;
            // The decoder moves i past the whole sequence, so start to i spans its original bytes.
            auto c = utf8::decode(text, i);
            if (!c) {  // not reachable for tree strings; keep the byte as it is
                out += text[start];
                i = start + 1;
            } else if (*c <= 0x9F) {
                out += fmt::format("\\u{:04X}", static_cast<uint32_t>(*c));
            } else {
                out.append(text.substr(start, i - start));
            }
            continue;
        }
        ++i;
        switch (b) {
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        case 0x22: out += "\\\""; break;
        case 0x5C: out += "\\\\"; break;
        default:
            if (b < 0x20 || b == 0x7F) out += fmt::format("\\u{:04X}", static_cast<uint32_t>(b));
            else out += static_cast<char>(b);
        }
    }
    out += '"';
    return out;
}

// True when the text holds a control character other than tab and line
// feed, U+007F, or a C1 control (U+0080 to U+009F, encoded C2 80 to C2 9F).
static bool has_forbidden_control(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
        // In valid UTF-8 the byte C2 occurs only as a lead byte, so looking at the pair finds a C1
        // control without decoding the text.
        if (b == 0xC2 && i + 1 < text.size()) {
            unsigned char n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::string canonical_string_text(std::string_view text) {
    // A literal string has no escapes, so whatever it cannot hold forces the basic form: '''
    // inside would close it early, a final quote would run into the closing delimiter, and a
    // carriage return, as in "a\r\nb", could not be written visibly.
    bool multiline = text.find('\n') != std::string_view::npos && text.find("'''") == std::string_view::npos &&
                     !(text.size() > 0 && text.back() == '\'') && !has_forbidden_control(text);
    if (!multiline) return basic_string_text(text);
    // TOML drops a line feed directly after the opening delimiter, so this one is not part of the
    // value, and a text that itself begins with a line feed keeps it.
    std::string out = "'''\n";
    out.append(text);
    out += "'''";
    return out;
}

std::string canonical_float_text(double value) {
    std::string out;
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss; it comes
    // out as -0.0.
    if (std::signbit(value)) out += '-';
    double mag = std::fabs(value);
    if (mag == 0) return out + "0.0";
    // Shortest digits and the decimal exponent of the first one.
    char buf[64];
    // Without a precision argument to_chars gives the shortest digits that read back as the same
    // double, whatever the locale. For 1234.5 it yields 1.2345e+03, so digits is 12345 and exp is
    // 3.
    auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = std::stoi(std::string(sci.substr(epos + 1)));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Plain notation is used from 0.0001 up to, but not including, 1e16. Both notations leave a
    // dot or an exponent in the text, so TOML reads it back as a float and not as an integer.
    if (mag >= 1e-4 && mag < 1e16) {
        if (exp >= 0) {
            // 1200.0 has digits 12 and exp 3, so int_len is 4 and two zeros are added to give
            // 1200.0; 1234.5 is cut after four digits instead.
            size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            // 0.00025 has digits 25 and exp -4, so three zeros go between the point and the
            // digits.
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    // 1.5e20 is written as 1.5e20, and 1e16 as 1e16 without a point.
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
    return out;
}

namespace {

const KeyOrder kParamOrder = {"param", "each", "format"};
const KeyOrder kTargetsOrder = {"targets", "where", "format"};
const KeyOrder kNoOrder = {};

void value_text(std::string& out, const Json& v);

void inline_table_into(std::string& out, const Json& object, const KeyOrder& order) {
    out += "{ ";
    bool first = true;
    for (const auto& key : ordered_keys(object, order)) {
        if (!first) out += ", ";
        first = false;
        out += canonical_key_text(key);
        out += " = ";
        value_text(out, object.find(key).value());
    }
    out += " }";
}

void value_text(std::string& out, const Json& v) {
    switch (v.type()) {
    // TOML has no null, so a null is written as an empty string.
    case Json::value_t::null: out += "\"\""; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
    case Json::value_t::number_float: out += canonical_float_text(v.get<double>()); return;
    case Json::value_t::string: out += canonical_string_text(v.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            value_text(out, e);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        // The order of these tests decides the layout: an object with both param and targets is
        // laid out by kParamOrder, and targets counts only when it is a string.
        if (v.contains("param") || v.contains("each")) return inline_table_into(out, v, kParamOrder);
        auto t = v.find("targets");
        if (t != v.end() && t->is_string()) return inline_table_into(out, v, kTargetsOrder);
        if (!v.empty()) return inline_table_into(out, v, kNoOrder);
        // inline_table_into would leave two spaces between the braces of an empty object.
        out += "{}";
        return;
    }
    default:
        out += "\"\"";
    }
}

}  // namespace

std::string canonical_value_text(const Json& value) {
    std::string out;
    value_text(out, value);
    return out;
}

// A name listed twice in order is still emitted once. With the order param, each, format, an
// object holding format, x and param gives param, format, x. Anything but an object gives an empty
// list.
std::vector<std::string> ordered_keys(const Json& object, const KeyOrder& order) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    out.reserve(object.size());
    for (auto name : order)
        if (object.contains(name) && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::find(order.begin(), order.end(), it.key()) == order.end()) out.push_back(it.key());
    return out;
}

std::string inline_table_text(const Json& object, const KeyOrder& order) {
    std::string out;
    inline_table_into(out, object, order);
    return out;
}

}  // namespace mendrel::documents
