#include "core/secrets_forms.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel {

namespace {

// Calls `each` with every character of the text and its bytes; a byte that
// starts no valid sequence comes as itself, with the character U+FFFD.
void for_each_char(std::string_view text, const std::function<void(char32_t, std::string_view)>& each) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        if (auto c = utf8::decode(text, pos)) {
            each(*c, text.substr(start, pos - start));
        } else {
            pos = start + 1;
            each(U'\uFFFD', text.substr(start, 1));
        }
    }
}

std::string hex4(uint32_t unit, bool upper) {
    return upper ? fmt::format("{:04X}", unit) : fmt::format("{:04x}", unit);
}

// "\uXXXX" for a character, as UTF-16 units (a pair above U+FFFF).
void append_u_escape(std::string& out, char32_t c, bool upper) {
    if (c > 0xFFFF) {
        const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
        out += "\\u" + hex4(0xD800 + (v >> 10), upper);
        out += "\\u" + hex4(0xDC00 + (v & 0x3FF), upper);
    } else {
        out += "\\u" + hex4(static_cast<uint32_t>(c), upper);
    }
}

// How a JSON writer or a JavaScript string literal escapes a text.
struct StringEscape {
    bool double_quote = true;   // escapes "
    bool single_quote = false;  // escapes '
    bool slash = false;         // writes / as \/
    bool ascii = false;         // writes every non-ASCII character as \uXXXX
    bool html_safe = false;     // writes < > & U+2028 U+2029 as \uXXXX
    bool upper = false;         // upper-case hex digits
};

std::string escape_string(std::string_view value, const StringEscape& how) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        switch (c) {
            case '"': out += how.double_quote ? "\\\"" : "\""; return;
            case '\'': out += how.single_quote ? "\\'" : "'"; return;
            case '\\': out += "\\\\"; return;
            case '/': out += how.slash ? "\\/" : "/"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            default: break;
        }
        const bool html = c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029;
        if (c < 0x20 || (how.html_safe && html) || (how.ascii && bytes.size() > 1))
            append_u_escape(out, c, how.upper);
        else
            out += bytes;
    });
    return out;
}

// How an HTML serializer or a server's escaper writes a text.
struct HtmlEscape {
    bool angles = true;           // < and > as &lt; &gt;
    bool double_quote = false;    // " as &quot;
    const char* single_quote = nullptr;  // ' as this entity
};

std::string escape_html(std::string_view value, const HtmlEscape& how) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (c == '&') out += "&amp;";
        else if (c == 0xA0) out += "&nbsp;";
        else if (how.angles && c == '<') out += "&lt;";
        else if (how.angles && c == '>') out += "&gt;";
        else if (how.double_quote && c == '"') out += "&quot;";
        else if (how.single_quote && c == '\'') out += how.single_quote;
        else out += bytes;
    });
    return out;
}

// The encode sets of the URL standard, each the one before with more bytes;
// every byte below 0x20 or above 0x7E is in all of them.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kPathCaretSet = " \"#<>?`{}^";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kComponentSet = " \"#<>?`{}/:;=@[\\]^|$%&+,";
constexpr std::string_view kFormSet = " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~";
// What encodeURI leaves: letters, digits and these.
constexpr std::string_view kUriKept = "-_.!~*'();/?:@&=+$,#";

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_percent(std::string& out, unsigned char b, bool upper) {
    out += upper ? fmt::format("%{:02X}", b) : fmt::format("%{:02x}", b);
}

// Percent-encodes every byte `encoded` names; `plus` writes a space as "+".
std::string percent_encode(std::string_view value, const std::function<bool(unsigned char)>& encoded, bool upper,
                           bool plus = false) {
    std::string out;
    for (unsigned char b : value) {
        if (plus && b == ' ') out += '+';
        else if (encoded(b)) append_percent(out, b, upper);
        else out += static_cast<char>(b);
    }
    return out;
}

std::function<bool(unsigned char)> in_set(std::string_view set) {
    return [set](unsigned char b) { return b < 0x20 || b > 0x7E || set.find(static_cast<char>(b)) != set.npos; };
}

// JavaScript's escape(): letters, digits and @*_+-./ stay; other characters
// below U+0100 become %XX, the rest %uXXXX per UTF-16 unit.
std::string js_escape(std::string_view value, bool upper) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (c < 0x80 && (is_alnum(static_cast<unsigned char>(c)) || std::string_view("@*_+-./").find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c < 0x100 && bytes.size() <= 2) {
            append_percent(out, static_cast<unsigned char>(c), upper);
        } else {
            std::string u;
            append_u_escape(u, c, upper);
            for (size_t i = 0; i < u.size(); i += 6) out += "%u" + u.substr(i + 2, 4);
        }
    });
    return out;
}

// As a browser saves a download: control characters and the characters a
// file name cannot hold become "_".
std::string file_name_form(std::string_view value) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                         (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos);
        if (bad) out += '_';
        else out += bytes;
    });
    return out;
}

}  // namespace

std::vector<std::string> secret_text_forms(std::string_view value) {
    std::vector<std::string> forms;
    if (value.empty()) return forms;
    auto take = [&](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    take(std::string(value));

    for (bool upper : {false, true}) {
        take(escape_string(value, {.upper = upper}));
        take(escape_string(value, {.slash = true, .upper = upper}));
        take(escape_string(value, {.ascii = true, .upper = upper}));
        take(escape_string(value, {.html_safe = true, .upper = upper}));
        take(escape_string(value, {.double_quote = false, .single_quote = true, .upper = upper}));
        take(escape_string(value, {.single_quote = true, .upper = upper}));
    }
    const std::string quoted = quote_text(value);
    take(quoted.substr(1, quoted.size() - 2));

    take(escape_html(value, {}));
    take(escape_html(value, {.angles = false, .double_quote = true}));
    take(escape_html(value, {.double_quote = true}));
    for (const char* apos : {"&#39;", "&#039;", "&#x27;", "&apos;"})
        take(escape_html(value, {.double_quote = true, .single_quote = apos}));

    for (bool upper : {true, false}) {
        take(percent_encode(value, in_set(""), upper));
        for (std::string_view set : {kFragmentSet, kQuerySet, kSpecialQuerySet, kPathSet, kPathCaretSet, kUserinfoSet,
                                     kComponentSet, kFormSet})
            take(percent_encode(value, in_set(set), upper));
        take(percent_encode(value, in_set(kFormSet), upper, true));
        take(percent_encode(value, [](unsigned char b) { return !is_alnum(b) && kUriKept.find(static_cast<char>(b)) == kUriKept.npos; }, upper));
        take(js_escape(value, upper));
    }
    take(file_name_form(value));
    return forms;
}

std::string secret_slug_form(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if (is_alnum(c)) out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

}  // namespace mendrel
