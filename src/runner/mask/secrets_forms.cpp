#include "runner/mask/secrets_forms.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "core/charsets.hpp"
#include "core/windows1252.hpp"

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

bool is_ascii_alnum_char(char32_t c) { return c < 0x80 && is_alnum(static_cast<unsigned char>(c)); }

// Every character but ASCII letters and digits as an HTML numeric
// reference; with `non_ascii_only`, only the characters above U+007F, and
// the five the markup needs (& < > " ') as a server's escaper writes them.
enum class Numeric { decimal, hex_lower, hex_upper };
std::string html_numeric(std::string_view value, Numeric how, bool non_ascii_only) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (is_ascii_alnum_char(c) || (non_ascii_only && c < 0x80)) {
            if (non_ascii_only && c == '&') out += "&amp;";
            else if (non_ascii_only && c == '<') out += "&lt;";
            else if (non_ascii_only && c == '>') out += "&gt;";
            else if (non_ascii_only && c == '"') out += "&quot;";
            else out += bytes;
            return;
        }
        const auto v = static_cast<uint32_t>(c);
        if (how == Numeric::decimal) out += fmt::format("&#{};", v);
        else if (how == Numeric::hex_lower) out += fmt::format("&#x{:x};", v);
        else out += fmt::format("&#x{:X};", v);
    });
    return out;
}

// How a JavaScript source writer escapes characters other than ASCII
// letters and digits.
enum class JsHex { x_escape, u_escape, u_brace };
std::string js_hex_escape(std::string_view value, JsHex how, bool upper, bool non_ascii_only) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (is_ascii_alnum_char(c)) {
            out += bytes;
            return;
        }
        if (non_ascii_only && c < 0x80) {
            out += escape_string(bytes, {.upper = upper});
            return;
        }
        const auto v = static_cast<uint32_t>(c);
        if (how == JsHex::u_brace) out += upper ? fmt::format("\\u{{{:X}}}", v) : fmt::format("\\u{{{:x}}}", v);
        else if (how == JsHex::x_escape && v < 0x100) out += upper ? fmt::format("\\x{:02X}", v) : fmt::format("\\x{:02x}", v);
        else append_u_escape(out, c, upper);
    });
    return out;
}

// As HTML-safe JavaScript writers escape a string: the characters markup
// and script need (" & ' + < > =) as \xNN or \uNNNN, "/" as "\/", the usual
// short escapes for the rest.
std::string js_markup_escape(std::string_view value, bool x_escape, bool upper) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (c < 0x80 && std::string_view("\"&'+<>=").find(static_cast<char>(c)) != std::string_view::npos) {
            const auto v = static_cast<uint32_t>(c);
            if (x_escape) out += upper ? fmt::format("\\x{:02X}", v) : fmt::format("\\x{:02x}", v);
            else out += "\\u" + hex4(v, upper);
        } else if (c == '/') {
            out += "\\/";
        } else {
            out += escape_string(bytes, {.upper = upper});
        }
    });
    return out;
}

// CSS escapes: CSS.escape() (a backslash before ASCII punctuation, a hex
// escape for controls and a leading digit), and every character but ASCII
// letters and digits as a hex escape, with a space after it or in six
// digits.
std::string css_escape(std::string_view value) {
    std::string out;
    bool first = true;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        const bool at_start = first;
        first = false;
        if (c == 0) out += "\uFFFD";
        else if (c < 0x20 || c == 0x7F || (at_start && c >= '0' && c <= '9')) out += fmt::format("\\{:x} ", static_cast<uint32_t>(c));
        else if (c >= 0x80 || is_ascii_alnum_char(c) || c == '-' || c == '_') out += bytes;
        else out += "\\" + std::string(bytes);
    });
    return out;
}

std::string css_hex_escape(std::string_view value, bool six_digits, bool upper) {
    std::string out;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (is_ascii_alnum_char(c)) {
            out += bytes;
            return;
        }
        const auto v = static_cast<uint32_t>(c);
        if (six_digits) out += upper ? fmt::format("\\{:06X}", v) : fmt::format("\\{:06x}", v);
        else out += upper ? fmt::format("\\{:X} ", v) : fmt::format("\\{:x} ", v);
    });
    return out;
}

std::string collapse_js_space(std::string_view value) {
    std::string out;
    bool in_space = false;
    for_each_char(value, [&](char32_t c, std::string_view bytes) {
        if (is_js_space(c)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out += bytes;
            in_space = false;
        }
    });
    return out;
}

