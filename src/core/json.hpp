#pragma once
// JSON text in and out.
//
// The value tree is nlohmann::json: objects keep their members in ascending
// byte order of keys; a number is an unsigned 64-bit integer, a signed 64-bit
// integer (negative values only) or a finite float.
//
// The reader is our own because its messages are part of the contract: they
// travel to the server inside run results, with " at line L column C".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mendrel::json {

using Json = nlohmann::json;

// A failure while reading JSON. `line` is 0 when the failure carries no
// position (the value path, or a text-path failure not yet placed).
class ReadError : public Error {
public:
    explicit ReadError(std::string message, size_t line = 0, size_t column = 0);
    const std::string& message() const { return message_; }
    size_t line() const { return line_; }
    size_t column() const { return column_; }
    bool has_position() const { return line_ != 0; }

private:
    std::string message_;
    size_t line_;
    size_t column_;
};

enum class Code {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

std::string_view code_message(Code code);

// How a found value is described in "invalid type" and "invalid value".
struct Unexpected {
    // Other: a value of another tree that JSON has no word for (a TOML
    // datetime); `s` is its description.
    enum class Kind { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map, Unit, Other };
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string s;

    static Unexpected null() { return {}; }
    static Unexpected boolean(bool v) { Unexpected x; x.kind = Kind::Bool; x.b = v; return x; }
    static Unexpected unsigned_(uint64_t v) { Unexpected x; x.kind = Kind::Unsigned; x.u = v; return x; }
    static Unexpected signed_(int64_t v) { Unexpected x; x.kind = Kind::Signed; x.i = v; return x; }
    static Unexpected float_(double v) { Unexpected x; x.kind = Kind::Float; x.f = v; return x; }
    static Unexpected str(std::string v) { Unexpected x; x.kind = Kind::Str; x.s = std::move(v); return x; }
    static Unexpected seq() { Unexpected x; x.kind = Kind::Seq; return x; }
    static Unexpected map() { Unexpected x; x.kind = Kind::Map; return x; }
    static Unexpected other(std::string description) { Unexpected x; x.kind = Kind::Other; x.s = std::move(description); return x; }
    static Unexpected of(const Json& v);

    // "integer `1`", "string \"x\"", "sequence", ...
    std::string describe() const;
    // The kind alone, for values that must not be shown: "integer",
    // "string", "sequence", ...
    std::string kind_text() const;
};

// How this thread describes found values while a read runs: floats in plain
// notation (spec documents) instead of the JSON writer's form, or the kind
// alone ("string", "integer", ...) where the value may be a secret. A scope
// sets a style and restores the one before it when it ends.
struct DescriptionStyle {
    bool plain_floats = false;
    bool kinds_only = false;
};
class DescriptionScope {
public:
    explicit DescriptionScope(DescriptionStyle style);
    ~DescriptionScope();
    DescriptionScope(const DescriptionScope&) = delete;
    DescriptionScope& operator=(const DescriptionScope&) = delete;
    static DescriptionStyle current();

private:
    DescriptionStyle saved_;
};

// The messages of record readers (no position).
ReadError invalid_type(const Unexpected& found, std::string_view expected);
ReadError invalid_value(const Unexpected& found, std::string_view expected);
ReadError invalid_length(size_t len, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_field(std::string_view key, std::initializer_list<std::string_view> expected);
ReadError unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
ReadError unknown_variant(std::string_view word, const std::vector<std::string_view>& expected);
ReadError custom(std::string message);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string choice_list(const std::vector<std::string_view>& words);

struct ReaderOptions {
    // Decode unpaired UTF-16 surrogate escapes to U+FFFD instead of failing
    // (for peers that are known to send them, such as the browser).
    bool lossy_surrogates = false;
};

// A cursor over JSON text. The record readers (core/record.hpp) are built on
// its primitives; parse() reads whole documents.
class TextReader {
public:
    explicit TextReader(std::string_view text, ReaderOptions options = {});

    // --- primitives ---
    std::optional<unsigned char> peek() const {
        if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
        return std::nullopt;
    }
    unsigned char peek_or_null() const { return peek().value_or(0); }
    void eat() { ++index_; }
    std::optional<unsigned char> next() {
        if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_++]);
        return std::nullopt;
    }
    // Skips white space; returns the next byte without consuming it.
    std::optional<unsigned char> parse_whitespace();
    size_t index() const { return index_; }
    std::string_view text() const { return text_; }

    // Errors at the current index (a byte that was consumed) or one past it
    // (a byte that was only peeked).
    ReadError error(Code code) const;
    ReadError peek_error(Code code) const;
    // Places a failure that has no position yet at the current index.
    ReadError fix_position(ReadError err) const;

    // Recursion limit around arrays and objects being read.
    void enter();  // throws "recursion limit exceeded"
    void leave() { ++remaining_depth_; }

    // --- values ---
    Json parse_any();
    void ignore_value();
    // After the opening quote was consumed.
    std::string parse_str();
    void parse_ident(std::string_view rest);
    void parse_object_colon();
    void end_seq();
    void end_map();
    // Only white space may follow.
    void end();

    // The value at the cursor described for an "invalid type" message (the
    // value is consumed); syntax errors are thrown as they are.
    ReadError peek_invalid_type(std::string_view expected);

    // Numbers as read from text.
    struct Number {
        enum class Kind { U64, I64, F64 } kind;
        uint64_t u = 0;
        int64_t i = 0;
        double f = 0;
    };
    Number parse_integer(bool positive);

    // Array and object iteration, as a map or sequence accessor would do it.
    // Returns false at the closing bracket (not consumed).
    bool seq_next(bool& first);
    // Returns the next key, or nothing at the closing brace (not consumed).
    std::optional<std::string> map_next_key(bool& first);

private:
    Number parse_number(bool positive, size_t start, bool nonzero);
    Number parse_float_rest(bool positive, size_t start, bool nonzero);
    void parse_escape(std::string& out, bool validate);
    void parse_unicode_escape(std::string& out, bool validate);
    uint16_t decode_hex_escape();
    void ignore_str();
    void ignore_integer();
    void ignore_decimal();
    void ignore_exponent();
    Json parse_any_inner();
    void position_of(size_t i, size_t& line, size_t& column) const;

    std::string_view text_;
    size_t index_ = 0;
    int remaining_depth_ = 128;
    ReaderOptions options_;
};

// Reads a whole document: one value and white space around it.
Json parse(std::string_view text, ReaderOptions options = {});

// Compact JSON text: no white space, object members in the tree's order,
// floats in their shortest form, non-finite floats as null, control
// characters escaped, other characters written as they are.
std::string write(const Json& value);
void write_to(std::string& out, const Json& value);
// A JSON string literal of `text`.
void write_string(std::string& out, std::string_view text);

}  // namespace mendrel::json
