#include "core/quote.hpp"
#include "core/terminal_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel {

bool is_printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:          // Cc
        case U_FORMAT_CHAR:           // Cf
        case U_SURROGATE:             // Cs
        case U_PRIVATE_USE_CHAR:      // Co
        case U_UNASSIGNED:            // Cn
        case U_LINE_SEPARATOR:        // Zl
        case U_PARAGRAPH_SEPARATOR:   // Zp
        case U_SPACE_SEPARATOR:       // Zs
            return false;
        default:
            return true;
    }
}

bool is_combining_mark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

namespace {

void append_escaped(std::string& out, char32_t c, bool in_char) {
    switch (c) {
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        case U'\\': out += "\\\\"; return;
        case U'"':
            out += in_char ? "\"" : "\\\"";
            return;
        case U'\'':
            out += in_char ? "\\'" : "'";
            return;
        default: break;
    }
    if (c < 0x80 && c >= 0x20 && c != 0x7F) {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (is_combining_mark(c) || !is_printable(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        return;
    }
    utf8::append(out, c);
}

// The characters that move, reorder, hide or break what a terminal shows:
// controls (Cc), format characters (Cf: bidi marks, overrides and isolates,
// zero-width ones, the soft hyphen, tag characters, the byte order mark),
// the line and paragraph separators (Zl, Zp), and U+180E, a format
// character in older Unicode versions that some terminals still treat so.
// The zero-width non-joiner and joiner stay: they shape Persian and Indic
// words and join emoji sequences, and move or hide nothing.
bool is_invisible_format(char32_t c) {
    if (c == 0x180E) return true;
    if (c == 0x200C || c == 0x200D) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    size_t pos = 0;
    while (pos < text.size()) {
        auto c = utf8::decode(text, pos);
        if (!c) {
            ++pos;
            c = 0xFFFD;
        }
        append_escaped(out, *c, false);
    }
    out.push_back('"');
    return out;
}

std::string escape_controls(std::string_view text, bool keep_line_feed) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if ((b >= 0x20 && b < 0x7F) || b == '\t' || (b == '\n' && keep_line_feed)) {
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        const size_t start = pos;
        auto c = utf8::decode(text, pos);
        if (!c) {
            pos = start + 1;
            utf8::append(out, 0xFFFD);
        } else if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || is_invisible_format(*c)) {
            append_escaped(out, *c, false);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

void write_terminal(std::FILE* stream, std::string_view text) {
    const std::string shown = escape_controls(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fflush(stream);
}

std::string quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, true);
    out.push_back('\'');
    return out;
}

}  // namespace mendrel