// The value as the host of a URL: IDNA (UTS #46, as browsers map hosts):
// lower-cased and each label in its punycode form. None when the value
// cannot be a host by itself.
std::optional<std::string> host_form(std::string_view value) {
    for (unsigned char b : value)
        if (b <= 0x20 || std::string_view("/\\?#@:%[]").find(static_cast<char>(b)) != std::string_view::npos)
            return std::nullopt;
    return unicode::uts46_to_ascii(value);
}

// The browser's rewriting of a URL before it parses it: tab, line feed and
// carriage return removed and, with `slashes`, "\" turned into "/" (as in
// the path of a special scheme).
std::string url_rewritten(std::string_view value, bool slashes) {
    std::string out;
    for (char c : value) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out += slashes && c == '\\' ? '/' : c;
    }
    return out;
}

// The text with each line break (CR, LF or both) as CR LF, as a form sends
// its entries.
std::string crlf_lines(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\r' && value[i] != '\n') {
            out += value[i];
            continue;
        }
        out += "\r\n";
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    }
    return out;
}

// Strict RFC 3986: only the unreserved characters stay.
bool outside_unreserved(unsigned char b) {
    return !is_alnum(b) && std::string_view("-._~").find(static_cast<char>(b)) == std::string_view::npos;
}

// Bytes read as Latin-1: each the character of its number.
std::string latin1_reading(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) utf8::append(out, b);
    return out;
}

// Bytes read as windows-1252, as a browser reads a page that names no
// charset: Latin-1 but for 0x80 to 0x9F.
std::string windows1252_reading(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) utf8::append(out, windows1252::decode(b));
    return out;
}

// Bytes as the decoded views read what escapes decode to: UTF-8 where it
// is UTF-8, every other byte its Latin-1 character.
std::string views_reading(std::string_view bytes) {
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t start = pos;
        if (utf8::decode(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            pos = start + 1;
            utf8::append(out, static_cast<unsigned char>(bytes[start]));
        }
    }
    return out;
}

// The escape sequence ISO-2022-JP opens a run of characters with ("ESC $ B"
// and the like) and the one it returns to ASCII with.
constexpr std::string_view kIso2022Ascii = "\x1B(B";
size_t iso2022_lead(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes[0] == '\x1B') return bytes[1] == '$' && bytes.size() >= 4 && bytes[2] == '(' ? 4 : 3;
    return 0;
}

// The value in a 7-bit form of a double-byte charset that the browser
// reads as "replacement" (one U+FFFD for the whole text), but a server may
// still send and `app.request` shows as its bytes: HZ (GB2312 between "~{"
// and "~}", "~" as "~~") and ISO-2022-KR (KS X 1001 between SO and SI), each
// character's bytes those of `encoding` less 0x80. None where a character is
// not in the set.
std::optional<std::string> seven_bit_form(std::string_view value, std::string_view encoding, std::string_view in,
                                          std::string_view out_of, unsigned char last_lead) {
    std::string out;
    bool shifted = false;
    size_t pos = 0;
    while (pos < value.size()) {
        const size_t start = pos;
        const std::optional<char32_t> c = utf8::decode(value, pos);
        if (!c) return std::nullopt;
        if (*c < 0x80) {
            if (shifted) out += out_of;
            shifted = false;
            out += encoding == "GBK" && *c == '~' ? std::string("~~") : std::string(1, static_cast<char>(*c));
            continue;
        }
        const std::optional<std::string> pair = charsets::encode(encoding, value.substr(start, pos - start));
        if (!pair || pair->size() != 2) return std::nullopt;
        const auto lead = static_cast<unsigned char>((*pair)[0]), trail = static_cast<unsigned char>((*pair)[1]);
        if (lead < 0xA1 || lead > last_lead || trail < 0xA1 || trail > 0xFE) return std::nullopt;
        if (!shifted) out += in;
        shifted = true;
        out += static_cast<char>(lead - 0x80);
        out += static_cast<char>(trail - 0x80);
    }
    if (shifted) out += out_of;
    return out;
}

}  // namespace

