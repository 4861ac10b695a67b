/*
 * Turns script text into a flat list of tokens with their lines, or into the first error met,
 * without building a syntax tree. The whole text is decoded to code points first; then a loop
 * takes one step at a time, which skips a blank or comment or hands over to the reader of a
 * string, regular expression or template piece. What a slash or a closing brace means depends on
 * what came before, so the steps share the tokens read so far, the brace depth and a stack of open
 * template substitutions. Escapes are resolved on the way, so string and template tokens hold
 * their meaning, not their spelling.
 */
#include "runner/engines/script/check/script_lexer.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::runner {

namespace {

using unicode::is_alphabetic;
using unicode::is_numeric;
using unicode::is_white_space;
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_digit(c);
    // U+00AA is the first letter past ASCII, so the range below it needs no table lookup.
    return c >= 0xAA && (is_alphabetic(c) || is_numeric(c));
}
bool starts_ident(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || c == '$' || c == '_';
    return c >= 0xAA && is_alphabetic(c);
}
bool continues_ident(char32_t c) { return is_alphanumeric(c) || c == '_' || c == '$'; }

// Words that an operand follows: in "return /a/" the slash starts a regular expression, and in
// "return ++x" the increment is a prefix. After other words a slash divides.
constexpr std::array<std::string_view, 11> kRegexWords = {"do",   "in",   "of",   "new",    "case",  "else",
                                                          "void", "throw", "return", "typeof", "delete"};

bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Escapes may give UTF-16 surrogates: a pair is one character, a lone one
// shows as U+FFFD.
std::string to_utf8(const std::u32string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
        }
        utf8::append(out, c);
    }
    return out;
}

// The range test comes before the narrowing cast: U+0141 cut down to a char would pass for "A"
// (0x41).
int hex_value(char32_t c) { return c < 0x80 ? hex_digit_value(static_cast<char>(c)) : -1; }

// Reads one script once: run moves the tokens out. Lines are counted by line feeds, and a reader
// that passes over line feeds has to add them to line_, or the tokens after it carry wrong lines.
class Lexer {
public:
    explicit Lexer(std::string_view script) {
        // At most one character and one token per byte: sized once, the
        // buffers are never copied while they grow.
        s_.reserve(script.size());
        tokens_.reserve(script.size() / 2 + 1);
        size_t pos = 0;
        while (pos < script.size()) {
            if (auto c = utf8::decode(script, pos)) {
                s_.push_back(*c);
            } else {
                // A byte that does not decode becomes one replacement character and the scan moves
                // on by that byte, so bad input cannot stall the loop.
                s_.push_back(0xFFFD);
                ++pos;
            }
        }
    }

    std::variant<std::vector<ScriptToken>, ScriptLexError> run() {
        while (pos_ < s_.size()) {
            if (auto err = step()) return *err;
        }
        return std::move(tokens_);
    }

private:
    // Gives 0 past the end, which lets lookahead run without bounds checks; has tells the end from
    // a real NUL.
    char32_t at(size_t i) const { return i < s_.size() ? s_[i] : 0; }
    bool has(size_t i) const { return i < s_.size(); }

    void push(TokenKind kind, std::string text, uint32_t line) { tokens_.push_back({kind, std::move(text), line}); }
    void punct(std::string text) { push(TokenKind::Punct, std::move(text), line_); }

    void skip_line_comment() {
        while (has(pos_) && s_[pos_] != '\n') ++pos_;
    }

