/*
 * Reads TOML text into a tree of Value nodes by recursive descent, in one forward pass over a
 * shared byte position. parse drops a byte order mark, checks the encoding and then lets
 * Parser::run take the text line by line. A header line moves the current table, and the key lines
 * after it insert their values below that table. Errors are thrown from whatever depth they occur
 * at and become fields of the result in parse. The origin kept on each table decides whether a
 * later key or header may still extend it. When the caller passes a layout vector, comments, keys,
 * headers and line ends are also recorded in text order.
 */
#include "documents/toml.hpp"
#include "core/text.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel::documents::toml {
namespace {

// Thrown by Parser::fail to leave nested calls at once. The offset counts bytes in the text
// without its byte order mark.
struct Fail {
    std::string message;
    size_t offset;
};
// A type of its own, so that parse can report exceeded nesting apart from a syntax error.
struct TooDeep {
    size_t offset;
};

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Offset of the first byte that is not part of well-formed UTF-8.
std::optional<size_t> first_invalid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t at = i;
        // The loop relies on decode moving i past the character. The start is saved first, so the
        // offset returned is that of the whole bad sequence.
        if (!utf8::decode(s, i)) return at;
    }
    return std::nullopt;
}

double parse_double(const std::string& digits) {
    double v = 0;
    // from_chars ignores the locale, and the check on ptr makes sure that the whole text was used.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) return v;
    // Out of range: let strtod give the infinity or the underflowed value.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // The "C" locale keeps "." as the decimal point whatever the process has set. "1e400" ends up
    // here and becomes infinity.
    return strtod_l(digits.c_str(), nullptr, c_locale);
}

// Serves one run over one text. It holds a view, so the text must outlive it, and current_ points
// into the tree that run is building.
class Parser {
public:
    Parser(std::string_view s, std::vector<LayoutEvent>* layout) : s_(s), layout_(layout) {}

    Value run() {
        Value root;
        root.origin = Value::Origin::Header;
        current_ = &root;
        current_depth_ = 0;
        // Each turn starts at the beginning of a line, because every branch below consumes its own
        // line break or reaches the end of the text.
        while (true) {
            skip_ws();
            if (eof()) break;
            char c = s_[p_];
            if (c == '#') {
                size_t start = p_;
                std::string text = comment();
                // start was saved because comment() has already moved p_ to the end of the
                // comment.
                event(LayoutEvent::Kind::Comment, {}, text, line_is_blank_before(start));
                newline_or_eof();
            } else if (c == '\n' || c == '\r') {
                newline_or_eof();
            } else if (c == '[') {
                header(root);
                end_of_line();
            } else {
                key_value_line();
                end_of_line();
            }
        }
        return root;
    }

private:
    // Being noreturn, both overloads let value-returning functions end in a call to fail. Without
    // an offset the error is placed at the current position.
    [[noreturn]] void fail(std::string message, size_t at) const { throw Fail{std::move(message), at}; }
    [[noreturn]] void fail(std::string message) const { throw Fail{std::move(message), p_}; }

    bool eof() const { return p_ >= s_.size(); }
    // Gives a NUL past the end, so callers can look ahead without a bounds test of their own.
    char peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
    // substr clips at the end, so a text shorter than `w` compares unequal. p_ must not be beyond
    // the end of the text, or substr throws.
    bool starts(std::string_view w) const { return s_.substr(p_, w.size()) == w; }

    void event(LayoutEvent::Kind kind, std::vector<std::string> path, std::string comment = {},
               bool standalone = false) {
        // Without a layout vector nothing is recorded and the parse is otherwise the same.
        if (!layout_) return;
        layout_->push_back(LayoutEvent{kind, std::move(path), std::move(comment), standalone});
    }

    bool line_is_blank_before(size_t at) const {
        while (at > 0) {
            char c = s_[at - 1];
            if (c == '\n') return true;
            if (c != ' ' && c != '\t') return false;
            --at;
        }
        return true;
    }

    void skip_ws() {
        while (!eof() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }

    // Comment from '#' up to (not including) the line break.
    std::string comment() {
        size_t start = p_;
        ++p_;
        while (!eof()) {
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '\n') break;
            if (c == '\r') {
                // The break itself is left for the caller, which consumes "\n" and "\r\n" alike
                // through newline_or_eof.
                if (peek(1) == '\n') break;
                fail("carriage return without line feed in comment");
            }
            // c is unsigned, so bytes of multi-byte characters are above 0x7f and pass. parse has
            // already checked that they are well formed.
            if ((c < 0x20 && c != '\t') || c == 0x7f) fail("control character in comment");
            ++p_;
        }
        return std::string(s_.substr(start, p_ - start));
    }