std::vector<std::string> secret_charset_bytes(std::string_view value) {
    std::vector<std::string> out;
    // Printable ASCII without "~" and "\" is the same bytes in every
    // charset, in HZ and ISO-2022-KR, and in ISO-2022-JP after any text (no
    // shift, no escape): nothing to add.
    if (std::all_of(value.begin(), value.end(), [](char b) { return b >= 0x20 && b <= 0x7D && b != '\\'; }))
        return out;
    auto take = [&](std::string bytes) {
        if (bytes != value && std::find(out.begin(), out.end(), bytes) == out.end()) out.push_back(std::move(bytes));
    };
    // Latin-1 first: the bytes a header or a form in ISO-8859-1 holds (the
    // web reads that label as windows-1252, which differs from it only in
    // 0x80 to 0x9F).
    if (auto latin1 = charsets::encode("ISO-8859-1", value)) take(std::move(*latin1));
    for (std::string_view encoding : charsets::web_encodings()) {
        // As a form in that charset sends the value: a character it lacks
        // as "&#N;", which is all a value wholly beyond it becomes (one of
        // the numeric references' forms already).
        std::optional<std::string> bytes = charsets::encode_form(encoding, value);
        if (!bytes) continue;
        // A text in ISO-2022-JP switches to ASCII and back where its own
        // characters change, not where the value starts or ends: the value
        // is also looked for without the switch it starts with or ends in,
        // where what is left stays long enough to mask nothing else.
        const size_t lead = iso2022_lead(*bytes);
        const bool trail = bytes->ends_with(kIso2022Ascii);
        if (lead > 0 || trail) {
            const std::string inner = bytes->substr(lead, bytes->size() - lead - (trail ? kIso2022Ascii.size() : 0));
            if (inner.size() >= 8) {
                take(bytes->substr(lead));
                take(bytes->substr(0, bytes->size() - (trail ? kIso2022Ascii.size() : 0)));
                take(inner);
            }
        }
        take(std::move(*bytes));
        // After a "¥" or "‾" the encoder stays in JIS-Roman, which lacks "\"
        // and "~": a value that follows one in the same text (a URL's
        // query, a field) switches back to ASCII before the first of those
        // it holds, and writes no switch before a "¥" or "‾" of its own. So
        // it is also looked for as it stands after a "¥", with and without
        // the switch it ends in, where that differs from the forms above by
        // more than the switch at its end.
        if (encoding != "ISO-2022-JP") continue;
        constexpr std::string_view kAfterYen = "\x1B(J\\";
        const std::optional<std::string> after = charsets::encode_form(encoding, "\xC2\xA5" + std::string(value));
        if (!after || !after->starts_with(kAfterYen)) continue;
        std::string roman = after->substr(kAfterYen.size());
        const bool switch_back = roman.ends_with(kIso2022Ascii);
        std::string core = roman.substr(0, roman.size() - (switch_back ? kIso2022Ascii.size() : 0));
        if (core == value || std::find(out.begin(), out.end(), core) != out.end()) continue;
        if (!switch_back || core.size() >= 8) take(std::move(core));
        if (switch_back) take(std::move(roman));
    }
    // HZ and ISO-2022-KR, likewise also without the switches at either end.
    struct Shifted {
        std::string_view encoding, in, out_of;
        unsigned char last_lead;
    };
    for (const Shifted& form : {Shifted{"GBK", "~{", "~}", 0xF7}, Shifted{"EUC-KR", "\x0E", "\x0F", 0xFE}}) {
        std::optional<std::string> bytes = seven_bit_form(value, form.encoding, form.in, form.out_of, form.last_lead);
        if (!bytes || *bytes == value) continue;
        const size_t lead = bytes->starts_with(form.in) ? form.in.size() : 0;
        const size_t trail = bytes->ends_with(form.out_of) ? form.out_of.size() : 0;
        if ((lead > 0 || trail > 0) && bytes->size() - lead - trail >= 8) {
            take(bytes->substr(lead));
            take(bytes->substr(0, bytes->size() - trail));
            take(bytes->substr(lead, bytes->size() - lead - trail));
        }
        take(std::move(*bytes));
    }
    return out;
}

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
        take(percent_encode(value, outside_unreserved, upper));
        take(percent_encode(value, outside_unreserved, upper, true));
    }
    take(file_name_form(value));

    {
        // Go's escaper: &#34; for the double quote (a literal "&quot;" in
        // the value is "&amp;quot;" by now, so the swap is exact).
        std::string go = escape_html(value, {.double_quote = true, .single_quote = "&#39;"});
        for (size_t at = go.find("&quot;"); at != std::string::npos; at = go.find("&quot;", at + 5)) go.replace(at, 6, "&#34;");
        take(std::move(go));
    }
    for (Numeric how : {Numeric::decimal, Numeric::hex_lower, Numeric::hex_upper}) {
        take(html_numeric(value, how, false));
        take(html_numeric(value, how, true));
    }
    for (bool upper : {false, true}) {
        for (JsHex how : {JsHex::x_escape, JsHex::u_escape, JsHex::u_brace}) {
            take(js_hex_escape(value, how, upper, false));
            take(js_hex_escape(value, how, upper, true));
        }
        take(js_markup_escape(value, true, upper));
        take(js_markup_escape(value, false, upper));
        take(css_hex_escape(value, false, upper));
        take(css_hex_escape(value, true, upper));
    }
    take(css_escape(value));

    // Its bytes in every charset that holds it. The escapes of those bytes
    // (%E9, %e9, =E9, a MIME word) decode to them, which the decoded views
    // read as UTF-8 where they are UTF-8 and as Latin-1 elsewhere, and which
    // a header read as Latin-1 shows as Latin-1 characters, and which a
    // page that names no charset shows as windows-1252: each reading is
    // a form too, so that each of them opens a view, with no list of
    // spellings per charset to search for.
    auto take_charset_bytes = [&](std::string_view text) {
        for (std::string& bytes : secret_charset_bytes(text)) {
            take(views_reading(bytes));
            take(latin1_reading(bytes));
            take(windows1252_reading(bytes));
            take(std::move(bytes));
        }
    };
    take_charset_bytes(value);
    // A form sends each line break as CR LF (its entries' line breaks are
    // made so before they are encoded): those bytes too, in every charset.
    if (const std::string crlf = crlf_lines(value); crlf != value) take_charset_bytes(crlf);
    // Its own UTF-8 bytes as such a reader shows them: a page that names no
    // charset, a MIME word labelled ISO-8859-1, a server that wrote UTF-8
    // where it declared Latin-1 ("Ã©" for "é").
    if (std::any_of(value.begin(), value.end(), [](char b) { return (b & 0x80) != 0; })) {
        take(latin1_reading(value));
        take(windows1252_reading(value));
    }

    // The value as a page in each charset shows it back: the bytes the
    // encoder wrote read by that charset's decoder, which gives some
    // characters back as others (Shift_JIS's "¥" as "\", "−" as "－",
    // ISO-2022-JP's half-width katakana as full-width ones), a character
    // the charset lacks as the "&#N;" its form sent or, where a page's
    // markup reads that, as itself.
    const bool beyond_ascii = std::any_of(value.begin(), value.end(), [](char b) { return (b & 0x80) != 0; });
    for (std::string_view encoding : beyond_ascii ? charsets::web_encodings() : std::span<const std::string_view>()) {
        std::string as_sent, as_shown;
        bool differs = false;
        for_each_char(value, [&](char32_t c, std::string_view bytes) {
            if (c < 0x80) {  // ASCII reads back as itself in every one
                as_shown += bytes;
                as_sent += bytes;
                return;
            }
            const std::optional<std::string> one = charsets::encode(encoding, bytes);
            const std::optional<std::string> back = one ? charsets::decode(encoding, *one) : std::nullopt;
            if (back && *back != bytes) differs = true;
            as_shown += back ? *back : std::string(bytes);
            as_sent += back ? *back : fmt::format("&#{};", static_cast<uint32_t>(c));
        });
        if (!differs) continue;
        take(std::move(as_shown));
        take(std::move(as_sent));
    }

    // What the page-text readers make of white space.
    take(collapse_js_space(value));
    take(unicode::collapse_white_space(collapse_js_space(value)));

    // A value used as a host name.
    if (auto host = host_form(value)) {
        take(std::move(*host));
    } else if (value.find_first_of("/\\?#@:") == std::string_view::npos) {
        // One the host parser takes only with some bytes escaped (a space,
        // a quote): lower-cased, with those bytes percent-encoded.
        std::string lower(value);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (bool upper : {true, false}) take(percent_encode(lower, in_set(kFragmentSet), upper));
    }

    // What the browser makes of a value in a URL before encoding it.
    for (bool slashes : {false, true}) {
        const std::string rewritten = url_rewritten(value, slashes);
        if (rewritten == value) continue;
        take(rewritten);
        if (auto host = host_form(rewritten)) take(std::move(*host));
        for (bool upper : {true, false})
            for (std::string_view set : {kFragmentSet, kQuerySet, kSpecialQuerySet, kPathSet, kComponentSet})
                take(percent_encode(rewritten, in_set(set), upper));
        // A query is written in its page's charset, as the value's own
        // bytes are (a "\" stays in a query).
        if (!slashes) take_charset_bytes(rewritten);
    }
    return forms;
}

bool secret_is_short(std::string_view value) { return !value.empty() && utf8::count_chars(value) < 4; }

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

bool is_js_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace mendrel
