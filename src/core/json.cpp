/*
 * Turns JSON text into Json trees, steps over values nobody needs, and writes trees back as
 * compact text. A TextReader moves one index forward through the text: its small readers look at
 * the next byte, consume it once it is accepted, and throw a ReadError with line and column at the
 * first byte that does not fit. parse_any builds a value by calling itself for nested ones, with
 * enter and leave counting the depth, and parse adds the check that nothing follows. The functions
 * that word type and field errors know no position, so fix_position adds it where the reader is at
 * hand. How such errors describe a value depends on a style kept per thread.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/float_text.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel::json {

namespace {

std::string with_position(const std::string& message, size_t line, size_t column) {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace

// The base class is built first, from a copy of the text with its position, and only then is the
// bare message moved into its member. The bare text is kept so that fix_position can build the
// error again with a position without a second "at line" suffix.
ReadError::ReadError(std::string message, size_t line, size_t column)
    : Error(with_position(message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

// The views refer to string literals, so they stay valid for the life of the program. The return
// after the switch serves values that match no case.
std::string_view code_message(Code code) {
    switch (code) {
        case Code::EofWhileParsingList: return "EOF while parsing a list";
        case Code::EofWhileParsingObject: return "EOF while parsing an object";
        case Code::EofWhileParsingString: return "EOF while parsing a string";
        case Code::EofWhileParsingValue: return "EOF while parsing a value";
        case Code::ExpectedColon: return "expected `:`";
        case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case Code::ExpectedSomeIdent: return "expected ident";
        case Code::ExpectedSomeValue: return "expected value";
        case Code::InvalidEscape: return "invalid escape";
        case Code::InvalidNumber: return "invalid number";
        case Code::NumberOutOfRange: return "number out of range";
        case Code::InvalidUnicodeCodePoint: return "invalid unicode code point";
        case Code::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeAString: return "key must be a string";
        case Code::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
        case Code::TrailingComma: return "trailing comma";
        case Code::TrailingCharacters: return "trailing characters";
        case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case Code::RecursionLimitExceeded: return "recursion limit exceeded";
    }
    return "unknown error";
}

// ---------------------------------------------------------------------------
// Descriptions and record messages

Unexpected Unexpected::of(const Json& v) {
    // Arrays and objects are told by kind alone, so their contents are not looked at however large
    // they are. Kinds without a case of their own, such as binary values, count as null.
    switch (v.type()) {
        case Json::value_t::null: return null();
        case Json::value_t::boolean: return boolean(v.get<bool>());
        case Json::value_t::number_unsigned: return unsigned_(v.get<uint64_t>());
        case Json::value_t::number_integer: return signed_(v.get<int64_t>());
        case Json::value_t::number_float: return float_(v.get<double>());
        case Json::value_t::string: return str(v.get_ref<const std::string&>());
        case Json::value_t::array: return seq();
        case Json::value_t::object: return map();
        default: return null();
    }
}

namespace {
// One style per thread: a scope opened on one thread leaves the messages of the others as they
// are. It is read when a message is built, so the scope must surround the code that makes the
// error, not the code that later prints it.
thread_local DescriptionStyle description_style;
}

// The previous style is saved here and put back by the destructor, also when an exception leaves
// the scope. Scopes can nest, provided they end in reverse order on the thread that opened them.
DescriptionScope::DescriptionScope(DescriptionStyle style) : saved_(description_style) {
    description_style = style;
}
DescriptionScope::~DescriptionScope() { description_style = saved_; }
DescriptionStyle DescriptionScope::current() { return description_style; }

// The kinds_only style is tested first and so overrides plain_floats. The unsigned number 5 reads
// "integer `5`" in the full style and just "integer" with kinds_only.
std::string Unexpected::describe() const {
    if (description_style.kinds_only) return kind_text();
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", b ? "true" : "false");
        case Kind::Unsigned: return fmt::format("integer `{}`", u);
        case Kind::Signed: return fmt::format("integer `{}`", i);
        case Kind::Float:
            // Values of other trees (TOML) may be infinite or not a number.
            if (!std::isfinite(f)) return fmt::format("floating point `{}`", std::isnan(f) ? "NaN" : f < 0 ? "-inf" : "inf");
            return fmt::format("floating point `{}`",
                               description_style.plain_floats ? float_plain_text(f) : float_json_text(f));
        case Kind::Str: return "string " + quote_text(s);
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::Unit: return "unit value";
        case Kind::Other: return s;
    }
    return "value";
}

// Signed and unsigned share one word, since the difference lies in storage and not in the JSON
// text. Kind::Other has no word besides its own text, so that text appears even when only kinds
// are wanted.
std::string Unexpected::kind_text() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Unsigned:
        case Kind::Signed: return "integer";
        case Kind::Float: return "floating point";
        case Kind::Str: return "string";
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::Unit: return "unit value";
        case Kind::Other: return s;
    }
    return "value";
}

// Like the other builders below, this returns an error without a position, and the caller throws
// it. A result reads, for example, "invalid type: boolean `true`, expected a string".
ReadError invalid_type(const Unexpected& found, std::string_view expected) {
    return ReadError(fmt::format("invalid type: {}, expected {}", found.describe(), expected));
}

ReadError invalid_value(const Unexpected& found, std::string_view expected) {
    return ReadError(fmt::format("invalid value: {}, expected {}", found.describe(), expected));
}

ReadError invalid_length(size_t len, std::string_view expected) {
    return ReadError(fmt::format("invalid length {}, expected {}", len, expected));
}

ReadError missing_field(std::string_view key) {
    return ReadError(fmt::format("missing field `{}`", key));
}

ReadError duplicate_field(std::string_view key) {
    return ReadError(fmt::format("duplicate field `{}`", key));
}

// The wording depends on the count: "`a`", then "`a` or `b`", then "one of `a`, `b`, `c`". An
// empty list would end as a bare "one of ", so callers must handle that case first, as
// unknown_field and unknown_variant do.
std::string choice_list(const std::vector<std::string_view>& words) {
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

ReadError unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
    if (expected.empty()) return ReadError(fmt::format("unknown field `{}`, there are no fields", key));
    return ReadError(fmt::format("unknown field `{}`, expected {}", key, choice_list(expected)));
}

// Copies the views, not the words behind them; this is enough because the message is complete
// before the call returns.
ReadError unknown_field(std::string_view key, std::initializer_list<std::string_view> expected) {
    return unknown_field(key, std::vector<std::string_view>(expected));
}

ReadError unknown_variant(std::string_view word, const std::vector<std::string_view>& expected) {
    if (expected.empty())
        return ReadError(fmt::format("unknown variant `{}`, there are no variants", word));
    return ReadError(fmt::format("unknown variant `{}`, expected {}", word, choice_list(expected)));
}

ReadError custom(std::string message) { return ReadError(std::move(message)); }

// ---------------------------------------------------------------------------
// Reader primitives

TextReader::TextReader(std::string_view text, ReaderOptions options)
    : text_(text), options_(options) {}

// Returns the next byte that is not JSON white space without consuming it, or nothing at the end
// of the text. The index stays on that byte, so a caller that accepts it must still eat() it.
std::optional<unsigned char> TextReader::parse_whitespace() {
    while (index_ < text_.size()) {
        char c = text_[index_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++index_;
            continue;
        }
        return static_cast<unsigned char>(c);
    }
    return std::nullopt;
}

void TextReader::position_of(size_t i, size_t& line, size_t& column) const {
    std::string_view head = text_.substr(0, i);
    size_t nl = head.rfind('\n');
    size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
    line = 1;
    for (size_t k = 0; k < start_of_line; ++k)
        if (text_[k] == '\n') ++line;
    column = i - start_of_line;
}

// For a byte already consumed: the index is just past it, so the column is that of the last byte
// read. Use peek_error when the offending byte is still unread.
ReadError TextReader::error(Code code) const {
    size_t line, column;
    position_of(index_, line, column);
    return ReadError(std::string(code_message(code)), line, column);
}

// For a byte still unread: it is counted as if consumed, so the column points at it. For a lone
// "x" at index 0 this gives column 1, just as error() does after next() has taken the x. At the
// end of the text there is no further byte to count, hence the min.
ReadError TextReader::peek_error(Code code) const {
    size_t line, column;
    position_of(std::min(text_.size(), index_ + 1), line, column);
    return ReadError(std::string(code_message(code)), line, column);
}

// A position already set is kept. Errors pass through here once for each nested value they leave,
// and the innermost level, nearest to the fault, has to win.
ReadError TextReader::fix_position(ReadError err) const {
    if (err.has_position()) return err;
    size_t line, column;
    position_of(index_, line, column);
    return ReadError(err.message(), line, column);
}

// The level is taken before the bracket is consumed, so a refusal points at the bracket. The
// counter is put back before the throw because callers call leave() only after enter() has
// succeeded. A counter of 3 lets two levels open and refuses the third.
void TextReader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        throw peek_error(Code::RecursionLimitExceeded);
    }
    eat();
}

// The caller has already consumed the first letter and passes the remainder, "ull" for null. What
// follows the word is not looked at: in "nullx" the x is left for whoever reads next.
void TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        auto c = next();
        if (!c) throw error(Code::EofWhileParsingValue);
        if (*c != static_cast<unsigned char>(expected)) throw error(Code::ExpectedSomeIdent);
    }
}

void TextReader::parse_object_colon() {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingObject);
    if (*c != ':') throw peek_error(Code::ExpectedColon);
    eat();
}

// After seq_next has returned false the bracket is next and is simply consumed. The other branches
// serve a caller that stops before the end of the list: a comma directly before the bracket is a
// trailing comma, anything else is surplus content.
void TextReader::end_seq() {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingList);
    if (*c == ']') {
        eat();
        return;
    }
    if (*c == ',') {
        eat();
        auto d = parse_whitespace();
        if (d && *d == ']') throw peek_error(Code::TrailingComma);
        throw peek_error(Code::TrailingCharacters);
    }
    throw peek_error(Code::TrailingCharacters);
}

// The counterpart of end_seq for objects, except that a comma is reported as trailing at once,
// without a look at what comes after it.
void TextReader::end_map() {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingObject);
    if (*c == '}') {
        eat();
        return;
    }
    if (*c == ',') throw peek_error(Code::TrailingComma);
    throw peek_error(Code::TrailingCharacters);
}

void TextReader::end() {
    if (parse_whitespace()) throw peek_error(Code::TrailingCharacters);
}

// Moves to the next element. True leaves the index on its first byte; false leaves the closing
// bracket unread for end_seq. The caller starts with `first` true and passes the same variable
// each time, since it decides whether a comma is required.
bool TextReader::seq_next(bool& first) {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingList);
    if (*c == ']') return false;
    if (*c == ',' && !first) {
        eat();
        c = parse_whitespace();
    } else if (first) {
        // A comma before the first element gets through here: for "[,1]" the result is true with
        // the index on the comma, and the value reader then reports "expected value" there.
        first = false;
    } else {
        throw peek_error(Code::ExpectedListCommaOrEnd);
    }
    if (!c) throw peek_error(Code::EofWhileParsingValue);
    // Reached only after a comma, because a bracket in any other place has already returned false
    // above. This is what refuses "[1,]".
    if (*c == ']') throw peek_error(Code::TrailingComma);
    return true;
}

// Follows the pattern of seq_next, but also reads the key: on return the index is past its closing
// quote, and the caller must take the colon with parse_object_colon before reading the value. No
// key means the closing brace is next, still unread for end_map.
std::optional<std::string> TextReader::map_next_key(bool& first) {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingObject);
    if (*c == '}') return std::nullopt;
    if (*c == ',' && !first) {
        eat();
        c = parse_whitespace();
    } else if (first) {
        first = false;
    } else {
        throw peek_error(Code::ExpectedObjectCommaOrEnd);
    }
    if (!c) throw peek_error(Code::EofWhileParsingValue);
    if (*c == '"') {
        eat();
        return parse_str();
    }
    if (*c == '}') throw peek_error(Code::TrailingComma);
    throw peek_error(Code::KeyMustBeAString);
}

// ---------------------------------------------------------------------------
// Strings

uint16_t TextReader::decode_hex_escape() {
    // The index is on the first of the four digits. With fewer than four bytes left it jumps to
    // the end, so that the error is placed there. The subtraction cannot wrap, as the index does
    // not pass the end of the text.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        throw error(Code::EofWhileParsingString);
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        char c = text_[index_ + k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else {
            // All four bytes are passed whichever of them is wrong, so the error position is the
            // same for each.
            index_ += 4;
            throw error(Code::InvalidEscape);
        }
        // Each digit moves the earlier ones up by four bits: for "00e9" the value goes 0, 0, 14,
        // 14 * 16 + 9 = 233. Four digits fill the 16 bits exactly.
        n = static_cast<uint16_t>(n * 16 + d);
    }
    index_ += 4;
    return n;
}

// Starts after the "u". Code points above 0xFFFF come as two escapes, a leading surrogate and a
// trailing one, which are joined here. A surrogate without its partner cannot be written as UTF-8:
// with lossy_surrogates it becomes U+FFFD, otherwise a leading one is an error.
void TextReader::parse_unicode_escape(std::string& out, bool validate) {
    const bool lossy = options_.lossy_surrogates;
    uint16_t n = decode_hex_escape();
    if (n >= 0xDC00 && n <= 0xDFFF) {
        // A trailing surrogate with nothing before it.
        if (lossy) {
            utf8::append(out, 0xFFFD);
            return;
        }
        if (validate) throw error(Code::LoneLeadingSurrogateInHexEscape);
        return;
    }
    for (;;) {
        if (n < 0xD800 || n > 0xDBFF) {
            utf8::append(out, n);
            return;
        }
        uint16_t n1 = n;
        // Only peeked at, so in lossy mode an ordinary character after the surrogate stays in the
        // text and is copied by parse_str.
        if (peek() != std::optional<unsigned char>('\\')) {
            if (!peek()) throw error(Code::EofWhileParsingString);
            if (lossy) {
                utf8::append(out, 0xFFFD);
                return;
            }
            eat();
            throw error(Code::UnexpectedEndOfHexEscape);
        }
        eat();
        if (peek() != std::optional<unsigned char>('u')) {
            if (!peek()) throw error(Code::EofWhileParsingString);
            if (lossy) {
                utf8::append(out, 0xFFFD);
                parse_escape(out, validate);
                return;
            }
            eat();
            throw error(Code::UnexpectedEndOfHexEscape);
        }
        eat();
        uint16_t n2 = decode_hex_escape();
        if (n2 < 0xDC00 || n2 > 0xDFFF) {
            if (!lossy) throw error(Code::LoneLeadingSurrogateInHexEscape);
            utf8::append(out, 0xFFFD);
            n = n2;
            continue;
        }
        // Each surrogate carries ten bits. For D83D and DE00: 0x3D << 10 is 0xF400, joined with
        // 0x200 gives 0xF600, and adding 0x10000 gives U+1F600.
        char32_t c = ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        utf8::append(out, c);
        return;
    }
}

// The backslash has been consumed by the caller. Appends the decoded character, and consumes the
// letter before judging it, so that an unknown escape is reported at that letter.
void TextReader::parse_escape(std::string& out, bool validate) {
    auto c = next();
    if (!c) throw error(Code::EofWhileParsingString);
    switch (*c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': parse_unicode_escape(out, validate); break;
        default: throw error(Code::InvalidEscape);
    }
}

namespace {

// Index of the first byte at or after `i` that is a quote, a backslash or a
// control character.
inline size_t skip_to_escape(std::string_view s, size_t i) {
    const char* p = s.data();
    size_t n = s.size();
    while (i < n) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast keeps UTF-8 text inside the run.
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
    }
    return i;
}

}  // namespace

// The opening quote has been consumed; on return the index is past the closing one. Plain
// stretches are copied in one piece, from `start` to the next quote or backslash, and decoded
// escapes are appended between them.
std::string TextReader::parse_str() {
    std::string out;
    size_t start = index_;
    // Set when the raw text holds a byte from 0x80 up. Plain ASCII text, the common case, then
    // needs no UTF-8 check at the end.
    bool ascii_only_check_needed = false;
    for (;;) {
        size_t i = skip_to_escape(text_, index_);
        for (size_t k = index_; k < i; ++k)
            if (static_cast<unsigned char>(text_[k]) >= 0x80) {
                ascii_only_check_needed = true;
                break;
            }
        index_ = i;
        if (index_ == text_.size()) throw error(Code::EofWhileParsingString);
        char c = text_[index_];
        if (c == '"') {
            out.append(text_.data() + start, index_ - start);
            ++index_;
            // Checked once over the finished string, so an encoding error is placed at the closing
            // quote, not at the bad byte.
            if (ascii_only_check_needed && !utf8::valid(out)) throw error(Code::InvalidUnicodeCodePoint);
            return out;
        }
        if (c == '\\') {
            out.append(text_.data() + start, index_ - start);
            ++index_;
            parse_escape(out, true);
            // The next stretch begins after the escape; otherwise its raw text would be copied
            // along with the decoded character.
            start = index_;
            continue;
        }
        ++index_;
        throw error(Code::ControlCharacterWhileParsingString);
    }
}

// Finds the end of a string without building it. Escapes must be well formed, but surrogates need
// no partner and the UTF-8 is not checked, so a skipped string may pass that parse_str would
// refuse.
void TextReader::ignore_str() {
    for (;;) {
        index_ = skip_to_escape(text_, index_);
        if (index_ == text_.size()) throw error(Code::EofWhileParsingString);
        char c = text_[index_];
        if (c == '"') {
            ++index_;
            return;
        }
        if (c == '\\') {
            ++index_;
            auto e = next();
            if (!e) throw error(Code::EofWhileParsingString);
            switch (*e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u': decode_hex_escape(); break;
                default: throw error(Code::InvalidEscape);
            }
            continue;
        }
        throw error(Code::ControlCharacterWhileParsingString);
    }
}

// ---------------------------------------------------------------------------
// Numbers

TextReader::Number TextReader::parse_integer(bool positive) {
    // The text to convert must include the sign. For "-12" the minus is consumed and the index is
    // 1, so the start goes back to 0.
    size_t start = positive ? index_ : index_ - 1;
    auto c = next();
    if (!c) throw error(Code::EofWhileParsingValue);
    // A leading zero must stand alone: "01" is refused, while "0", "0.5" and "0e3" go on with no
    // nonzero digit seen so far.
    if (*c == '0') {
        unsigned char p = peek_or_null();
        if (p >= '0' && p <= '9') throw peek_error(Code::InvalidNumber);
        return parse_number(positive, start, false);
    }
    if (*c < '1' || *c > '9') throw error(Code::InvalidNumber);
    uint64_t significand = *c - '0';
    for (;;) {
        unsigned char p = peek_or_null();
        if (p < '0' || p > '9') break;
        uint64_t digit = p - '0';
        // Tests for overflow before multiplying. UINT64_MAX / 10 is 1844674407370955161 and the
        // remainder is 5, so 18446744073709551615 is still an integer and 18446744073709551616
        // becomes a float.
        if (significand >= UINT64_MAX / 10 &&
            (significand > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
            // Too large for 64 bits: the rest is read as a float.
            while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
            return parse_float_rest(positive, start, true);
        }
        eat();
        significand = significand * 10 + digit;
    }
    unsigned char p = peek_or_null();
    if (p == '.' || p == 'e' || p == 'E') return parse_float_rest(positive, start, true);
    Number n{};
    if (positive) {
        n.kind = Number::Kind::U64;
        n.u = significand;
    } else {
        // Negates in unsigned arithmetic, where wrapping is defined, and reads the bits as signed.
        // 9223372036854775808 gives INT64_MIN and stays an integer; 9223372036854775809 comes out
        // positive, which shows that it does not fit, and is kept as a float.
        int64_t neg = static_cast<int64_t>(0 - significand);
        if (neg > 0) {
            n.kind = Number::Kind::F64;
            n.f = -static_cast<double>(significand);
        } else if (neg == 0) {
            n.kind = Number::Kind::U64;
            n.u = 0;
        } else {
            n.kind = Number::Kind::I64;
            n.i = neg;
        }
    }
    return n;
}

TextReader::Number TextReader::parse_number(bool positive, size_t start, bool nonzero) {
    unsigned char p = peek_or_null();
    if (p == '.' || p == 'e' || p == 'E') return parse_float_rest(positive, start, nonzero);
    Number n{};
    // A zero without fraction or exponent is the unsigned 0, with or without a minus. "-0.0" takes
    // the float path and keeps its sign.
    n.kind = Number::Kind::U64;
    n.u = 0;
    return n;
}

// The fraction and exponent after the integer digits; the value is then
// converted from the whole text with correct rounding.
TextReader::Number TextReader::parse_float_rest(bool positive, size_t start, bool nonzero) {
    // `nonzero` tells whether any digit before the exponent differs from zero. It matters only for
    // huge exponents, where zero stays zero and anything else overflows.
    if (peek_or_null() == '.') {
        eat();
        bool digit = false;
        while (peek_or_null() >= '0' && peek_or_null() <= '9') {
            if (peek_or_null() != '0') nonzero = true;
            eat();
            digit = true;
        }
        if (!digit) {
            // At least one digit must follow the point: "1.x" is an invalid number, while "1." at
            // the end of the text counts as cut short.
            if (peek()) throw peek_error(Code::InvalidNumber);
            throw peek_error(Code::EofWhileParsingValue);
        }
    }
    unsigned char p = peek_or_null();
    if (p == 'e' || p == 'E') {
        eat();
        bool positive_exp = true;
        if (peek_or_null() == '+') {
            eat();
        } else if (peek_or_null() == '-') {
            eat();
            positive_exp = false;
        }
        auto c = next();
        if (!c) throw error(Code::EofWhileParsingValue);
        if (*c < '0' || *c > '9') throw error(Code::InvalidNumber);
        int64_t exp = *c - '0';
        while (peek_or_null() >= '0' && peek_or_null() <= '9') {
            eat();
            exp = exp * 10 + (text_[index_ - 1] - '0');
            // The exponent is added up only for this test; the conversion below reads the text
            // itself. Stopping here keeps the sum far inside 64 bits. "1e99999999999" is out of
            // range, while "0e99999999999" and "1e-99999999999" become zero with the sign of the
            // number.
            if (exp > INT32_MAX) {
                if (nonzero && positive_exp) throw error(Code::NumberOutOfRange);
                while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
                Number n{};
                n.kind = Number::Kind::F64;
                n.f = positive ? 0.0 : -0.0;
                return n;
            }
        }
    }
    // from_chars does not take a leading '+', and the text here never has one.
    const char* first = text_.data() + start;
    const char* last = text_.data() + index_;
    double value = 0;
    auto res = std::from_chars(first, last, value);
    // from_chars reports too large and too small alike and leaves the value untouched. strtod
    // tells them apart: 1e400 becomes infinite and is refused below, 1e-400 becomes 0 and is kept.
    // It needs a terminated string, hence the copy.
    if (res.ec == std::errc::result_out_of_range) {
        std::string copy(first, last);
        value = std::strtod(copy.c_str(), nullptr);
    }
    if (std::isinf(value)) throw error(Code::NumberOutOfRange);
    Number n{};
    n.kind = Number::Kind::F64;
    n.f = value;
    return n;
}

// Checks the form of a number and not its size, so a skipped 1e999 passes although parse_integer
// would refuse it. The caller has consumed any minus sign.
void TextReader::ignore_integer() {
    auto c = next();
    // The end of the text is read as a zero byte, which is no digit, so a lone "-" is reported as
    // an invalid number.
    unsigned char ch = c.value_or(0);
    if (ch == '0') {
        unsigned char p = peek_or_null();
        if (p >= '0' && p <= '9') throw peek_error(Code::InvalidNumber);
    } else if (ch >= '1' && ch <= '9') {
        while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
    } else {
        throw error(Code::InvalidNumber);
    }
    unsigned char p = peek_or_null();
    if (p == '.') ignore_decimal();
    else if (p == 'e' || p == 'E') ignore_exponent();
}

void TextReader::ignore_decimal() {
    eat();
    bool digit = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        eat();
        digit = true;
    }
    if (!digit) throw peek_error(Code::InvalidNumber);
    unsigned char p = peek_or_null();
    if (p == 'e' || p == 'E') ignore_exponent();
}

// The index is on the "e". The sign is optional, the first digit is not: "1e" and "1e+" are both
// refused.
void TextReader::ignore_exponent() {
    eat();
    unsigned char p = peek_or_null();
    if (p == '+' || p == '-') eat();
    auto c = next();
    unsigned char ch = c.value_or(0);
    if (ch < '0' || ch > '9') throw error(Code::InvalidNumber);
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
}

// ---------------------------------------------------------------------------
// Values

ReadError TextReader::peek_invalid_type(std::string_view expected) {
    // Call it with the index on the first byte of a value of the wrong type. A scalar is consumed
    // so that the message can show it, as in "integer `5`"; if it is malformed, its syntax error
    // is thrown instead of the type error being returned.
    ReadError err("");
    switch (peek_or_null()) {
        case 'n':
            eat();
            parse_ident("ull");
            err = invalid_type(Unexpected::null(), expected);
            break;
        case 't':
            eat();
            parse_ident("rue");
            err = invalid_type(Unexpected::boolean(true), expected);
            break;
        case 'f':
            eat();
            parse_ident("alse");
            err = invalid_type(Unexpected::boolean(false), expected);
            break;
        case '-': {
            eat();
            Number n = parse_integer(false);
            err = invalid_type(n.kind == Number::Kind::F64   ? Unexpected::float_(n.f)
                               : n.kind == Number::Kind::I64 ? Unexpected::signed_(n.i)
                                                             : Unexpected::unsigned_(n.u),
                               expected);
            break;
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n = parse_integer(true);
            // Without a minus sign parse_integer yields only U64 or F64, so there is no signed
            // case to tell apart.
            err = invalid_type(n.kind == Number::Kind::F64 ? Unexpected::float_(n.f)
                                                           : Unexpected::unsigned_(n.u),
                               expected);
            break;
        }
        case '"':
            eat();
            err = invalid_type(Unexpected::str(parse_str()), expected);
            break;
        // The kind is all the message needs, so the contents stay unread, and the position is the
        // one before the bracket.
        case '[':
            err = invalid_type(Unexpected::seq(), expected);
            break;
        case '{':
            err = invalid_type(Unexpected::map(), expected);
            break;
        default:
            return peek_error(Code::ExpectedSomeValue);
    }
    return fix_position(std::move(err));
}

// Reads one value and leaves whatever follows it unread. The wrapper gives a position to errors
// that have none while the index is still where reading stopped.
Json TextReader::parse_any() {
    try {
        return parse_any_inner();
    } catch (ReadError& e) {
        throw fix_position(std::move(e));
    }
}

Json TextReader::parse_any_inner() {
    auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofWhileParsingValue);
    switch (*c) {
        case 'n':
            eat();
            parse_ident("ull");
            return Json(nullptr);
        case 't':
            eat();
            parse_ident("rue");
            return Json(true);
        case 'f':
            eat();
            parse_ident("alse");
            return Json(false);
        case '-': {
            eat();
            Number n = parse_integer(false);
            if (n.kind == Number::Kind::F64) return Json(n.f);
            if (n.kind == Number::Kind::I64) return Json(n.i);
            return Json(n.u);
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n = parse_integer(true);
            if (n.kind == Number::Kind::F64) return Json(n.f);
            return Json(n.u);
        }
        case '"':
            eat();
            return Json(parse_str());
        case '[': {
            // Stays outside the try: a refused enter() has already restored the depth, and the
            // handler's leave() would give the level back twice.
            enter();
            Json arr = Json::array();
            auto& vec = arr.get_ref<Json::array_t&>();
            try {
                bool first = true;
                while (seq_next(first)) vec.push_back(parse_any());
            } catch (...) {
                leave();
                throw;
            }
            // The handler gives the level back when an element fails, this line when all went
            // well. end_seq comes after it, outside the try, so that its errors do not count the
            // level twice.
            leave();
            end_seq();
            return arr;
        }
        case '{': {
            enter();
            Json obj = Json::object();
            auto& map = obj.get_ref<Json::object_t&>();
            try {
                bool first = true;
                while (auto key = map_next_key(first)) {
                    parse_object_colon();
                    Json value = parse_any();
                    auto it = map.find(*key);
                    // The last of several equal keys wins: {"a":1,"a":2} gives 2. The key is moved
                    // only when it is new, after the lookup that needs it.
                    if (it != map.end()) it->second = std::move(value);
                    else map.emplace(std::move(*key), std::move(value));
                }
            } catch (...) {
                leave();
                throw;
            }
            leave();
            end_map();
            return obj;
        }
        default:
            throw peek_error(Code::ExpectedSomeValue);
    }
}

void TextReader::ignore_value() {
    // Iterative, like the reader it mirrors: skipped values have no depth limit.
    std::string frames;
    // The innermost open bracket while one of its values is read; the brackets around it wait in
    // `frames`, outermost first. In [1,{"a":2}] the "[" moves to `frames` when "{" opens, and
    // comes back when "}" closes.
    std::optional<char> enclosing;
    for (;;) {
        auto c = parse_whitespace();
        if (!c) throw peek_error(Code::EofWhileParsingValue);
        std::optional<char> frame;
        switch (*c) {
            case 'n': eat(); parse_ident("ull"); break;
            case 't': eat(); parse_ident("rue"); break;
            case 'f': eat(); parse_ident("alse"); break;
            case '-': eat(); ignore_integer(); break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                ignore_integer();
                break;
            case '"': eat(); ignore_str(); break;
            case '[':
            case '{':
                if (enclosing) frames.push_back(*enclosing);
                enclosing.reset();
                eat();
                frame = static_cast<char>(*c);
                break;
            default:
                throw peek_error(Code::ExpectedSomeValue);
        }
        // False just after an opening bracket, where only a first element or the closing bracket
        // may come; true after a finished value, where a comma or the closing bracket must come.
        bool accept_comma;
        char current;
        if (frame) {
            accept_comma = false;
            current = *frame;
        } else if (enclosing) {
            accept_comma = true;
            current = *enclosing;
            enclosing.reset();
        } else if (!frames.empty()) {
            accept_comma = true;
            current = frames.back();
            frames.pop_back();
        } else {
            // A scalar with no bracket open is the whole value.
            return;
        }
        // Closes as many brackets as follow one another, so "]]}" is dealt with in one go. It ends
        // at a comma or at the first element of a bracket just opened.
        for (;;) {
            auto d = parse_whitespace();
            if (!d) throw peek_error(current == '[' ? Code::EofWhileParsingList : Code::EofWhileParsingObject);
            if (*d == ',' && accept_comma) {
                // What follows the comma is not examined here. "[1,]" therefore fails in the outer
                // loop as "expected value", and {"a":1,} below as "key must be a string", where
                // parse_any reports a trailing comma for both.
                eat();
                break;
            }
            if ((*d == ']' && current == '[') || (*d == '}' && current == '{')) {
                eat();
                // With no bracket left around it, the one just closed was the outermost and the
                // value is complete.
                if (frames.empty()) return;
                current = frames.back();
                frames.pop_back();
                accept_comma = true;
                continue;
            }
            if (accept_comma)
                throw peek_error(current == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd);
            break;
        }
        // The key and its colon are passed here, so that the outer loop starts on a value for
        // lists and objects alike. Keys are not compared, so repeated ones go unnoticed.
        if (current == '{') {
            auto d = parse_whitespace();
            if (!d) throw peek_error(Code::EofWhileParsingObject);
            if (*d != '"') throw peek_error(Code::KeyMustBeAString);
            eat();
            ignore_str();
            auto e = parse_whitespace();
            if (!e) throw peek_error(Code::EofWhileParsingObject);
            if (*e != ':') throw peek_error(Code::ExpectedColon);
            eat();
        }
        enclosing = current;
    }
}

// The text must hold exactly one value, with white space allowed around it: "1 2" fails in end()
// with trailing characters.
Json parse(std::string_view text, ReaderOptions options) {
    TextReader reader(text, options);
    Json value = reader.parse_any();
    reader.end();
    return value;
}

// ---------------------------------------------------------------------------
// Writer

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Everything else is copied as it stands, in stretches from `start`. That includes bytes
        // from 0x80 up, whose UTF-8 is not checked.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + start, i - start);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

// Appends to `out` and leaves what it already holds. No spaces are written between tokens. Nested
// values are written by recursion, so the depth of the tree is also the depth of the stack.
void write_to(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_unsigned: {
            // Enough for any 64-bit number: both UINT64_MAX and INT64_MIN take 20 characters, so
            // to_chars cannot run out of room. It writes no terminator; r.ptr marks the end.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_integer: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_float: {
            double f = v.get<double>();
            // JSON has no form for infinities or NaN. They are written as null and so do not come
            // back as numbers when the text is read again.
            if (!std::isfinite(f)) out += "null";
            else out += float_json_text(f);
            return;
        }
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.get_ref<const Json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_to(out, e);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write_to(out, e);
            }
            out.push_back('}');
            return;
        }
        default: out += "null"; return;
    }
}

std::string write(const Json& value) {
    std::string out;
    write_to(out, value);
    return out;
}

}  // namespace mendrel::json