    // Reads one token, blank or comment at pos_, which must be inside the text. The order of the
    // tests matters: comments are recognised before the slash, "<" and "-" can become tokens, and
    // a brace that ends a substitution before braces are counted.
    std::optional<ScriptLexError> step() {
        char32_t c = s_[pos_];
        if (is_white_space(c)) {
            if (c == '\n') {
                ++line_;
                line_clean_ = true;
            }
            ++pos_;
            return std::nullopt;
        }
        if (c == '"' || c == '\'') {
            line_clean_ = false;
            return string_literal(c);
        }
        if (c == '/' && at(pos_ + 1) == '/') {
            skip_line_comment();
            return std::nullopt;
        }
        // The engine reads the HTML-like comments of classic scripts: "<!--"
        // anywhere, "-->" where only blanks and comments precede it on its line.
        if (c == '<' && at(pos_ + 1) == '!' && at(pos_ + 2) == '-' && at(pos_ + 3) == '-') {
            skip_line_comment();
            return std::nullopt;
        }
        if (c == '-' && line_clean_ && at(pos_ + 1) == '-' && at(pos_ + 2) == '>') {
            skip_line_comment();
            return std::nullopt;
        }
        if (c == '/' && at(pos_ + 1) == '*') {
            pos_ += 2;
            while (has(pos_)) {
                if (s_[pos_] == '*' && at(pos_ + 1) == '/') {
                    pos_ += 2;
                    return std::nullopt;
                }
                if (s_[pos_] == '\n') {
                    ++line_;
                    line_clean_ = true;
                }
                ++pos_;
            }
            return std::nullopt;
        }
        // From here on the text gives a token. Blanks and comments returned earlier and left the
        // flag alone, so "-->" after them still starts a comment.
        line_clean_ = false;
        if (c == '/') {
            if (regex_allowed()) return regex_literal();
            ++pos_;
            punct("/");
            return std::nullopt;
        }
        if (c == '`') {
            ++pos_;
            return template_piece(true);
        }
        // In the template a${ {b: 1} }c the substitution opens at depth 0. The inner "{" raises
        // the depth to 1, so the first "}" just lowers it again; the second meets depth 0 and
        // resumes the template. Neither "${" nor this brace becomes a punctuation token.
        if (c == '}' && !templates_.empty() && templates_.back() == depth_) {
            templates_.pop_back();
            ++pos_;
            return template_piece(false);
        }
        if (starts_ident(c)) {
            size_t start = pos_;
            while (has(pos_) && continues_ident(s_[pos_])) ++pos_;
            push(TokenKind::Ident, to_utf8(s_.substr(start, pos_ - start)), line_);
            return std::nullopt;
        }
        if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
            // Takes 0xFF, 1_000 or 10n as one token; its text stays empty, so a number's value
            // cannot be read from the tokens.
            ++pos_;
            while (has(pos_) && (is_alphanumeric(s_[pos_]) || s_[pos_] == '_' || s_[pos_] == '.')) ++pos_;
            push(TokenKind::Other, {}, line_);
            return std::nullopt;
        }
        if (c == '?') {
            // In "a?.5:1" a digit follows, so this is a conditional with the number .5, not
            // optional chaining.
            if (at(pos_ + 1) == '.' && !is_digit(at(pos_ + 2))) {
                pos_ += 2;
                punct("?.");
            } else {
                ++pos_;
                punct("?");
            }
            return std::nullopt;
        }
        if (c == '{') {
            ++depth_;
        } else if (c == '}') {
            // A surplus "}" leaves the depth at 0 instead of wrapping the unsigned count.
            if (depth_ > 0) --depth_;
        }
        if ((c == '+' || c == '-') && at(pos_ + 1) == c) {
            // An increment or decrement after an operand on its line is
            // postfix, and a slash after it divides.
            bool postfix = operand_before();
            std::string text(1, char(c));
            pos_ += 2;
            punct(text);
            punct(text);
            // In "a++ / 2" the count is 3 after the second "+". It is still 3 at the slash, so
            // that divides; one more token makes the mark stale by itself. Zero means no postfix,
            // as two tokens have just been pushed.
            postfix_end_ = postfix ? tokens_.size() : 0;
            return std::nullopt;
        }
        std::string text;
        utf8::append(text, c);
        ++pos_;
        punct(std::move(text));
        return std::nullopt;
    }

    // Whether the last token ends an operand on the current line.
    bool operand_before() const {
        // An operand on an earlier line does not count, because JavaScript allows no line break
        // before a postfix operator.
        if (tokens_.empty() || tokens_.back().line != line_) return false;
        const auto& prev = tokens_.back();
        if (prev.kind == TokenKind::Ident)
            return std::find(kRegexWords.begin(), kRegexWords.end(), prev.text) == kRegexWords.end();
        if (prev.kind == TokenKind::Punct) return prev.text == ")" || prev.text == "]";
        return true;
    }

    // Decides by the previous token alone. At the start of the script, or after punctuation such
    // as "(" or "=", a slash opens a regular expression; after a name, a string or a number it
    // divides.
    bool regex_allowed() const {
        if (tokens_.empty()) return true;
        const auto& prev = tokens_.back();
        if (prev.kind == TokenKind::Ident)
            return std::find(kRegexWords.begin(), kRegexWords.end(), prev.text) != kRegexWords.end();
        if (prev.kind == TokenKind::Punct) {
            if (postfix_end_ != 0 && postfix_end_ == tokens_.size()) return false;
            return prev.text != ")" && prev.text != "]" && prev.text != "}";
        }
        return false;
    }

    std::optional<ScriptLexError> string_literal(char32_t quote) {
        // Kept because line continuations move line_ on; the token carries the line of its opening
        // quote.
        uint32_t start_line = line_;
        ++pos_;
        std::u32string value;
        while (has(pos_)) {
            char32_t c = s_[pos_];
            if (c == quote) {
                ++pos_;
                push(TokenKind::Str, to_utf8(value), start_line);
                return std::nullopt;
            }
            if (c == '\\') {
                if (!has(pos_ + 1)) {
                    value.push_back(c);
                    ++pos_;
                    break;
                }
                line_ += escape(value, true);
                continue;
            }
            if (c == '\n') return ScriptLexError{line_, "unterminated string"};
            value.push_back(c);
            ++pos_;
        }
        // Text that ends inside the string gives a token with what was read so far, not an error.
        push(TokenKind::Str, to_utf8(value), start_line);
        return std::nullopt;
    }

    std::optional<ScriptLexError> regex_literal() {
        ++pos_;
        // A slash inside a character class does not end the expression: /[/]/g is a single token.
        bool in_class = false;
        while (has(pos_)) {
            char32_t c = s_[pos_];
            if (c == '\\') {
                pos_ += 2;
                continue;
            }
            if (c == '\n') return ScriptLexError{line_, "unterminated regular expression"};
            ++pos_;
            if (c == '[') {
                in_class = true;
            } else if (c == ']') {
                in_class = false;
            } else if (c == '/' && !in_class) {
                while (has(pos_) && is_alphanumeric(s_[pos_])) ++pos_;
                break;
            }
        }
        // A backslash as the last character steps one past the end; this brings the position back
        // to it.
        if (pos_ > s_.size()) pos_ = s_.size();
        push(TokenKind::Other, {}, line_);
        return std::nullopt;
    }

    // The escape whose backslash is at the current position, read as the
    // engine reads it: its meaning goes to `value` (UTF-16 code units stay
    // apart until to_utf8). Gives the line feeds it spans. Legacy octal
    // escapes are read in strings only; a malformed \x or \u, which the
    // engine refuses, gives its letter.
    uint32_t escape(std::u32string& value, bool legacy_octal) {
        // Callers check that a character follows the backslash, as this read has no bounds check.
        // The position then moves past both, so the cases below look at what follows the escape's
        // letter.
        const char32_t e = s_[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case '\n': return 1;  // line continuations
            case '\r':
                if (at(pos_) == '\n') {
                    ++pos_;
                    return 1;
                }
                return 0;
            case 0x2028:
            // These two separators continue the line, but count 0 because they are not line feeds.
            case 0x2029: return 0;
            case 'n': value.push_back('\n'); return 0;
            case 't': value.push_back('\t'); return 0;
            case 'r': value.push_back('\r'); return 0;
            case 'b': value.push_back('\b'); return 0;
            case 'f': value.push_back('\f'); return 0;
            case 'v': value.push_back('\v'); return 0;
            case 'x': {
                const int hi = hex_value(at(pos_)), lo = hex_value(at(pos_ + 1));
                if (!has(pos_ + 1) || hi < 0 || lo < 0) break;
                value.push_back(char32_t(hi * 16 + lo));
                pos_ += 2;
                return 0;
            }
            case 'u': {
                if (at(pos_) == '{') {
                    char32_t code = 0;
                    size_t i = pos_ + 1;
                    while (has(i) && hex_value(s_[i]) >= 0 && code <= 0x10FFFF) code = code * 16 + hex_value(s_[i++]);
                    // The loop stops as soon as the code passes 0x10FFFF, long before 32 bits
                    // could overflow. On a malformed escape the position stays at the brace, so
                    // the rest is read as ordinary text.
                    if (i == pos_ + 1 || at(i) != '}' || code > 0x10FFFF) break;
                    value.push_back(code);
                    pos_ = i + 1;
                    return 0;
                }
                char32_t code = 0;
                for (size_t i = 0; i < 4; ++i) {
                    const int d = has(pos_ + i) ? hex_value(s_[pos_ + i]) : -1;
                    if (d < 0) {
                        value.push_back(e);
                        return 0;
                    }
                    code = code * 16 + char32_t(d);
                }
                // A surrogate goes in as it is; the next escape may bring its other half, which
                // to_utf8 joins.
                value.push_back(code);
                pos_ += 4;
                return 0;
            }
            default:
                if (is_octal(e) && (legacy_octal || (e == '0' && !is_digit(at(pos_))))) {
                    // Up to three digits, at most \377.
                    char32_t code = e - '0';
                    // \377 is 3 * 64 + 7 * 8 + 7 = 255. \400 takes just two digits, giving 32, and
                    // its last 0 stays as text.
                    const size_t most = e <= '3' ? 2 : 1;
                    for (size_t i = 0; i < most && legacy_octal && is_octal(at(pos_)); ++i) code = code * 8 + (s_[pos_++] - '0');
                    value.push_back(code);
                    return 0;
                }
                break;
        }
        // Unknown escapes and escaped quotes give the character itself, as do the malformed ones
        // that broke out above.
        value.push_back(e);
        return 0;
    }

    // One piece of a template, from just after its opening backquote or the
    // brace that closed a substitution; the token holds the piece's cooked
    // text.
    std::optional<ScriptLexError> template_piece(bool first) {
        uint32_t piece_line = line_;
        uint32_t counted = 0;
        std::u32string value;
        while (has(pos_)) {
            char32_t c = s_[pos_];
            if (c == '\n') {
                ++counted;
                ++pos_;
                value.push_back('\n');
            } else if (c == '\r') {
                // CR LF and a lone CR are a line feed in the cooked text.
                ++pos_;
                // A lone CR adds no line, in keeping with the count of line feeds elsewhere.
                if (at(pos_) == '\n') {
                    ++counted;
                    ++pos_;
                }
                value.push_back('\n');
            } else if (c == '\\') {
                if (!has(pos_ + 1)) {
                    ++pos_;
                    break;
                }
                counted += escape(value, false);
            } else if (c == '$' && at(pos_ + 1) == '{') {
                // The depth at "${" is what the closing brace is matched against. A stack is
                // needed because a substitution can hold another template.
                templates_.push_back(depth_);
                push(TokenKind::Other, to_utf8(value), piece_line);
                // A template a${b}c gives Head "a", the name b, then Rest "c"; middle and last
                // pieces are both Rest. Whole marks a template without substitutions.
                tokens_.back().piece = first ? TemplatePiece::Head : TemplatePiece::Rest;
                line_ += counted;
                pos_ += 2;
                return std::nullopt;
            } else if (c == '`') {
                push(TokenKind::Other, to_utf8(value), piece_line);
                tokens_.back().piece = first ? TemplatePiece::Whole : TemplatePiece::Rest;
                line_ += counted;
                ++pos_;
                return std::nullopt;
            } else {
                value.push_back(c);
                ++pos_;
            }
        }
        return ScriptLexError{piece_line, "unterminated template literal"};
    }

    std::u32string s_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    // Open braces, not counting those of "${".
    uint32_t depth_ = 0;
    // No token yet on the current line (comments aside).
    bool line_clean_ = true;
    // The token count right after a postfix increment or decrement.
    size_t postfix_end_ = 0;
    // The value of depth_ at each open substitution, innermost last.
    std::vector<uint32_t> templates_;
    std::vector<ScriptToken> tokens_;
};

}  // namespace

// On an error the tokens read before it are dropped, so callers get either the complete list or
// the error.
std::variant<std::vector<ScriptToken>, ScriptLexError> lex_script(std::string_view script) {
    return Lexer(script).run();
}

}  // namespace mendrel::runner