    void newline_or_eof() {
        // The end of the text counts as a line break, so the last line needs none.
        if (eof()) return;
        if (s_[p_] == '\n') {
            ++p_;
            return;
        }
        if (s_[p_] == '\r' && peek(1) == '\n') {
            p_ += 2;
            return;
        }
        if (s_[p_] == '\r') fail("carriage return without line feed");
        fail("expected a line break");
    }

    // After a key/value or a header: blanks, an optional comment, a line break.
    void end_of_line() {
        skip_ws();
        if (!eof() && s_[p_] == '#') {
            std::string text = comment();
            event(LayoutEvent::Kind::Comment, {}, text, false);
        }
        // Catches leftovers such as the "x" in `a = 1 x` with a message about the value. A lone
        // carriage return is left to newline_or_eof, which has its own message.
        if (!eof() && s_[p_] != '\n' && s_[p_] != '\r') fail("expected a line break after the value");
        newline_or_eof();
        // Follows the line's trailing comment event, and is sent for a last line without a break
        // too.
        event(LayoutEvent::Kind::LineEnd, {});
    }

    // Blanks, line breaks and comments inside arrays and inline tables.
    void skip_ws_comments_newlines() {
        while (!eof()) {
            char c = s_[p_];
            if (c == ' ' || c == '\t') {
                ++p_;
            } else if (c == '\n' || c == '\r') {
                newline_or_eof();
            } else if (c == '#') {
                // The text is checked for control characters but dropped: comments inside arrays
                // and inline tables raise no layout event.
                comment();
            } else {
                break;
            }
        }
    }

    // ---- keys ----

    std::string key_part() {
        if (eof()) fail("expected a key");
        char c = s_[p_];
        if (c == '"') {
            // Tested before basic_string, which would take the first two quotes for an empty key
            // and leave the third behind.
            if (starts("\"\"\"")) fail("multi-line strings are not allowed as keys");
            return basic_string();
        }
        if (c == '\'') {
            if (starts("'''")) fail("multi-line strings are not allowed as keys");
            return literal_string();
        }
        size_t start = p_;
        while (!eof() && is_bare_key_char(s_[p_])) ++p_;
        // A bare key needs at least one character. An empty key can be written only with quotes,
        // as in `"" = 1`.
        if (p_ == start) fail("invalid key");
        return std::string(s_.substr(start, p_ - start));
    }

    // A dotted key's parts, and where each part stands in `offsets`.
    std::vector<std::string> key(std::vector<size_t>& offsets) {
        std::vector<std::string> parts;
        offsets.clear();
        offsets.push_back(p_);
        parts.push_back(key_part());
        while (true) {
            // Blanks may surround a dot, so they must be skipped before it is known whether
            // another part follows. If none does, p_ goes back to the end of the last part.
            size_t save = p_;
            skip_ws();
            if (!eof() && s_[p_] == '.') {
                ++p_;
                skip_ws();
                offsets.push_back(p_);
                parts.push_back(key_part());
                // Stops a very long dotted key while it is being read, before any table is made
                // for it.
                if (parts.size() > kMaxParseDepth) throw TooDeep{p_};
            } else {
                p_ = save;
                break;
            }
        }
        return parts;
    }

    // ---- tables ----

    static bool is_table(const Value& v) { return v.kind == Value::Kind::Table; }

