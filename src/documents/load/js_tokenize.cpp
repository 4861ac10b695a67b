/*
 * Splits JavaScript text into words, strings, punctuators and opaque pieces, without checking its
 * grammar. The text is first decoded into characters paired with byte offsets; one loop then picks
 * a rule by the next character and appends a token. Brace depth, line number and a stack of open
 * template substitutions are shared by the rules. Unterminated input throws Fail, which tokenize
 * turns into an error value.
 */
#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "documents/load/js_module.hpp"

namespace mendrel::documents {

namespace {

// Line feed is left out because run must count it. A CR LF pair therefore advances the line once,
// and U+2028 and U+2029 do not advance it.
bool is_white_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return is_ascii_alpha(c);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_ascii_alpha(c) || is_ascii_digit(c);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    // Beyond letters, the Unicode number categories may continue a word but cannot start one.
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// A slash is ambiguous: after return it starts a regular expression, after a name, number, string
// or closing bracket it divides. The last token decides; comments leave no token and so do not
// matter.
bool regex_after(const Token* prev) {
    if (!prev) return true;
    if (prev->kind == TokenKind::Word) {
        static constexpr std::string_view words[] = {"do",     "in",     "of",     "new",    "case",   "else",
                                                     "void",   "throw",  "return", "typeof", "delete", "default"};
        for (auto w : words)
            if (prev->text == w) return true;
        return false;
    }
    if (prev->kind == TokenKind::Punct) return prev->text != ")" && prev->text != "]" && prev->text != "}";
    return false;
}

struct Fail {
    const char* message;
    uint32_t line;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {
        chars_.reserve(text.size());
        // Indexes in this class count characters, while tokens report bytes. In "é=1" the
        // characters start at bytes 0, 2 and 3.
        size_t i = 0;
        while (i < text.size()) {
            size_t at = i;
            auto c = utf8::decode(text, i);
            if (!c) {
                // A byte that does not decode becomes one U+FFFD, and decoding restarts at the
                // very next byte, so offsets still match the text.
                i = at + 1;
                chars_.push_back({at, 0xFFFD});
            } else {
                chars_.push_back({at, *c});
            }
        }
    }

    std::vector<Token> run() {
        const size_t n = chars_.size();
        while (i_ < n) {
            char32_t c = ch(i_);
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (is_white_space(c)) {
                ++i_;
            } else if (c == '"' || c == '\'') {
                string(c);
            } else if (c == '/' && ch(i_ + 1) == '*') {
                size_t j = i_ + 2;
                while (true) {
                    if (j >= n) throw Fail{"unterminated block comment", line_};
                    if (ch(j) == '\n') ++line_;
                    if (ch(j) == '*' && ch(j + 1) == '/') break;
                    ++j;
                }
                i_ = j + 2;
            } else if (c == '/' && ch(i_ + 1) == '/') {
                while (i_ < n && ch(i_) != '\n') ++i_;
            } else if (c == '/' && regex_after(prev())) {
                regex();
            } else if (c == '`') {
                // No brace token is emitted for a substitution and the depth is not raised. The
                // closing brace is recognised by the depth being back at the saved value: in `${
                // {a: 1} }` the inner brace closes at depth 1, the outer one at 0, which resumes
                // the literal.
                template_piece(i_, i_ + 1);
            } else if (c == '}' && !templates_.empty() && templates_.back() == depth_) {
                templates_.pop_back();
                template_piece(i_, i_ + 1);
            } else if (c == '$' || c == '_' || is_alphabetic(c)) {
                size_t j = i_ + 1;
                while (j < n && (is_alphanumeric(ch(j)) || ch(j) == '_' || ch(j) == '$')) ++j;
                emit(TokenKind::Word, std::string(text_.substr(off(i_), off(j) - off(i_))), i_, j, line_);
                i_ = j;
            } else if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(ch(i_ + 1)))) {
                // Coarse on purpose of its empty text: 0xFF and 1.5e3 are one token each, while
                // 1e+5 becomes three.
                size_t j = i_ + 1;
                while (j < n && (is_alphanumeric(ch(j)) || ch(j) == '_' || ch(j) == '.')) ++j;
                emit(TokenKind::Other, {}, i_, j, line_);
                i_ = j;
            } else {
                size_t len = 1;
                // Only "..." and "?." are longer than one character; => comes out as two tokens.
                // The digit check keeps a?.5:b a conditional with the number .5.
                if (c == '.' && ch(i_ + 1) == '.' && ch(i_ + 2) == '.') len = 3;
                else if (c == '?' && ch(i_ + 1) == '.' && !is_ascii_digit(ch(i_ + 2))) len = 2;
                size_t j = i_ + len;
                emit(TokenKind::Punct, std::string(text_.substr(off(i_), off(j) - off(i_))), i_, j, line_);
                // The depth changes after the token is stored, so an outermost "{" has depth 0 and
                // its "}" depth 1. A stray "}" leaves the depth at 0.
                if (c == '{') ++depth_;
                if (c == '}' && depth_ > 0) --depth_;
                i_ = j;
            }
        }
        // Moves the tokens out, so run is good for one call per object.
        return std::move(tokens_);
    }

private:
    // A character past the end reads as NUL, which no rule treats specially.
    char32_t ch(size_t i) const { return i < chars_.size() ? chars_[i].second : 0; }
    // Past the last character this gives the text's size, which is the right end for a token that
    // closes the script.
    size_t off(size_t i) const { return i < chars_.size() ? chars_[i].first : text_.size(); }
    const Token* prev() const { return tokens_.empty() ? nullptr : &tokens_.back(); }

