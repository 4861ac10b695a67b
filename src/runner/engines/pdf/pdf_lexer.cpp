#include "runner/engines/pdf/pdf_lexer.hpp"

#include "core/text.hpp"

namespace mendrel::runner::pdf {

size_t skip_whitespace(std::string_view b, size_t pos) {
    while (pos < b.size()) {
        const unsigned char c = static_cast<unsigned char>(b[pos]);
        if (is_whitespace(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
    return pos;
}

std::optional<uint32_t> read_u32(std::string_view b, size_t& pos) {
    size_t p = pos;
    uint64_t value = 0;
    while (p < b.size() && is_digit(static_cast<unsigned char>(b[p]))) {
        value = value * 10 + static_cast<uint64_t>(b[p] - '0');
        if (value > UINT32_MAX) return std::nullopt;
        ++p;
    }
    if (p == pos) return std::nullopt;
    pos = p;
    return static_cast<uint32_t>(value);
}

size_t name_end(std::string_view b, size_t pos) {
    while (pos < b.size() && !is_delimiter(static_cast<unsigned char>(b[pos]))) ++pos;
    return pos;
}

namespace {

// One walk for both forms; `out` null when only the end matters.
size_t walk_literal_string(std::string_view b, size_t pos, std::string* out) {
    ++pos;  // the opening parenthesis
    uint64_t depth = 1;
    while (pos < b.size()) {
        const char c = b[pos++];
        if (c == '(') {
            ++depth;
            if (out) out->push_back(c);
        } else if (c == ')') {
            if (--depth == 0) return pos;
            if (out) out->push_back(c);
        } else if (c == '\\') {
            if (pos >= b.size()) return pos;
            const char e = b[pos++];
            switch (e) {
                case '\n': break;
                case '\r':
                    if (pos < b.size() && b[pos] == '\n') ++pos;
                    break;
                case 'n': if (out) out->push_back('\n'); break;
                case 'r': if (out) out->push_back('\r'); break;
                case 't': if (out) out->push_back('\t'); break;
                case 'b': if (out) out->push_back('\b'); break;
                case 'f': if (out) out->push_back('\f'); break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned value = static_cast<unsigned>(e - '0');
                        for (int i = 0; i < 2 && pos < b.size() && b[pos] >= '0' && b[pos] <= '7'; ++i)
                            value = value * 8 + static_cast<unsigned>(b[pos++] - '0');
                        if (out) out->push_back(static_cast<char>(value & 0xFF));
                    } else if (out) {
                        out->push_back(e);  // "(", ")", "\" and any other byte: itself
                    }
            }
        } else if (out) {
            out->push_back(c);
        }
    }
    return pos;
}

}  // namespace

LiteralString read_literal_string(std::string_view b, size_t pos) {
    LiteralString s;
    s.end = walk_literal_string(b, pos, &s.bytes);
    return s;
}

size_t skip_literal_string(std::string_view b, size_t pos) { return walk_literal_string(b, pos, nullptr); }

std::optional<std::string> decode_hex_token(std::string_view token) {
    if (token.size() < 2 || token.front() != '<' || token.back() != '>') return std::nullopt;
    std::string out;
    int high = -1;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (is_whitespace(c)) continue;
        const int v = hex_digit_value(static_cast<char>(c));
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<char>(high << 4));
    return out;
}

std::string lenient_hex_bytes(std::string_view b, size_t pos, size_t* end) {
    std::string out;
    int high = -1;
    while (pos < b.size() && b[pos] != '>') {
        const int v = hex_digit_value(b[pos++]);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<char>(high << 4));
    if (end) *end = pos;
    return out;
}

}  // namespace mendrel::runner::pdf