    // Inserts `value` at the dotted key `parts` (standing at `offsets`) below
    // `table`; dotted parts create or extend tables that dotted keys made,
    // never others. A key defined twice is reported where its second value
    // stands.
    void insert_dotted(Value& table, const std::vector<std::string>& parts, const std::vector<size_t>& offsets,
                       Value value, size_t depth) {
        const size_t at = offsets.front();
        Value* t = &table;
        // Walks or creates all parts but the last. With `a.b = 1` and then `a.c = 2`, the first
        // line makes `a` with origin Dotted and the second finds it and steps in.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = t->table.find(parts[i]);
            if (it == t->table.end()) {
                Value nt;
                nt.origin = Value::Origin::Dotted;
                nt.offset = at;
                nt.key_offset = offsets[i];
                it = t->table.emplace(parts[i], std::move(nt)).first;
            } else if (!is_table(it->second) || it->second.origin != Value::Origin::Dotted) {
                // Tables from headers and closed inline tables end up here, as do plain values:
                // after `a = 1`, the key `a.b` is refused.
                fail(fmt::format("cannot extend key `{}` with a dotted key", parts[i]), at);
            }
            t = &it->second;
            if (depth + i + 1 > kMaxParseDepth) throw TooDeep{p_};
        }
        // Read before the move below, because the error for a duplicate needs it when value may
        // already be moved from.
        const size_t value_at = value.offset;
        value.key_offset = offsets.back();
        // emplace keeps an existing entry, so a second definition cannot replace the first.
        auto [it, inserted] = t->table.emplace(parts.back(), std::move(value));
        if (!inserted) fail(fmt::format("duplicate key `{}`", parts.back()), value_at);
    }

    void key_value_line() {
        std::vector<std::string> parts = key(key_offsets_);
        skip_ws();
        if (eof() || s_[p_] != '=') fail("expected `=` after a key");
        ++p_;
        skip_ws();
        // The path is built only when someone records it. It is absolute: under `[a]`, the key
        // `b.c` is reported as a, b, c.
        if (layout_) {
            std::vector<std::string> loc = current_loc_;
            loc.insert(loc.end(), parts.begin(), parts.end());
            event(LayoutEvent::Kind::Key, std::move(loc));
        }
        // The depth counts the header's parts and the key's parts: under `[a.b]`, the value of
        // `c.d` is parsed at depth 4. The value is complete before anything is inserted.
        Value v = value(current_depth_ + parts.size());
        insert_dotted(*current_, parts, key_offsets_, std::move(v), current_depth_);
    }

    // Finds or makes the table that a header names, starting from the root each time, and makes it
    // the target of the key lines that follow. `[[x]]` appends a new element to the array instead.
    void header(Value& root) {
        size_t at = p_;
        bool aot = starts("[[");
        p_ += aot ? 2 : 1;
        skip_ws();
        std::vector<std::string> parts = key(key_offsets_);
        skip_ws();
        if (aot) {
            // The two brackets must be adjacent, since no blanks are skipped between them.
            if (!starts("]]")) fail("expected `]]` at the end of an array of tables header");
            p_ += 2;
        } else {
            if (eof() || s_[p_] != ']') fail("expected `]` at the end of a table header");
            ++p_;
        }
        std::vector<std::string> loc;
        Value* t = &root;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = t->table.find(parts[i]);
            if (it == t->table.end()) {
                Value nt;
                // The origin keeps its default, because this table is merely passed through. That
                // lets a later header of its own be told apart from a repeated one.
                nt.offset = nt.key_offset = at;
                it = t->table.emplace(parts[i], std::move(nt)).first;
            }
            Value& v = it->second;
            loc.push_back(parts[i]);
            if (v.kind == Value::Kind::Array && v.array_of_tables) {
                // A header below an array of tables means its latest element. After two `[[a]]`
                // headers, `[a.b]` gets the path a, 1, b. The array is never empty here, because
                // the code that creates one appends an element at once.
                loc.push_back(std::to_string(v.array.size() - 1));
                t = &v.array.back();
            } else if (is_table(v) && v.origin != Value::Origin::Inline) {
                t = &v;
            } else {
                fail(fmt::format("key `{}` is not a table", parts[i]), at);
            }
        }
        const std::string& last = parts.back();
        loc.push_back(last);
        auto it = t->table.find(last);
        if (aot) {
            if (it == t->table.end()) {
                Value arr;
                arr.kind = Value::Kind::Array;
                arr.array_of_tables = true;
                arr.offset = arr.key_offset = at;
                it = t->table.emplace(last, std::move(arr)).first;
            } else if (it->second.kind != Value::Kind::Array || !it->second.array_of_tables) {
                // An array written as a value, such as `a = []`, lacks the array_of_tables mark
                // and cannot be extended by `[[a]]`.
                fail(fmt::format("key `{}` is not an array of tables", last), at);
            }
            Value elem;
            elem.origin = Value::Origin::Header;
            elem.offset = elem.key_offset = at;
            it->second.array.push_back(std::move(elem));
            loc.push_back(std::to_string(it->second.array.size() - 1));
            // Set after the push, since push_back may move the elements. Pointers from before it
            // must not be used again.
            current_ = &it->second.array.back();
        } else {
            if (it == t->table.end()) {
                Value nt;
                nt.origin = Value::Origin::Header;
                nt.offset = nt.key_offset = at;
                it = t->table.emplace(last, std::move(nt)).first;
            } else if (!is_table(it->second) || it->second.origin != Value::Origin::Implicit) {
                // A table may have one header of its own, and one that dotted keys made may have
                // none: `[a]` is refused after `a.b = 1`.
                fail(fmt::format("duplicate table `{}`", last), at);
            } else {
                // The table was only implied until now. Marking it makes a second header for it
                // fail, while key_offset stays at the place of first mention.
                it->second.origin = Value::Origin::Header;
                it->second.offset = at;
            }
            current_ = &it->second;
        }
        // Counts the names in the header; the array indices in loc do not add to the depth.
        current_depth_ = parts.size();
        if (current_depth_ > kMaxParseDepth) throw TooDeep{p_};
        // Passes a copy of loc, so the event must come before loc is moved into current_loc_.
        event(LayoutEvent::Kind::Header, loc);
        current_loc_ = std::move(loc);
    }

    // ---- values ----

    Value value(size_t depth) {
        // Checked before any recursion into arrays or inline tables, so that nested input cannot
        // use up the call stack.
        if (depth > kMaxParseDepth) throw TooDeep{p_};
        if (eof()) fail("expected a value");
        char c = s_[p_];
        Value v;
        v.offset = p_;
        switch (c) {
        case '"':
            v.kind = Value::Kind::String;
            // The longer delimiter is tested first, or `"""` would read as an empty string
            // followed by a stray quote.
            v.text = starts("\"\"\"") ? ml_basic_string() : basic_string();
            return v;
        case '\'':
            v.kind = Value::Kind::String;
            v.text = starts("'''") ? ml_literal_string() : literal_string();
            return v;
        case '[':
            return array(depth);
        case '{':
            return inline_table(depth);
        case 't':
            // Matches a prefix only. For `truex` the "x" stays unread, and the caller rejects it
            // as something other than a line break, comma or closing bracket.
            if (starts("true")) {
                p_ += 4;
                v.kind = Value::Kind::Boolean;
                v.boolean = true;
                return v;
            }
            break;
        case 'f':
            if (starts("false")) {
                p_ += 5;
                v.kind = Value::Kind::Boolean;
                v.boolean = false;
                return v;
            }
            break;
        default:
            break;
        }
        // Words that are no literal come here too: "tru" is taken as one token and fails as an
        // invalid number.
        return scalar();
    }

    Value array(size_t depth) {
        Value v;
        v.offset = p_++;
        v.kind = Value::Kind::Array;
        while (true) {
            skip_ws_comments_newlines();
            if (eof()) fail("unterminated array");
            // Tested at the top of each turn, which accepts both `[]` and a trailing comma. `[,]`
            // fails, because value finds nothing to read at the comma.
            if (s_[p_] == ']') {
                ++p_;
                return v;
            }
            // Elements may differ in kind; no check compares them.
            v.array.push_back(value(depth + 1));
            skip_ws_comments_newlines();
            if (eof()) fail("unterminated array");
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == ']') {
                ++p_;
                return v;
            }
            fail("expected `,` or `]` in an array");
        }
    }

    Value inline_table(size_t depth) {
        Value v;
        v.offset = p_++;
        v.kind = Value::Kind::Table;
        v.origin = Value::Origin::Dotted;  // dotted keys inside may extend each other
        while (true) {
            skip_ws_comments_newlines();
            if (eof()) fail("unterminated inline table");
            // Also reached after a comma, so a trailing comma is accepted, as are line breaks and
            // comments between members.
            if (s_[p_] == '}') {
                ++p_;
                break;
            }
            // A local vector, not key_offsets_: key_value_line still needs its own offsets after
            // the value has been parsed, and reading a key here would overwrite them.
            std::vector<size_t> offsets;
            std::vector<std::string> parts = key(offsets);
            skip_ws();
            if (eof() || s_[p_] != '=') fail("expected `=` after a key");
            ++p_;
            skip_ws();
            Value member = value(depth + parts.size());
            // v acts as the root for its members, so the rules on duplicates and dotted keys hold
            // inside the braces as well.
            insert_dotted(v, parts, offsets, std::move(member), depth);
            skip_ws_comments_newlines();
            if (eof()) fail("unterminated inline table");
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == '}') {
                ++p_;
                break;
            }
            fail("expected `,` or `}` in an inline table");
        }
        // Must wait until the last member is in. From here on neither a dotted key nor a header
        // can add to the table.
        freeze(v);
        return v;
    }

    // Inline tables and the tables dotted keys made inside them are complete.
    static void freeze(Value& v) {
        // For `{a.b = 1}` this closes both the outer table and `a`. Nested inline tables already
        // have origin Inline from their own closing brace, so the walk need not enter them.
        if (v.kind == Value::Kind::Table) {
            v.origin = Value::Origin::Inline;
            for (auto& [k, m] : v.table)
                if (m.kind == Value::Kind::Table && m.origin == Value::Origin::Dotted) freeze(m);
        }
    }

    // ---- strings ----

    void check_string_char(unsigned char c, bool multiline) {
        if (c == '\t') return;
        if (multiline && c == '\n') return;
        // A carriage return is refused here as well, so the multi-line readers deal with "\r\n"
        // before they call this.
        if (c < 0x20 || c == 0x7f) fail("control character in a string");
    }

    // Appends the decoded character to `out`. p_ stands on the backslash at entry and after the
    // whole escape on return, while errors point back to the backslash.
    void escape(std::string& out) {
        // at the backslash
        size_t at = p_;
        ++p_;
        if (eof()) fail("unterminated string");
        char e = s_[p_++];
        auto hex = [&](int n) -> uint32_t {
            uint32_t cp = 0;
            for (int i = 0; i < n; ++i) {
                if (eof() || !is_hex(s_[p_])) fail("invalid escape sequence", at);
                cp = cp * 16 + hex_digit_value(s_[p_++]);
            }
            return cp;
        };
        switch (e) {
        case 'b': out += '\b'; return;
        case 't': out += '\t'; return;
        case 'n': out += '\n'; return;
        case 'f': out += '\f'; return;
        case 'r': out += '\r'; return;
        case 'e': out += '\x1b'; return;
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case 'x': utf8::append(out, hex(2)); return;
        case 'u':
        case 'U': {
            uint32_t cp = hex(e == 'u' ? 4 : 8);
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid unicode escape", at);
            utf8::append(out, cp);
            return;
        }
        default:
            fail("invalid escape sequence", at);
        }
    }

    // Copies a run of non-special characters; stops at `stop`, a backslash, or a control character.
    std::string basic_string() {
        size_t start = p_;
        ++p_;
        std::string out;
        while (true) {
            if (eof()) fail("unterminated string", start);
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            // The error points at the opening quote, not at the line break where the reading
            // stopped.
            if (c == '\n' || c == '\r') fail("unterminated string", start);
            check_string_char(c, false);
            // Copy the run of plain characters at once.
            size_t run = p_ + 1;
            while (run < s_.size()) {
                unsigned char d = static_cast<unsigned char>(s_[run]);
                // A tab ends the run too, being below 0x20. The next turn of the outer loop lets
                // it through check_string_char and copies it.
                if (d == '"' || d == '\\' || d < 0x20 || d == 0x7f) break;
                ++run;
            }
            out.append(s_.substr(p_, run - p_));
            p_ = run;
        }
    }

    std::string literal_string() {
        size_t start = p_;
        ++p_;
        size_t from = p_;
        while (true) {
            if (eof()) fail("unterminated string", start);
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '\'') {
                // Nothing is escaped in this form, so the content is one slice of the input.
                std::string out(s_.substr(from, p_ - from));
                ++p_;
                return out;
            }
            if (c == '\n' || c == '\r') fail("unterminated string", start);
            check_string_char(c, false);
            ++p_;
        }
    }

    // A line break right after the opening delimiter is dropped.
    void skip_first_newline() {
        if (peek() == '\n') ++p_;
        else if (peek() == '\r' && peek(1) == '\n') p_ += 2;
    }

    std::string ml_basic_string() {
        size_t start = p_;
        p_ += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (eof()) fail("unterminated multi-line string", start);
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"' && starts("\"\"\"")) {
                // Up to two quotes may stand right before the closing delimiter.
                size_t n = 3;
                while (n < 5 && peek(n) == '"') ++n;
                // n counts three to five quotes, and those beyond three are content: a text ending
                // in `""""` keeps one quote. A sixth quote stays unread and is rejected by the
                // caller.
                out.append(n - 3, '"');
                p_ += n;
                return out;
            }
            if (c == '\\') {
                // A backslash at the end of a line trims the line break and the
                // blanks that follow.
                size_t q = p_ + 1;
                while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
                // Blanks between the backslash and the break are tolerated. If no break follows
                // them, escape gets the backslash and refuses the blank after it.
                if (q < s_.size() && (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n'))) {
                    p_ = q;
                    // Eats any number of line breaks and blanks, so empty lines after the
                    // backslash vanish as well.
                    while (!eof()) {
                        char d = s_[p_];
                        if (d == ' ' || d == '\t' || d == '\n') ++p_;
                        else if (d == '\r' && peek(1) == '\n') p_ += 2;
                        else break;
                    }
                    continue;
                }
                escape(out);
                continue;
            }
            if (c == '\r') {
                if (peek(1) != '\n') fail("carriage return without line feed in a string");
                // Line breaks inside the text are kept as written; "\r\n" is not turned into "\n".
                out += "\r\n";
                p_ += 2;
                continue;
            }
            check_string_char(c, true);
            out += static_cast<char>(c);
            ++p_;
        }
    }

    // Unlike ml_basic_string this treats a backslash as plain text; the closing quotes are counted
    // the same way.
    std::string ml_literal_string() {
        size_t start = p_;
        p_ += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (eof()) fail("unterminated multi-line string", start);
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '\'' && starts("'''")) {
                size_t n = 3;
                while (n < 5 && peek(n) == '\'') ++n;
                out.append(n - 3, '\'');
                p_ += n;
                return out;
            }
            if (c == '\r') {
                if (peek(1) != '\n') fail("carriage return without line feed in a string");
                out += "\r\n";
                p_ += 2;
                continue;
            }
            check_string_char(c, true);
            out += static_cast<char>(c);
            ++p_;
        }
    }

    // ---- numbers and datetimes ----

    static bool is_scalar_char(char c) {
        // Letters, digits, "-" and "_" come with the bare key characters, which covers dates,
        // `inf`, hexadecimal digits and exponents in one token.
        return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
    }

    Value scalar() {
        size_t start = p_;
        while (!eof() && is_scalar_char(s_[p_])) ++p_;
        // A date followed by a blank and a time is one local or offset date-time.
        if (p_ - start == 10 && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':' &&
            is_date(s_.substr(start, 10))) {
            // Takes the blank into the token, where datetime accepts it as the separator. In
            // `1979-05-27 # note` no digit follows the blank, so the token ends at the date.
            ++p_;
            while (!eof() && is_scalar_char(s_[p_])) ++p_;
        }
        std::string_view tok = s_.substr(start, p_ - start);
        if (tok.empty()) fail("expected a value", start);
        // Dates and times are recognised by shape before number sees the token, because
        // "1979-05-27" would fail there after its first digits.
        if (tok.size() >= 10 && is_date(tok.substr(0, 10))) return datetime(tok, start);
        if (tok.size() >= 5 && is_digit(tok[0]) && is_digit(tok[1]) && tok[2] == ':') return time_only(tok, start);
        return number(tok, start);
    }

    static bool is_date(std::string_view d) {
        return d.size() == 10 && is_digit(d[0]) && is_digit(d[1]) && is_digit(d[2]) && is_digit(d[3]) &&
               d[4] == '-' && is_digit(d[5]) && is_digit(d[6]) && d[7] == '-' && is_digit(d[8]) && is_digit(d[9]);
    }

    // Both characters must already be known to be digits.
    static int num2(std::string_view s, size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); }

    // HH:MM[:SS[.fraction]] at the start of `t`; returns the length used and
    // the normalised text.
    size_t time_part(std::string_view t, size_t at, std::string& out) {
        // Never returns, as fail throws; the code after each use relies on the test having passed.
        auto bad = [&] { fail("invalid time", at); };
        if (t.size() < 5 || !is_digit(t[0]) || !is_digit(t[1]) || t[2] != ':' || !is_digit(t[3]) || !is_digit(t[4]))
            bad();
        int h = num2(t, 0), m = num2(t, 3), sec = 0;
        size_t i = 5;
        std::string frac;
        if (i < t.size() && t[i] == ':') {
            // Needs three more characters, the colon and two digits: "07:32:0" has seven where
            // eight are required.
            if (i + 3 > t.size() || !is_digit(t[i + 1]) || !is_digit(t[i + 2])) bad();
            sec = num2(t, i + 1);
            i += 3;
            if (i < t.size() && t[i] == '.') {
                ++i;
                size_t f = i;
                while (i < t.size() && is_digit(t[i])) ++i;
                if (i == f) bad();
                // Keeps at most nine digits and cuts the rest without rounding.
                frac = std::string(t.substr(f, std::min<size_t>(i - f, 9)));
            }
        }
        // Second 60 is accepted, which leaves room for leap seconds.
        if (h > 23 || m > 59 || sec > 60) bad();
        // Seconds are written out even if absent from the input, so "07:32" becomes "07:32:00".
        out += fmt::format("{:02}:{:02}:{:02}", h, m, sec);
        frac.append(9 - frac.size(), '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        // Trailing zeros are gone by now: ".500" and ".5" give the same text, and ".000" leaves no
        // fraction.
        if (!frac.empty()) out += "." + frac;
        return i;
    }

    Value datetime(std::string_view tok, size_t at) {
        // scalar has checked the first ten characters with is_date, so they can be indexed and
        // converted directly.
        int y = (tok[0] - '0') * 1000 + (tok[1] - '0') * 100 + num2(tok, 2);
        int mo = num2(tok, 5), d = num2(tok, 8);
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The month's range is tested first, because it guards the index into days. 2024-02-29
        // passes as 2024 is divisible by 4 and not by 100; 1900-02-29 fails.
        if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leap ? 1 : 0)) fail("invalid date", at);
        Value v;
        v.offset = at;
        v.kind = Value::Kind::Datetime;
        v.text = std::string(tok.substr(0, 10));
        if (tok.size() == 10) return v;
        char sep = tok[10];
        if (sep != 'T' && sep != 't' && sep != ' ') fail("invalid date-time", at);
        // A blank or a lower-case "t" becomes "T", so the text has one form for all three
        // separators.
        v.text += 'T';
        std::string_view rest = tok.substr(11);
        size_t used = time_part(rest, at, v.text);
        rest = rest.substr(used);
        if (rest.empty()) return v;
        if (rest == "Z" || rest == "z") {
            v.text += 'Z';
            return v;
        }
        if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && is_digit(rest[1]) && is_digit(rest[2]) &&
            rest[3] == ':' && is_digit(rest[4]) && is_digit(rest[5]) && num2(rest, 1) <= 23 && num2(rest, 4) <= 59) {
            // The offset is kept as written and the time is not converted to UTC, so equal
            // instants may have different texts.
            v.text += rest;
            return v;
        }
        fail("invalid date-time offset", at);
    }

    Value time_only(std::string_view tok, size_t at) {
        Value v;
        v.offset = at;
        v.kind = Value::Kind::Datetime;
        size_t used = time_part(tok, at, v.text);
        // A time without a date takes no offset: "07:32Z" leaves the "Z" over and fails.
        if (used != tok.size()) fail("invalid time", at);
        return v;
    }

    // Digits with single underscores between them; returns them without the underscores.
    std::string digits(std::string_view t, size_t at, bool (*ok)(char)) {
        std::string out;
        if (t.empty()) fail("invalid number", at);
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '_') {
                // An underscore needs a digit on either side: "1_000" gives "1000", while "_1",
                // "1_" and "1__0" fail.
                if (i == 0 || i + 1 == t.size() || t[i + 1] == '_') fail("invalid underscore in a number", at);
                continue;
            }
            if (!ok(t[i])) fail("invalid number", at);
            out += t[i];
        }
        return out;
    }

    Value number(std::string_view tok, size_t at) {
        Value v;
        v.offset = at;
        std::string_view body = tok;
        bool neg = false, has_sign = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            neg = body[0] == '-';
            has_sign = true;
            body.remove_prefix(1);
        }
        // The sign was removed above, so "+inf" and "-inf" match as well.
        if (body == "inf" || body == "nan") {
            v.kind = Value::Kind::Float;
            v.number = body == "inf" ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
            if (neg) v.number = -v.number;
            return v;
        }
        // A bare "0x" is too short for this branch and fails below as an invalid value, as does
        // the upper-case prefix "0X".
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            if (has_sign) fail("a sign is not allowed on hexadecimal, octal or binary integers", at);
            int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            // The unary plus turns each lambda into a function pointer; the closures have distinct
            // types, which the conditional could not combine.
            auto ok = base == 16 ? +[](char c) { return is_hex(c); }
                      : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                                  : +[](char c) { return c == '0' || c == '1'; };
            std::string d = digits(body.substr(2), at, ok);
            uint64_t u = 0;
            auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), u, base);
            // Read as unsigned and then limited to the signed range, so 0x7FFFFFFFFFFFFFFF is the
            // largest value and a set top bit does not give a negative number.
            if (ec != std::errc() || ptr != d.data() + d.size() || u > uint64_t(INT64_MAX))
                fail("integer out of range", at);
            v.kind = Value::Kind::Integer;
            v.integer = static_cast<int64_t>(u);
            return v;
        }
        // Decimal: integer part, then an optional fraction and exponent.
        size_t i = 0;
        while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
        // digits refuses an empty text, so ".5" fails here and "1." fails at the fraction.
        std::string int_part = digits(body.substr(0, i), at, is_digit);
        // Tested after the underscores are gone, so "0_1" is caught like "01". Exponents are not
        // tested, and "1e06" is fine.
        if (int_part.size() > 1 && int_part[0] == '0') fail("leading zeros are not allowed", at);
        bool is_float = false;
        // A plus is dropped because from_chars does not accept a leading one. The minus stays in,
        // so that the smallest int64_t parses without first overflowing as a positive number.
        std::string text = (neg ? "-" : "") + int_part;
        if (i < body.size() && body[i] == '.') {
            size_t f = ++i;
            while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
            text += "." + digits(body.substr(f, i - f), at, is_digit);
            is_float = true;
        }
        if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
            ++i;
            text += 'e';
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) text += body[i++];
            size_t f = i;
            while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
            text += digits(body.substr(f, i - f), at, is_digit);
            is_float = true;
        }
        // Whatever no part above has consumed makes the token invalid, as the second dot in
        // "1.2.3" does.
        if (i != body.size()) fail("invalid value", at);
        if (is_float) {
            v.kind = Value::Kind::Float;
            v.number = parse_double(text);
            return v;
        }
        int64_t n = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // An integer too large for int64_t, such as 9223372036854775808, is an error and is not
        // turned into a float.
        if (ec != std::errc() || ptr != text.data() + text.size()) fail("integer out of range", at);
        v.kind = Value::Kind::Integer;
        v.integer = n;
        return v;
    }

    std::string_view s_;
    // The next unread byte. The reading functions share it and leave it just after what they
    // consumed.
    size_t p_ = 0;
    std::vector<LayoutEvent>* layout_;
    // The table that key lines insert into: the root until the first header, then the table or
    // array element that header set.
    Value* current_ = nullptr;
    size_t current_depth_ = 0;
    // The path of current_ for layout events, with array indices as decimal texts. It is empty
    // before the first header.
    std::vector<std::string> current_loc_;
    // Offsets of the latest key read by key_value_line or header, kept as a member so that its
    // storage is reused from line to line.
    std::vector<size_t> key_offsets_;
};

}  // namespace

std::string_view without_bom(std::string_view text) {
    // Removes one mark at most and returns a view into the same text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

ParseResult parse(std::string_view text, std::vector<LayoutEvent>* layout) {
    // Offsets in the result count from after the mark, so a caller that turns them into lines
    // needs the same shortened text.
    text = without_bom(text);
    ParseResult result;
    // Done before parsing, so the string readers can copy bytes above 0x7f unchecked. On failure
    // no layout event has been recorded.
    if (auto bad = first_invalid_utf8(text)) {
        result.error = SyntaxError{"invalid UTF-8", *bad};
        return result;
    }
    Parser parser(text, layout);
    try {
        // Assigned only when run returns, so root keeps its initial value after an error. Events
        // recorded before the error stay in layout.
        result.root = parser.run();
    } catch (const Fail& f) {
        result.error = SyntaxError{f.message, std::min(f.offset, text.size())};
    } catch (const TooDeep& deep) {
        result.too_deep = true;
        result.too_deep_offset = std::min(deep.offset, text.size());
    }
    return result;
}

}  // namespace mendrel::documents::toml
