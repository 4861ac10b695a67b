// Characters escapes make are read as the text's own are: decomposed too,
// so a compatibility character or a second normal form written inside an
// escape is masked as the normal-form views find it.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel {
namespace {

std::string utf8_of(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// The ways a page escapes one character, each as a hostile page or a
// server writes it.
std::vector<std::pair<std::string, std::string>> escapes_of(char32_t c) {
    const std::string bytes = utf8_of(c);
    auto each_byte = [&](const char* format) {
        std::string out;
        for (unsigned char b : bytes) out += fmt::format(fmt::runtime(format), b);
        return out;
    };
    std::string js = c > 0xFFFF ? fmt::format("\\u{:04X}\\u{:04X}", 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF))
                                : fmt::format("\\u{:04X}", static_cast<uint32_t>(c));
    std::string escape_fn = c > 0xFFFF ? fmt::format("%u{:04X}%u{:04X}", 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF))
                                       : fmt::format("%u{:04X}", static_cast<uint32_t>(c));
    const auto v = static_cast<uint32_t>(c);
    return {
        {"percent", each_byte("%{:02X}")},
        {"percent, lower case", each_byte("%{:02x}")},
        {"percent twice", each_byte("%25{:02X}")},
        {"quoted-printable", each_byte("={:02X}")},
        {"a MIME word", "=?UTF-8?Q?" + each_byte("={:02X}") + "?="},
        {"HTML hex", fmt::format("&#x{:X};", v)},
        {"HTML decimal", fmt::format("&#{};", v)},
        {"HTML decimal, no ;", fmt::format("&#{}", v)},
        {"HTML inside HTML", fmt::format("&amp;#x{:X};", v)},
        {"JavaScript", js},
        {"JavaScript braces", fmt::format("\\u{{{:X}}}", v)},
        {"CSS", fmt::format("\\{:X} ", v)},
        {"escape()", escape_fn},
        {"JSON in JSON", "\\" + js},
    };
}

TEST(EscapedCharacters, CompatibilityCharactersInsideEveryEscapeAreMasked) {
    const std::string value = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    struct Case {
        size_t at;       // the character of the value written otherwise
        char32_t as;     // the compatibility character that stands for it
    };
    const Case cases[] = {
        {0, 0xFF31},   // fullwidth Q
        {0, 0x1D410},  // mathematical bold Q
        {0, 0x24C6},   // circled Q
        {0, 0x211A},   // double-struck Q
        {2, 0x2077},   // superscript seven
        {12, 0xFF4D},  // fullwidth m
    };
    for (const auto& c : cases)
        for (const auto& [family, escaped] : escapes_of(c.as)) {
            const std::string text = "[" + value.substr(0, c.at) + escaped + value.substr(c.at + 1) + "]";
            const std::string masked = redact_text(s, text);
            // A MIME word keeps its frame; nothing else of the text stays.
            EXPECT_TRUE(masked == "[<secret:pw>]" || masked == "[=?UTF-8?Q?<secret:pw>]") << family << ": " << text << " -> " << masked;
        }
    // Six fullwidth characters, each percent-encoded, the rest plain.
    std::string six;
    for (char32_t ch : {0xFF31, 0xFF5A, 0xFF17, 0xFF58, 0xFF2B, 0xFF19})
        for (unsigned char b : utf8_of(ch)) six += fmt::format("%{:02X}", b);
    EXPECT_EQ(redact_text(s, "[" + six + "\xE2\x82\xACpW2mVb4tRn]"), "[<secret:pw>]");
    // A named reference that makes one.
    EXPECT_EQ(redact_text(s, "[&Qopf;z7xK9\xE2\x82\xACpW2mVb4tRn]"), "[<secret:pw>]");
    // A character's first byte as the text holds it, the rest escaped.
    EXPECT_EQ(redact_text(s, "[\xEF%BC%B1z7xK9\xE2\x82\xACpW2mVb4tRn]"), "[<secret:pw>]");
}

TEST(EscapedCharacters, TwoNormalFormsInsideEscapesAreMasked) {
    // Two "é": one composed, one decomposed, each escaped its own way.
    const std::string value = "Qz7\xC3\xA9" "9pW2\xC3\xA9mVb";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::string texts[] = {
        "Qz7%C3%A99pW2e%CC%81mVb",
        "Qz7e%CC%819pW2%C3%A9mVb",
        "Qz7=C3=A99pW2e=CC=81mVb",
        "Qz7&#233;9pW2e&#769;mVb",
        "Qz7e\\u03019pW2\\u00e9mVb",
        "Qz7%C3%A99pW2e\xCC\x81mVb",
        "Qz7&eacute;9pW2e%CC%81mVb",
    };
    for (const auto& text : texts) EXPECT_EQ(redact_text(s, "[" + text + "]"), "[<secret:pw>]") << text;
}

// A long text is put in its normal forms only where a character may change,
// from the ASCII before it to the ASCII after it: a value decomposed there
// is masked wherever it stands, at the text's ends, right after letters
// beyond ASCII, close to another mark or far from any, and what lies
// between (Latin-1 letters, marks of no value) is kept as it was.
TEST(EscapedCharacters, DecomposedValuesAnywhereInALongTextAreMasked) {
    const std::string value = "Qz7\xC3\xA9" "9pW2mVb";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::string decomposed = "Qz7e%CC%819pW2mVb";
    const std::string raw = "Qz7e\xCC\x81" "9pW2mVb";
    const std::string latin = "\xC3\xA9\xC3\xB6\xC3\x9F";  // letters that stay as they are
    const std::string mark = "a\xCC\x88";                      // a mark of no value
    struct Case {
        std::string text, masked;
    };
    const std::string filler(70, 'x');
    const Case cases[] = {
        {raw + filler, "<secret:pw>" + filler},
        {filler + raw, filler + "<secret:pw>"},
        {latin + raw + latin, latin + "<secret:pw>" + latin},
        {mark + raw + mark + filler + decomposed + latin, mark + "<secret:pw>" + mark + filler + "<secret:pw>" + latin},
        {latin + decomposed + filler + mark + filler + raw, latin + "<secret:pw>" + filler + mark + filler + "<secret:pw>"},
    };
    for (const Case& c : cases) {
        // Long enough to be read in parts, the case at either end.
        std::string pad;
        while (pad.size() < 700 * 1024) pad += latin + " " + filler + "%41 " + mark + " ";
        EXPECT_EQ(redact_text(s, c.text + " " + pad), c.masked + " " + pad) << c.text;
        EXPECT_EQ(redact_text(s, pad + " " + c.text), pad + " " + c.masked) << c.text;
    }
}

}  // namespace
}  // namespace mendrel
