/*
 * Checks a PromQL query by recursive descent without building a tree: the methods that parse an
 * expression return a small Node with just the type, kind and start their callers need for the
 * next check. promql_parse_error hands the text to a Parser, whose methods share one cursor, pos_,
 * and lex a token afresh there on each look. parse_binary handles precedence, parse_unary signs
 * and "^", parse_postfix brackets and modifiers, and parse_primary the operands, which lead back
 * to parse_expr for nested expressions. The first fault is thrown and becomes the returned message
 * at a single catch, so parsing never resumes after one.
 */
#include "documents/promql.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::documents {

namespace {

// Decides where an expression may stand. Operators take scalars and instant vectors, range and
// subquery brackets produce a matrix, and a string comes only from a literal, with or without
// parentheses.
enum class Type { scalar, vector, matrix, string };

std::string_view type_name(Type t) {
    switch (t) {
    case Type::scalar: return "scalar";
    case Type::vector: return "instant vector";
    case Type::matrix: return "range vector";
    case Type::string: return "string";
    }
    return "";
}

// What a parsed expression is, as far as the later steps need to know.
struct Node {
    // Tells apart expressions of the same type by how they were written. Both up and (up) are
    // instant vectors, but parentheses give the kind other, so up[5m] passes and (up)[5m] is
    // refused.
    enum class Kind { other, vector_selector, matrix_selector, subquery };
    Type type = Type::scalar;
    Kind kind = Kind::other;
    size_t pos = 0;  // where the expression begins
    // These two record modifiers already applied, so that a repeated one, or a range bracket after
    // one, can be refused. A bracket builds a new Node with both false, which is why up offset 5m
    // [1h:] offset 1d passes.
    bool offset = false;
    bool at = false;
};

// Thrown by fail and caught only in promql_parse_error. It owns its message, since tokens are mere
// views, and pos is a byte offset counted from 0.
struct Fault {
    size_t pos;
    std::string what;
};

// The noreturn mark lets functions such as lex_at and parse_primary end on a call to fail without
// a return after it.
[[noreturn]] void fail(size_t pos, std::string what) { throw Fault{pos, std::move(what)}; }

// Keywords, function names and metric names all arrive as ident, and the parser gives them meaning
// by where they stand. Arithmetic, comparison and label matching operators share op and are told
// apart by their text.
enum class Tok { end, number, string, ident, lparen, rparen, lbrace, rbrace, lbracket, rbracket, comma, colon, at, op };

struct Token {
    Tok kind = Tok::end;
    size_t pos = 0;
    size_t end = 0;
    // A view into the query, not a copy; for a string it includes the quotes.
    std::string_view text;
};

// One function: the types of its required arguments, of its optional
// trailing ones, of any further ones (0: none), and of its result.
struct Function {
    std::string_view name;
    // Each character is the type code of one argument, so the length is also the count: "vss" for
    // clamp demands exactly three, while "v" with an optional "s" for round allows one or two.
    std::string_view required;
    std::string_view optional;
    char variadic;
    char result;
};

// s scalar, v instant vector, m range vector, S string.
constexpr std::array kFunctions = {
    Function{"abs", "v", "", 0, 'v'},
    Function{"absent", "v", "", 0, 'v'},
    Function{"absent_over_time", "m", "", 0, 'v'},
    Function{"acos", "v", "", 0, 'v'},
    Function{"acosh", "v", "", 0, 'v'},
    Function{"asin", "v", "", 0, 'v'},
    Function{"asinh", "v", "", 0, 'v'},
    Function{"atan", "v", "", 0, 'v'},
    Function{"atanh", "v", "", 0, 'v'},
    Function{"avg_over_time", "m", "", 0, 'v'},
    Function{"ceil", "v", "", 0, 'v'},
    Function{"changes", "m", "", 0, 'v'},
    Function{"clamp", "vss", "", 0, 'v'},
    Function{"clamp_max", "vs", "", 0, 'v'},
    Function{"clamp_min", "vs", "", 0, 'v'},
    Function{"cos", "v", "", 0, 'v'},
    Function{"cosh", "v", "", 0, 'v'},
    Function{"count_over_time", "m", "", 0, 'v'},
    Function{"day_of_month", "", "v", 0, 'v'},
    Function{"day_of_week", "", "v", 0, 'v'},
    Function{"day_of_year", "", "v", 0, 'v'},
    Function{"days_in_month", "", "v", 0, 'v'},
    Function{"deg", "v", "", 0, 'v'},
    Function{"delta", "m", "", 0, 'v'},
    Function{"deriv", "m", "", 0, 'v'},
    Function{"double_exponential_smoothing", "mss", "", 0, 'v'},
    Function{"exp", "v", "", 0, 'v'},
    Function{"floor", "v", "", 0, 'v'},
    Function{"histogram_avg", "v", "", 0, 'v'},
    Function{"histogram_count", "v", "", 0, 'v'},
    Function{"histogram_fraction", "ssv", "", 0, 'v'},
    Function{"histogram_quantile", "sv", "", 0, 'v'},
    Function{"histogram_stddev", "v", "", 0, 'v'},
    Function{"histogram_stdvar", "v", "", 0, 'v'},
    Function{"histogram_sum", "v", "", 0, 'v'},
    Function{"holt_winters", "mss", "", 0, 'v'},
    Function{"hour", "", "v", 0, 'v'},
    Function{"idelta", "m", "", 0, 'v'},
    Function{"increase", "m", "", 0, 'v'},
    Function{"info", "v", "v", 0, 'v'},
    Function{"irate", "m", "", 0, 'v'},
    Function{"label_join", "vSSS", "", 'S', 'v'},
    Function{"label_replace", "vSSSS", "", 0, 'v'},
    Function{"last_over_time", "m", "", 0, 'v'},
    Function{"ln", "v", "", 0, 'v'},
    Function{"log10", "v", "", 0, 'v'},
    Function{"log2", "v", "", 0, 'v'},
    Function{"mad_over_time", "m", "", 0, 'v'},
    Function{"max_over_time", "m", "", 0, 'v'},
    Function{"min_over_time", "m", "", 0, 'v'},
    Function{"minute", "", "v", 0, 'v'},
    Function{"month", "", "v", 0, 'v'},
    Function{"pi", "", "", 0, 's'},
    Function{"predict_linear", "ms", "", 0, 'v'},
    Function{"present_over_time", "m", "", 0, 'v'},
    Function{"quantile_over_time", "sm", "", 0, 'v'},
    Function{"rad", "v", "", 0, 'v'},
    Function{"rate", "m", "", 0, 'v'},
    Function{"resets", "m", "", 0, 'v'},
    Function{"round", "v", "s", 0, 'v'},
    Function{"scalar", "v", "", 0, 's'},
    Function{"sgn", "v", "", 0, 'v'},
    Function{"sin", "v", "", 0, 'v'},
    Function{"sinh", "v", "", 0, 'v'},
    Function{"sort", "v", "", 0, 'v'},
    Function{"sort_by_label", "v", "", 'S', 'v'},
    Function{"sort_by_label_desc", "v", "", 'S', 'v'},
    Function{"sort_desc", "v", "", 0, 'v'},
    Function{"sqrt", "v", "", 0, 'v'},
    Function{"stddev_over_time", "m", "", 0, 'v'},
    Function{"stdvar_over_time", "m", "", 0, 'v'},
    Function{"sum_over_time", "m", "", 0, 'v'},
    Function{"tan", "v", "", 0, 'v'},
    Function{"tanh", "v", "", 0, 'v'},
    Function{"time", "", "", 0, 's'},
    Function{"timestamp", "v", "", 0, 'v'},
    Function{"vector", "s", "", 0, 'v'},
    Function{"year", "", "v", 0, 'v'},
};

// Any code besides s, m and S reads as an instant vector, so a mistyped code in the function table
// would not be noticed here.
Type type_of(char code) {
    switch (code) {
    case 's': return Type::scalar;
    case 'm': return Type::matrix;
    case 'S': return Type::string;
    default: return Type::vector;
    }
}

// The name must match exactly, case included. The loop binds by reference because the address of
// the table entry itself is returned; null means unknown, which call turns into a fault.
const Function* find_function(std::string_view name) {
    for (const auto& f : kFunctions)
        if (f.name == name) return &f;
    return nullptr;
}

// Aggregations, and the type of the parameter before the vector of those
// that take one.
struct Aggregation {
    std::string_view name;
    // Empty when the aggregation takes only the vector; aggregate derives the expected number of
    // arguments, 1 or 2, from this.
    std::optional<Type> param;
};

// The size is spelled out, so it must grow with the list: an extra entry does not compile, and a
// size too large leaves entries with an empty name at the end.
constexpr std::array<Aggregation, 14> kAggregations = {{
    {"sum", {}},
    {"min", {}},
    {"max", {}},
    {"avg", {}},
    {"group", {}},
    {"stddev", {}},
    {"stdvar", {}},
    {"count", {}},
    {"count_values", Type::string},
    {"bottomk", Type::scalar},
    {"topk", Type::scalar},
    {"quantile", Type::scalar},
    {"limitk", Type::scalar},
    {"limit_ratio", Type::scalar},
}};

// The caller lowers the name first, so SUM(x) is an aggregation, whereas function names are looked
// up as written and RATE(x[5m]) is unknown.
const Aggregation* find_aggregation(std::string_view lowered) {
    for (const auto& a : kAggregations)
        if (a.name == lowered) return &a;
    return nullptr;
}

// Words that may not begin an operand. peek_operator and parse_postfix compare their own words, so
// a new word operator has to be added both there and here; left out here, it would pass as a
// metric name wherever an operand is expected.
bool is_keyword(std::string_view lowered) {
    for (std::string_view k : {"and", "or", "unless", "atan2", "by", "without", "on", "ignoring", "group_left",
                               "group_right", "bool", "offset"})
        if (k == lowered) return true;
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The colon belongs to metric names such as job:up, which makes lex_at decide between a name and a
// lone colon.
bool is_ident_start(char c) { return is_letter(c) || c == '_' || c == ':'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Narrower than an identifier token: a:b lexes as one identifier but is refused as a label.
// Keywords are not excluded, so sum by (on) (x) is accepted.
bool is_label_name(std::string_view text) {
    if (text.empty() || is_digit(text.front())) return false;
    for (char c : text)
        if (!is_letter(c) && !is_digit(c) && c != '_') return false;
    return true;
}

// Prometheus' own duration form: digits and a unit, repeated (1h30m, 2w).
bool is_prometheus_duration(std::string_view text) {
    size_t i = 0;
    if (text.empty()) return false;
    while (i < text.size()) {
        size_t digits = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // A unit without digits before it, as in "h", is refused.
        if (i == digits) return false;
        // The two-letter unit has to be tried first: in 30ms, taking m alone would leave an s
        // without digits. Text that ends in digits, such as 1h30, has an empty rest here and falls
        // through to the refusal.
        if (text.substr(i).starts_with("ms")) {
            i += 2;
        } else if (i < text.size() && std::string_view("ywdhms").find(text[i]) != std::string_view::npos) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Either form is enough. The Prometheus form knows neither a dot nor µ, so text with one of them
// can pass only through read_duration.
bool is_duration(std::string_view text) {
    return is_prometheus_duration(text) || read_duration(text).has_value();
}

// Reads one text once. It keeps a view, so the text has to outlive it, and after a fault its
// cursor and depth are left wherever they were, so it must not be used again.
class Parser {
public:
    explicit Parser(std::string_view src) : src_(src) {}

    void parse() {
        // The peek has already moved pos_ past blanks and comments, so the fault points at the end
        // of the input: for two spaces pos_ is 2 and the message says character 3.
        if (peek().kind == Tok::end) fail(pos_, "no expression found in input");
        parse_expr();
        // The expression has to reach the end of the text. In "up up" parsing stops at the second
        // word, which is no operator, and it is refused here.
        Token t = peek();
        if (t.kind != Tok::end) fail(t.pos, "unexpected " + describe(t));
    }

private:
    // Counts the parse_unary calls now active and gives the level back on any return. ((1)) needs
    // three levels and a^b^c also three, but a+b+c stays at one, because parse_binary loops and
    // each operand's level has ended before the next begins.
    struct Level {
        explicit Level(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxPromqlDepth)
                fail(p_.pos_, fmt::format("expression nests deeper than {} levels", kMaxPromqlDepth));
        }
        ~Level() { --p_.depth_; }
        Parser& p_;
    };

    std::string describe(const Token& t) const {
        switch (t.kind) {
        case Tok::end: return "end of input";
        case Tok::string: return "string";
        case Tok::number: return "number " + quote_text(t.text);
        default: return quote_text(t.text);
        }
    }

    void skip_space() {
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == '#') {
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (is_ascii_space(c)) {
                ++pos_;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                // Decodes on a copy of the cursor, so that bytes which are malformed or no white
                // space stay unread and lex_at reports them at their own position.
                size_t p = pos_;
                auto cp = utf8::decode(src_, p);
                if (!cp || !unicode::is_white_space(*cp)) return;
                pos_ = p;
            } else {
                return;
            }
        }
    }

    // Leaves the cursor alone, so looking ahead can be repeated, but it throws on a malformed
    // token, so even a peek can end the parse. At the end of the text it gives an end token of no
    // length, and next then stays in place.
    Token lex_at(size_t p) const {
        Token t;
        t.pos = p;
        auto done = [&](Tok kind, size_t end) {
            t.kind = kind;
            t.end = end;
            t.text = src_.substr(p, end - p);
            return t;
        };
        if (p >= src_.size()) return done(Tok::end, p);
        char c = src_[p];
        switch (c) {
        case '(': return done(Tok::lparen, p + 1);
        case ')': return done(Tok::rparen, p + 1);
        case '{': return done(Tok::lbrace, p + 1);
        case '}': return done(Tok::rbrace, p + 1);
        case '[': return done(Tok::lbracket, p + 1);
        case ']': return done(Tok::rbracket, p + 1);
        case ',': return done(Tok::comma, p + 1);
        case ':':
            // A colon followed by a letter, an underscore or another colon starts an identifier,
            // and the break leads to that branch below. So ":foo" is one name, while ":1m" starts
            // with a colon token.
            if (p + 1 < src_.size() && is_ident_start(src_[p + 1])) break;
            return done(Tok::colon, p + 1);
        case '@': return done(Tok::at, p + 1);
        case '"':
        case '\'': return done(Tok::string, quoted_string_end(p));
        // Backslashes and line breaks have no special meaning in a raw string; only the next
        // backquote ends it.
        case '`': {
            size_t close = src_.find('`', p + 1);
            if (close == std::string_view::npos) fail(p, "unterminated raw string");
            return done(Tok::string, close + 1);
        }
        default: break;
        }
        if (is_digit(c) || (c == '.' && p + 1 < src_.size() && is_digit(src_[p + 1]))) return done(Tok::number, number_end(p));
        if (is_ident_start(c)) {
            size_t e = p;
            while (e < src_.size() && is_ident_char(src_[e])) ++e;
            return done(Tok::ident, e);
        }
        // Pairs are tried before single characters, or "<=" would split into "<" and "=". At the
        // last byte substr gives one character, which matches no pair.
        auto two = src_.substr(p, 2);
        for (std::string_view op : {"==", "!=", "=~", "!~", "<=", ">="})
            if (two == op) return done(Tok::op, p + 2);
        if (std::string_view("+-*/%^<>=").find(c) != std::string_view::npos) return done(Tok::op, p + 1);
        size_t q = p;
        auto cp = utf8::decode(src_, q);
        fail(p, "unexpected character " + (cp ? quote_char(*cp) : std::string("byte")));
    }

    // Returns the offset just past the closing quote. It checks the form of escapes but does not
    // compute their values, since the text of a string is not used later.
    size_t quoted_string_end(size_t p) const {
        char quote = src_[p];
        size_t i = p + 1;
        while (true) {
            if (i >= src_.size() || src_[i] == '\n') fail(p, "unterminated quoted string");
            char c = src_[i];
            if (c == quote) return i + 1;
            if (c != '\\') {
                ++i;
                continue;
            }
            if (i + 1 >= src_.size()) fail(p, "unterminated quoted string");
            char e = src_[i + 1];
            // Checks n digits after the escape letter, starting at i + 2. The length test comes
            // first, so a text that ends inside an escape is a fault and not a read past the end.
            auto run = [&](size_t n, bool (*digit)(char)) {
                for (size_t k = 0; k < n; ++k)
                    if (i + 2 + k >= src_.size() || !digit(src_[i + 2 + k])) fail(i, "invalid escape sequence");
            };
            if (std::string_view("abfnrtv\\'\"").find(e) != std::string_view::npos) {
                i += 2;
            } else if (e >= '0' && e <= '7') {
                // The first octal digit is e itself, so two more are needed: \101 spans four bytes
                // with its backslash.
                run(2, [](char d) { return d >= '0' && d <= '7'; });
                i += 4;
            } else if (e == 'x') {
                run(2, is_hex);
                i += 4;
            } else if (e == 'u') {
                run(4, is_hex);
                i += 6;
            } else if (e == 'U') {
                run(8, is_hex);
                i += 10;
            } else {
                fail(i, "unknown escape sequence");
            }
        }
    }

    size_t number_end(size_t p) const {
        size_t e = p;
        if (src_.substr(p, 2) == "0x" || src_.substr(p, 2) == "0X") {
            e = p + 2;
            while (e < src_.size() && is_hex(src_[e])) ++e;
        } else {
            while (e < src_.size() && is_digit(src_[e])) ++e;
            if (e < src_.size() && src_[e] == '.') {
                ++e;
                while (e < src_.size() && is_digit(src_[e])) ++e;
            }
            if (e < src_.size() && (src_[e] == 'e' || src_[e] == 'E')) {
                // An exponent counts only when a digit follows: 1e+5 is taken whole, while in 1e
                // the end stays before the e and the check below refuses it.
                size_t x = e + 1;
                if (x < src_.size() && (src_[x] == '+' || src_[x] == '-')) ++x;
                if (x < src_.size() && is_digit(src_[x])) {
                    e = x;
                    while (e < src_.size() && is_digit(src_[e])) ++e;
                }
            }
        }
        // Refuses a number that runs into more letters, digits, colons or dots, such as 1.2.3 or
        // 5m, and scans on to quote the whole run. Durations therefore cannot be read as tokens;
        // duration() takes them from the text.
        if (e < src_.size() && (is_ident_char(src_[e]) || src_[e] == '.')) {
            size_t bad = e;
            while (bad < src_.size() && (is_ident_char(src_[bad]) || src_[bad] == '.')) ++bad;
            fail(p, "bad number or duration " + quote_text(src_.substr(p, bad - p)));
        }
        return e;
    }

    // No token is kept between calls. That is what lets duration, parse_postfix and parse_primary
    // set pos_ directly without leaving a stale lookahead behind.
    Token peek() {
        skip_space();
        return lex_at(pos_);
    }

    Token next() {
        Token t = peek();
        pos_ = t.end;
        return t;
    }

    Token expect(Tok kind, std::string_view what) {
        Token t = peek();
        if (t.kind != kind) fail(t.pos, fmt::format("unexpected {}, expected {}", describe(t), what));
        return next();
    }

    // Only the token is folded to lower case, so the word passed in must be lower case already.
    bool peek_word(std::string_view lowered) {
        Token t = peek();
        return t.kind == Tok::ident && ascii_lower(t.text) == lowered;
    }

    bool peek_kind(Tok kind) { return peek().kind == kind; }

    // ( label, ... ) with an optional comma at the end.
    void label_list() {
        expect(Tok::lparen, "\"(\"");
        while (true) {
            // Accepting ")" at the start of each round covers both an empty list and a trailing
            // comma, while (,) is refused. An unclosed list fails too, because the end token is no
            // identifier.
            Token t = next();
            if (t.kind == Tok::rparen) return;
            if (t.kind != Tok::ident || !is_label_name(t.text))
                fail(t.pos, fmt::format("unexpected {} in grouping, expected a label name", describe(t)));
            Token after = next();
            if (after.kind == Tok::rparen) return;
            if (after.kind != Tok::comma)
                fail(after.pos, fmt::format("unexpected {} in grouping, expected \",\" or \")\"", describe(after)));
        }
    }

    // { label op "value", ... }; returns the number of matchers.
    size_t matchers() {
        expect(Tok::lbrace, "\"{\"");
        // The count lets parse_primary refuse a bare {}; identifier ignores it, so up{} passes.
        size_t count = 0;
        while (true) {
            Token t = next();
            if (t.kind == Tok::rbrace) return count;
            if (t.kind != Tok::ident || !is_label_name(t.text))
                fail(t.pos, fmt::format("unexpected {} in label matching, expected a label name", describe(t)));
            Token op = next();
            if (op.kind != Tok::op || (op.text != "=" && op.text != "!=" && op.text != "=~" && op.text != "!~"))
                fail(op.pos, fmt::format("unexpected {} in label matching, expected a label matching operator",
                                         describe(op)));
            Token value = next();
            if (value.kind != Tok::string)
                fail(value.pos, fmt::format("unexpected {} in label matching, expected a string", describe(value)));
            ++count;
            Token after = next();
            if (after.kind == Tok::rbrace) return count;
            if (after.kind != Tok::comma)
                fail(after.pos, fmt::format("unexpected {} in label matching, expected \",\" or \"}}\"", describe(after)));
        }
    }

    // Reads raw text, because the lexer would refuse 5m as a bad number. Callers must come here
    // without peeking at the duration first. The scan gathers every byte that could belong to a
    // duration and only then checks the whole, so a fault quotes all of it.
    void duration() {
        skip_space();
        size_t start = pos_;
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (is_letter(c) || is_digit(c) || c == '.') {
                ++pos_;
            } else if (src_.substr(pos_, 2) == "\xC2\xB5") {  // µ
                pos_ += 2;
            } else {
                break;
            }
        }
        if (start == pos_) fail(start, fmt::format("unexpected {}, expected a duration", describe(lex_at(start))));
        std::string_view text = src_.substr(start, pos_ - start);
        if (!is_duration(text)) fail(start, "invalid duration " + quote_text(text));
    }

    // Every nested expression goes through parse_unary, which counts the
    // level: one per parenthesis, call, unary operator and "^".
    Node parse_expr() { return parse_binary(1); }

    // The binary operator at the current position and its precedence (1 to
    // 6), or 0 when none is there.
    int peek_operator(Token& t) {
        // The caller gets the token even when the result is 0, but it is not consumed.
        t = peek();
        if (t.kind == Tok::op) {
            std::string_view o = t.text;
            if (o == "^") return 6;
            if (o == "*" || o == "/" || o == "%") return 5;
            if (o == "+" || o == "-") return 4;
            if (o == "==" || o == "!=" || o == "<=" || o == "<" || o == ">=" || o == ">") return 3;
            // What remains are "=", "=~" and "!~", which have a meaning only inside label
            // matchers.
            return 0;
        }
        if (t.kind != Tok::ident) return 0;
        std::string word = ascii_lower(t.text);
        if (word == "atan2") return 5;
        if (word == "and" || word == "unless") return 2;
        if (word == "or") return 1;
        return 0;
    }

    // Climbs by precedence. The right side is parsed one step higher, so operators of equal rank
    // group to the left: in a - b - c it stops at the second "-" (4 is below 5) and the loop joins
    // (a - b) - c. In 1 + 2 * 3 the right side starts at 5 and takes 2 * 3 first.
    Node parse_binary(int min_precedence) {
        Node lhs = parse_unary();
        while (true) {
            Token op;
            int precedence = peek_operator(op);
            if (precedence == 0 || precedence == 6 || precedence < min_precedence) return lhs;
            next();
            lhs = binary(op, lhs, [&] { return parse_binary(precedence + 1); });
        }
    }

    // The modifiers stand between the operator and its right side, so the right side comes as a
    // callback that runs after them. It also lets parse_binary and parse_unary share these checks
    // while grouping differently.
    template <class Rhs>
    Node binary(const Token& op, const Node& lhs, Rhs&& parse_rhs) {
        std::string word = ascii_lower(op.text);
        bool comparison = op.kind == Tok::op && (word == "==" || word == "!=" || word == "<=" || word == "<" ||
                                                  word == ">=" || word == ">");
        bool set = word == "and" || word == "or" || word == "unless";
        bool with_bool = false, matching = false, grouping = false;
        if (peek_word("bool")) {
            Token b = next();
            if (!comparison) fail(b.pos, "bool modifier can only be used on comparison operators");
            with_bool = true;
        }
        if (peek_word("on") || peek_word("ignoring")) {
            next();
            label_list();
            matching = true;
            if (peek_word("group_left") || peek_word("group_right")) {
                Token g = next();
                if (set) fail(g.pos, fmt::format("no grouping allowed for \"{}\" operation", word));
                grouping = true;
                // A parenthesis right after the grouping word is read as its label list, never as
                // the operand, so group_left (b + c) fails at the "+".
                if (peek_kind(Tok::lparen)) label_list();
            }
        }
        Node rhs = parse_rhs();
        auto operand_ok = [](const Node& n) { return n.type == Type::scalar || n.type == Type::vector; };
        // Types are known only once both sides are parsed, so these faults point back at the
        // operator.
        if (!operand_ok(lhs) || !operand_ok(rhs))
            fail(op.pos, "binary expression must contain only scalar and instant vector types");
        // A single vector operand makes the result a vector: 1 + up is one, 1 + 2 stays scalar. By
        // the same flag 1 > 2 is refused and 1 > bool 2 passes.
        bool scalars = lhs.type == Type::scalar && rhs.type == Type::scalar;
        if (comparison && scalars && !with_bool) fail(op.pos, "comparisons between scalars must use bool modifier");
        if (set && (lhs.type == Type::scalar || rhs.type == Type::scalar))
            fail(op.pos, fmt::format("set operator \"{}\" not allowed in binary scalar expression", word));
        if ((matching || grouping) && !(lhs.type == Type::vector && rhs.type == Type::vector))
            fail(op.pos, "vector matching only allowed between instant vectors");
        return Node{scalars ? Type::scalar : Type::vector, Node::Kind::other, lhs.pos};
    }

    Node parse_unary() {
        // Held until this call returns, so it also covers the operands, arguments and right sides
        // parsed below it.
        Level level(*this);
        Token t = peek();
        if (t.kind == Tok::op && (t.text == "-" || t.text == "+")) {
            next();
            // The sign takes a full unary expression, including any "^", so -2^2 negates 2^2.
            Node operand = parse_unary();
            if (operand.type != Type::scalar && operand.type != Type::vector)
                fail(t.pos, "unary expression only allowed on expressions of type scalar or instant vector");
            return Node{operand.type, Node::Kind::other, t.pos};
        }
        Node base = parse_postfix(parse_primary());
        Token op;
        if (peek_operator(op) == 6) {
            next();
            // Recursing here groups "^" to the right, 2^3^2 as 2^(3^2), and allows a sign in the
            // exponent, as in 2^-1. A following "*" is left to parse_binary.
            return binary(op, base, [&] { return parse_unary(); });
        }
        return base;
    }

    // Brackets and modifiers are taken in a loop, so offset and @ may come in either order; each
    // round checks against what the earlier ones made of the node.
    Node parse_postfix(Node n) {
        while (true) {
            Token t = peek();
            if (t.kind == Tok::lbracket) {
                next();
                duration();
                skip_space();
                // Tested on the raw byte, because a step that begins with a letter would lex
                // together with the colon as one identifier.
                if (pos_ < src_.size() && src_[pos_] == ':') {
                    ++pos_;
                    skip_space();
                    // The step may be left out, as in [1h:]. At the end of the text duration() is
                    // still called, to raise the fault.
                    if (pos_ >= src_.size() || src_[pos_] != ']') duration();
                    expect(Tok::rbracket, "\"]\"");
                    // Any instant vector will do here, unlike for a plain range:
                    // rate(x[5m])[1h:1m] passes, 5[1h:] does not.
                    if (n.type != Type::vector)
                        fail(t.pos, fmt::format("subquery is only allowed on instant vector, got {}", type_name(n.type)));
                    n = Node{Type::matrix, Node::Kind::subquery, n.pos};
                    continue;
                }
                expect(Tok::rbracket, "\"]\" or \":\"");
                if (n.kind != Node::Kind::vector_selector) fail(t.pos, "ranges only allowed for vector selectors");
                if (n.offset || n.at) fail(t.pos, "no offset or @ modifiers allowed before range");
                n = Node{Type::matrix, Node::Kind::matrix_selector, n.pos};
            } else if (t.kind == Tok::ident && ascii_lower(t.text) == "offset") {
                next();
                modifier_target(n, t, "offset");
                if (n.offset) fail(t.pos, "offset may not be set multiple times");
                skip_space();
                // duration() accepts no sign, so it is skipped here first.
                if (pos_ < src_.size() && (src_[pos_] == '-' || src_[pos_] == '+')) ++pos_;
                duration();
                n.offset = true;
            } else if (t.kind == Tok::at) {
                next();
                modifier_target(n, t, "@");
                if (n.at) fail(t.pos, "@ <timestamp> may not be set multiple times");
                Token v = next();
                if (v.kind == Tok::op && (v.text == "-" || v.text == "+")) v = next();
                // Unlike the keywords, these two are compared as written, so only lower case is
                // accepted.
                if (v.kind == Tok::ident && (v.text == "start" || v.text == "end")) {
                    expect(Tok::lparen, "\"(\"");
                    expect(Tok::rparen, "\")\"");
                } else if (v.kind != Tok::number) {
                    fail(v.pos, fmt::format("unexpected {} after @, expected a timestamp, start() or end()", describe(v)));
                }
                n.at = true;
            } else {
                return n;
            }
        }
    }

    // Literals, calls, operator results and anything in parentheses have the kind other, so (up)
    // offset 5m is refused.
    void modifier_target(const Node& n, const Token& t, std::string_view name) {
        if (n.kind == Node::Kind::other)
            fail(t.pos, fmt::format("{} modifier must be preceded by an instant vector selector or range vector "
                                    "selector or a subquery",
                                    name));
    }

    Node parse_primary() {
        Token t = next();
        switch (t.kind) {
        case Tok::number: return Node{Type::scalar, Node::Kind::other, t.pos};
        case Tok::string: return Node{Type::string, Node::Kind::other, t.pos};
        case Tok::lparen: {
            Node inner = parse_expr();
            Token close = peek();
            if (close.kind != Tok::rparen)
                fail(close.pos, fmt::format("unexpected {}, expected \")\" to close the \"(\" at character {}",
                                            describe(close), t.pos + 1));
            next();
            // The type passes through but the kind is dropped, which is what bars ranges and
            // modifiers after a parenthesis.
            return Node{inner.type, Node::Kind::other, t.pos};
        }
        case Tok::lbrace: {
            // Steps back onto the brace, because matchers() consumes it itself.
            pos_ = t.pos;
            if (matchers() == 0) fail(t.pos, "vector selector must contain at least one matcher");
            return Node{Type::vector, Node::Kind::vector_selector, t.pos};
        }
        case Tok::ident: return identifier(t);
        default: fail(t.pos, "unexpected " + describe(t));
        }
    }

    // The order of these tests matters. Aggregations and keywords come before the call test, so on
    // (x) is not looked up as a function, and a bare sum is not a metric name but fails in
    // arguments() for want of "(".
    Node identifier(const Token& t) {
        std::string word = ascii_lower(t.text);
        if (word == "inf" || word == "nan") return Node{Type::scalar, Node::Kind::other, t.pos};
        if (const auto* aggregation = find_aggregation(word)) return aggregate(t, *aggregation);
        if (is_keyword(word)) fail(t.pos, "unexpected keyword " + quote_text(t.text));
        if (peek_kind(Tok::lparen)) return call(t);
        if (peek_kind(Tok::lbrace)) matchers();
        return Node{Type::vector, Node::Kind::vector_selector, t.pos};
    }

    // Unlike the label lists, this allows no trailing comma: after a comma parse_expr needs an
    // operand and refuses ")".
    std::vector<Node> arguments() {
        expect(Tok::lparen, "\"(\"");
        std::vector<Node> args;
        if (peek_kind(Tok::rparen)) {
            next();
            return args;
        }
        while (true) {
            args.push_back(parse_expr());
            Token after = next();
            if (after.kind == Tok::rparen) return args;
            if (after.kind != Tok::comma)
                fail(after.pos, fmt::format("unexpected {} in argument list, expected \",\" or \")\"", describe(after)));
        }
    }

    Node call(const Token& name) {
        const Function* f = find_function(name.text);
        if (!f) fail(name.pos, "unknown function with name " + quote_text(name.text));
        auto args = arguments();
        // label_join has four required arguments and a variadic S, so least and most are both 4
        // and no upper limit applies; round has 1 and 2.
        size_t least = f->required.size(), most = least + f->optional.size();
        if (args.size() < least || (f->variadic == 0 && args.size() > most)) {
            std::string expected = f->variadic != 0 ? fmt::format("at least {}", least)
                                   : least == most  ? fmt::format("{}", least)
                                                    : fmt::format("{} to {}", least, most);
            fail(name.pos, fmt::format("wrong number of arguments for function {}: expected {}, got {}",
                                       quote_text(name.text), expected, args.size()));
        }
        for (size_t i = 0; i < args.size(); ++i) {
            // Picks the code by position: required first, then optional, then the variadic one for
            // the rest. The count check above ensures that the last case is reached only when
            // variadic is not 0.
            char code = i < least ? f->required[i] : i < most ? f->optional[i - least] : f->variadic;
            if (args[i].type != type_of(code))
                fail(args[i].pos, fmt::format("expected type {} in call to function {}, got {}",
                                              type_name(type_of(code)), quote_text(name.text),
                                              type_name(args[i].type)));
        }
        return Node{type_of(f->result), Node::Kind::other, name.pos};
    }

    // The grouping may stand before or after the arguments, but not both. In sum by (a) (x) by (b)
    // the second by is left unread, and the code that continues after this expression refuses it.
    Node aggregate(const Token& name, const Aggregation& aggregation) {
        bool grouped = false;
        if (peek_word("by") || peek_word("without")) {
            next();
            label_list();
            grouped = true;
        }
        auto args = arguments();
        if (!grouped && (peek_word("by") || peek_word("without"))) {
            next();
            label_list();
        }
        size_t want = aggregation.param ? 2 : 1;
        if (args.size() != want)
            fail(name.pos, fmt::format("wrong number of arguments for aggregate expression provided, expected {}, got {}",
                                       want, args.size()));
        if (aggregation.param && args[0].type != *aggregation.param)
            fail(args[0].pos, fmt::format("expected type {} in aggregation parameter, got {}",
                                          type_name(*aggregation.param), type_name(args[0].type)));
        // The count check guarantees at least one argument, and the vector is the last: topk(5, x)
        // has its parameter first.
        const Node& vector = args.back();
        if (vector.type != Type::vector)
            fail(vector.pos, fmt::format("expected type instant vector in aggregation expression, got {}",
                                         type_name(vector.type)));
        return Node{Type::vector, Node::Kind::other, name.pos};
    }

    std::string_view src_;
    // Offset of the next unread byte. It moves forward except for the step back onto "{" in
    // parse_primary.
    size_t pos_ = 0;
    size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> promql_parse_error(std::string_view text) {
    try {
        Parser(text).parse();
        return std::nullopt;
    } catch (const Fault& fault) {
        // Only a Fault becomes a message; other exceptions, such as a failed allocation, pass
        // through to the caller. The offset is shifted to count from 1: in "up up" the second word
        // is at offset 3 and is reported at character 4.
        return fmt::format("parse error at character {}: {}", fault.pos + 1, fault.what);
    }
}

}  // namespace mendrel::documents