    void emit(TokenKind kind, std::string text, size_t from, size_t to, uint32_t line) {
        tokens_.push_back(Token{kind, std::move(text), off(from), off(to), depth_, line});
    }

    void string(char32_t quote) {
        const size_t n = chars_.size();
        // An escaped line break advances line_, so the token keeps the line where it began.
        uint32_t start_line = line_;
        std::string value;
        size_t j = i_ + 1;
        while (true) {
            if (j >= n) throw Fail{"unterminated string", start_line};
            char32_t d = ch(j);
            if (d == quote) {
                ++j;
                break;
            }
            if (d == '\\') {
                if (j + 1 >= n) throw Fail{"unterminated string", start_line};
                char32_t e = ch(j + 1);
                // A backslash before a line break joins the lines and adds nothing to the value.
                if (e == '\n') ++line_;
                else if (e == 'n') value += '\n';
                else if (e == 'r') value += '\r';
                else if (e == 't') value += '\t';
                else utf8::append(value, e);
                j += 2;
                continue;
            }
            if (d == '\n') throw Fail{"unterminated string", line_};
            utf8::append(value, d);
            ++j;
        }
        tokens_.push_back(Token{TokenKind::String, std::move(value), off(i_), off(j), depth_, start_line});
        i_ = j;
    }

    void regex() {
        const size_t n = chars_.size();
        uint32_t start_line = line_;
        size_t j = i_ + 1;
        // Inside square brackets a slash is an ordinary character, so /[/]/ ends at its last
        // slash.
        bool in_class = false;
        while (true) {
            if (j >= n) throw Fail{"unterminated regular expression", start_line};
            char32_t d = ch(j);
            if (d == '\\') {
                ++j;
                if (j >= n) throw Fail{"unterminated regular expression", start_line};
                if (ch(j) == '\n') ++line_;
                ++j;
                continue;
            }
            if (d == '\n') throw Fail{"unterminated regular expression", start_line};
            ++j;
            if (in_class) {
                if (d == ']') in_class = false;
            } else if (d == '[') {
                in_class = true;
            } else if (d == '/') {
                break;
            }
        }
        while (j < n && is_alphanumeric(ch(j))) ++j;
        // The token's range takes in the flags after the closing slash.
        emit(TokenKind::Other, {}, i_, j, start_line);
        i_ = j;
    }

    // One piece of a template literal, from the backquote or resuming brace at `from`.
    void template_piece(size_t from, size_t j) {
        const size_t n = chars_.size();
        uint32_t piece_line = line_;
        while (true) {
            if (j >= n) throw Fail{"unterminated template literal", piece_line};
            char32_t d = ch(j);
            if (d == '\n') {
                ++line_;
                ++j;
            } else if (d == '\\') {
                ++j;
                // The escaped character is skipped unread, so an escaped backquote or dollar sign
                // cannot end the piece, but an escaped line break must still be counted.
                if (j < n && ch(j) == '\n') ++line_;
                ++j;
            } else if (d == '$' && ch(j + 1) == '{') {
                emit(TokenKind::Other, {}, from, j + 2, piece_line);
                // One entry per open substitution, so templates nested inside substitutions close
                // in the right order.
                templates_.push_back(depth_);
                i_ = j + 2;
                return;
            } else if (d == '`') {
                emit(TokenKind::Other, {}, from, j + 1, piece_line);
                i_ = j + 1;
                return;
            } else {
                ++j;
            }
        }
    }

    // Only a view: the script must outlive the tokenizer. Tokens own their text and do not depend
    // on it.
    std::string_view text_;
    std::vector<std::pair<size_t, char32_t>> chars_;
    std::vector<Token> tokens_;
    std::vector<uint64_t> templates_;
    size_t i_ = 0;
    uint32_t line_ = 1;
    uint64_t depth_ = 0;
};

}  // namespace

std::variant<std::vector<Token>, TokenizeError> tokenize(std::string_view text) {
    try {
        return Tokenizer(text).run();
    } catch (const Fail& f) {
        // Tokens gathered before the failure are dropped; the caller gets either the full list or
        // the error.
        return TokenizeError{f.message, f.line};
    }
}

}  // namespace mendrel::documents
