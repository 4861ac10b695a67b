// Each bound of what masking reads, shown from both sides: a value just
// inside it is masked, one just past it is the case the test notes name as
// staying out, under the number they give it; and the bound on readings,
// which leaves no value of the documented depth out.

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/charsets.hpp"
#include "core/utf8.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/http/http_exec.hpp"
#include "support/page_shapes.hpp"

namespace mendrel {
namespace {

const std::string kOutValue = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
const std::string kOutRest = "z7xK9\xE2\x82\xACpW2mVb4tRn";

// Filler dense in escapes of every family that each spell a lead.
std::string dense_filler(size_t bytes) {
    static const char* const units[] = {"%25", "=25", "&#37;", "\\x25", "&amp;", "%2", "=2", "&#", "5", "3", "7;", " "};
    std::string out;
    uint32_t seed = 92;
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        out += units[(seed >> 16) % std::size(units)];
    }
    return out + " ";
}

// `text` with each character written in turn as one of the first `kinds`
// of %XX, =XX, &#N; and \uXXXX, from the `turn`-th: a layer of escapes
// that mixes their families character by character.
std::string mixed_layer(const std::string& text, size_t turn, size_t kinds) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++turn) {
        size_t end = k;
        const auto c = utf8::decode(text, end);
        const std::string bytes = text.substr(k, end - k);
        switch (turn % kinds) {
            case 0:
                for (unsigned char b : bytes) out += fmt::format("%{:02X}", b);
                break;
            case 1:
                for (unsigned char b : bytes) out += fmt::format("={:02X}", b);
                break;
            case 2: out += fmt::format("&#{};", static_cast<uint32_t>(*c)); break;
            default: out += fmt::format("\\u{:04X}", static_cast<uint32_t>(*c)); break;
        }
        k = end;
    }
    return out;
}

// Each numbered case of what stays out in the test notes, from both sides.
TEST(WhatStaysOut, EachBoundMasksJustInsideItAndLeavesTheDocumentedCaseOutside) {
    using Read = std::function<std::string(const Secrets&, const std::string&)>;
    const Read as_text = [](const Secrets& s, const std::string& text) { return redact_text(s, "[" + text + "]"); };
    // "Qz7xK9pW2émVb4tRn", and "Пароль7xK9pW2mVb".
    const std::string latin = "Qz7xK9pW2\xC3\xA9mVb4tRn", latin1_bytes = "Qz7xK9pW2\xE9mVb4tRn";
    const std::string cyrillic = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb";
    const std::string cp1251 = *charsets::encode("windows-1251", cyrillic);
    const std::string ascii = "Qz7xK9pW2mVb4tRn";
    // "日本-Kx93pLm", and what follows its first character.
    const std::string japanese_rest = "\xE6\x9C\xAC-Kx93pLm", japanese = "\xE6\x97\xA5" + japanese_rest;
    const std::string zs(48, 'z');
    std::string ascii_hex, ascii_qp;
    for (unsigned char c : ascii) {
        ascii_hex += fmt::format("{:02x}", c);
        ascii_qp += fmt::format("={:02X}", c);
    }
    const std::string utf16le = utf16::encode(latin, utf16::ByteOrder::little);
    // What a page or a reader in `charset` shows of bytes.
    auto read_as = [](const char* charset) -> Read {
        return [charset](const Secrets& s, const std::string& bytes) {
            return redact_text(s, "[" + *charsets::decode(charset, bytes) + "]");
        };
    };
    // A body's text as `app.request` answers it, with its label, read back
    // as UTF-16.
    auto utf16_body = [](const char* label) -> Read {
        return [label](const Secrets& s, const std::string& bytes) {
            return *charsets::decode("UTF-16LE", runner::kept_body_text(s, bytes, label));
        };
    };
    const Read cookie = [](const Secrets& s, const std::string& bytes) {
        return received_devtools_text(s, devtools_residues(s), "k=" + devtools_text_of_bytes(bytes) + ";");
    };
    // Cut through the value: what a cut keeps of a longer text.
    const Read at_cut = [](const Secrets& s, const std::string& text) {
        return redact_cut(s, std::string(1000, 'a') + text + std::string(2000, 'b'), 1024);
    };
    const std::string reversed = "nRt4bVm2Wp\xE2\x82\xAC" "9Kx7zQ";
    // The value with so many escaped soft line breaks inside it, or so many
    // escaped zeros inside one of its escapes.
    auto breaks = [](size_t n) { return "Qz7x%3D4B" + test::times("%3D%0D%0A", n) + "9pW2mVb4tRn"; };
    auto zeros = [](size_t n) { return "Qz7x&#x" + test::times("&#48;", n) + "4b;9pW2mVb4tRn"; };
    // Each side with the reading it gets (the same bytes, read two ways,
    // for some).
    struct Case {
        int number;
        const char* bound;
        std::string value, inside, outside;
        Read read_inside, read_outside;
    };
    const std::vector<Case> cases = {
        {1, "a value reversed", kOutValue, kOutValue, reversed, as_text, as_text},
        {1, "a value split in two", kOutValue, kOutValue, "Qz7xK9\xE2\x82\xACp W2mVb4tRn", as_text, as_text},
        {2, "base64 of the value alone, outside a MIME word", ascii,
         "=?UTF-8?B?" + encode_base64(ascii) + "?=", encode_base64(ascii), as_text, as_text},
        {2, "hexadecimal of its bytes", ascii, ascii_qp, ascii_hex, as_text, as_text},
        {2, "the value inside a longer IDNA label", kOutValue, *unicode::uts46_to_ascii(kOutValue),
         *unicode::uts46_to_ascii("shop-" + kOutValue), as_text, as_text},
        {3, "three layers of escapes", kOutValue, "%252551" + kOutRest, "%25252551" + kOutRest, as_text, as_text},
        // A value whose first character is beyond ASCII: its bytes
        // percent-encoded three times, and four.
        {3, "three layers of a character beyond ASCII", japanese, "%2525E6%252597%2525A5" + japanese_rest,
         "%252525E6%25252597%252525A5" + japanese_rest, as_text, as_text},
        {3, "three layers, mixed", kOutValue, "%2526%2523x51%253B" + kOutRest, "%252526%252523x51%25253B" + kOutRest,
         as_text, as_text},
        // Layers that each mix escapes of four families character by
        // character, and three layers right after escapes of several
        // families that the pass reads as the start of a MIME word (in the
        // stretch it marks for the value, whose readings they take).
        {3, "three layers that each mix four families", ascii, mixed_layer(mixed_layer(mixed_layer(ascii, 0, 4), 1, 4), 2, 4),
         mixed_layer(mixed_layer(mixed_layer(mixed_layer(ascii, 0, 4), 1, 4), 2, 4), 3, 4), as_text, as_text},
        {3, "three layers right after escapes that take the stretch's readings", ascii,
         "=?UTF-8?Q?\\?=?\\u?B\\d%253F &amp;amp;#81;z7xK9pW2mVb4tRn",
         "=?UTF-8?Q?\\?=?\\u?B\\d%253F &amp;amp;amp;#81;z7xK9pW2mVb4tRn", as_text, as_text},
        {4, "a character a transform inserts: a soft hyphen", kOutValue, "Qz7x&#75;9\xE2\x82\xACpW2mVb4tRn",
         "Qz7x&shy;K9\xE2\x82\xACpW2mVb4tRn", as_text, as_text},
        {4, "a character a transform inserts: a zero-width space", kOutValue, "Qz7x\\u004b9\xE2\x82\xACpW2mVb4tRn",
         "Qz7x\\u200BK9\xE2\x82\xACpW2mVb4tRn", as_text, as_text},
        {4, "a character a transform inserts: a NUL", kOutValue, "Qz7x%4B9\xE2\x82\xACpW2mVb4tRn",
         "Qz7x%00K9\xE2\x82\xACpW2mVb4tRn", as_text, as_text},
        // A fullwidth Q's bytes, EF BC B1.
        {5, "a character's bytes with \\xXX among their escapes", kOutValue, "%EF%BC=B1" + kOutRest,
         "\\xEF%BC=B1" + kOutRest, as_text, as_text},
        {5, "a character's bytes written with \\xXX", kOutValue, "=EF=BC=B1" + kOutRest, "\\xEF\\xBC\\xB1" + kOutRest,
         as_text, as_text},
        {7, "a cookie whose invalid byte sits just before the value", latin, latin1_bytes, "\xE9" + latin1_bytes,
         cookie, cookie},
        {8, "UTF-16 with neither a byte-order mark nor a charset", latin, utf16le, utf16le,
         utf16_body("utf-16le"), utf16_body("")},
        {8, "a value read in another charset than its own", cyrillic, cp1251, cp1251, read_as("windows-1252"),
         read_as("KOI8-R")},
        {9, "UTF-8 bytes a page decodes its own way, as UTF-16", ascii, ascii, ascii, as_text, read_as("UTF-16LE")},
        {10, "padding that escapes write, past 64 KiB", ascii, breaks(5000), breaks(20000), as_text, as_text},
        {10, "padding that escapes write, past 64 KiB, at a cut", ascii, breaks(5000), breaks(20000), at_cut, at_cut},
        {10, "zeros that escapes write inside an escape, past 64 KiB", ascii, zeros(10000), zeros(20000), as_text,
         as_text},
        {10, "zeros that escapes write inside an escape, past 64 KiB, at a cut", ascii, zeros(10000), zeros(20000),
         at_cut, at_cut},
        {10, "white space that escapes write between MIME words, past 64 KiB", ascii,
         "=?UTF-8?Q?Qz7xK9pW?=" + test::times("&#32;", 5000) + "=?UTF-8?Q?2mVb4tRn?=",
         "=?UTF-8?Q?Qz7xK9pW?=" + test::times("&#32;", 20000) + "=?UTF-8?Q?2mVb4tRn?=", as_text, as_text},
        {11, "a head's marks written with escapes whose digits are escaped", ascii,
         "=?UTF-8=3FB=3F" + encode_base64(ascii) + "?=", "=?UTF-8=3%46B=3%46" + encode_base64(ascii) + "?=", as_text,
         as_text},
        // (A value whose base64 holds no "B", "Q" or digits of one.)
        {11, "soft line breaks between a head's marks, 64 bytes or more", zs,
         "=?UTF-8?" + test::times("=\n", 30) + "=\r\nB?" + encode_base64(zs) + "?=",
         "=?UTF-8?" + test::times("=\n", 32) + "B?" + encode_base64(zs) + "?=", as_text, as_text},
        {12, "a backslash before a character that reads as itself, inside another escape", ascii,
         "Qz7x%4B9pW2mVb4tRn", "Qz7x%4\\B9pW2mVb4tRn", as_text, as_text},
        {12, "a backslash in the text before a letter a script reads as an escape", ascii,
         "Qz7xK9pW2mVb4t\\Rn", "Qz7xK9pW2mVb4\\tRn", as_text, as_text},
        {12, "a JSON backslash before escapes that write another's digits", ascii,
         "\\\\u0025\\\\u00351z7xK9pW2mVb4tRn", "\\\\u0025\\\\u0035\\\\u0031z7xK9pW2mVb4tRn", as_text, as_text},
        {13, "a MIME word whose label is longer than 38 characters", ascii,
         "=?" + std::string(38, 'a') + "?B?" + encode_base64(ascii) + "?=",
         "=?" + std::string(39, 'a') + "?B?" + encode_base64(ascii) + "?=", as_text, as_text},
        {14, "legacy octal beside a CSS hex escape", ascii, "Qz7xK9pW2mVb4t\\122\\x6e",
         "Qz7xK9pW2mVb4t\\122\\00006e", as_text, as_text},
        {14, "CSS hex escapes alone", ascii, "Qz7xK9pW2mVb4t\\52 \\6e ", "Qz7xK9pW2mVb4t\\52 \\156", as_text,
         as_text},
    };
    for (const auto& c : cases) {
        const Secrets s(Secrets::Table{{"pw", c.value}});
        const std::string in = c.read_inside(s, c.inside);
        EXPECT_NE(in.find("<secret:pw>"), std::string::npos) << c.number << " " << c.bound << ": " << in;
        const std::string out = c.read_outside(s, c.outside);
        EXPECT_EQ(out.find("<secret:pw>"), std::string::npos) << c.number << " " << c.bound << ": " << out;
    }
}

TEST(WhatStaysOut, DenseEscapesAroundAValueAreNoStretchOfIt) {
    // Two layers of families other than percent-encoding, a JavaScript
    // escape of an HTML reference, amid 3 KiB and amid 40 KiB of escapes
    // that each spell a lead: the pass follows them without giving up, so
    // the value is a short stretch of its own, read in all its ways.
    const Secrets s(Secrets::Table{{"pw", kOutValue}});
    const std::string value = "\\u0026#81;" + kOutRest;
    for (size_t kib : {3, 40}) {
        const std::string filler = dense_filler(kib * 1024);
        const std::string masked = redact_text(s, filler + value + filler);
        EXPECT_EQ(masked, filler + "<secret:pw>" + filler) << kib;
    }
}

// A value at the documented depth is masked after any prefix: filler of
// escapes of every family, "=%3F" among them (an escaped "?" after "=", the
// head of a MIME word that never goes on), of any length, makes no
// stretch of the value that the decoders give up on.
TEST(WhatStaysOut, NoPrefixMakesThePassGiveUpOnAValue) {
    const Secrets s(Secrets::Table{{"pw", kOutValue}});
    struct Mix {
        const char* name;
        std::vector<const char*> units;
    };
    const std::vector<Mix> mixes = {
        {"the reported mix", {"%25 ", "=25 ", "&#37; ", "\\x25 ", "&amp; ", "=%3F "}},
        {"a richer mix", {"%25", "=25", "&#37;", "\\x25", "&amp;", "=%3F", "%3D", "=3F", "%2", "&#", "5", "7;", " "}},
    };
    const std::vector<std::string> values = {
        "%252551" + kOutRest,      "%5Cu0051" + kOutRest, "%26%2381%3B" + kOutRest,
        "%3D51" + kOutRest,        "&#37;51" + kOutRest,  "\\x2551" + kOutRest,
    };
    for (const Mix& mix : mixes)
        for (size_t kib : {16, 64, 256}) {
            std::string filler;
            uint32_t seed = 117;
            while (filler.size() < kib * 1024) {
                seed = seed * 1103515245u + 12345u;
                filler += mix.units[(seed >> 16) % mix.units.size()];
            }
            filler += " ";
            for (const std::string& value : values) {
                const std::string masked = redact_text(s, filler + value + " end");
                EXPECT_TRUE(masked.ends_with(" <secret:pw> end")) << mix.name << " " << kib << " KiB: " << value;
            }
        }
}

// Where more values are under way at once than the pass follows (a value
// of 80 "a" amid "a%61" repeated: every "a" starts one), the stretch it
// hands the decoders is read in fewer ways past 16 KiB: a value written in
// two and three layers of every family is still read there.
TEST(WhatStaysOut, AStretchOfMoreValuesUnderWayThanThePassFollowsIsStillRead) {
    const Secrets s(Secrets::Table{{"pw", std::string(80, 'a') + "7xK9pW"}});
    const std::vector<std::string> sevens = {
        "7",          "%37",         "&#55;",        "\\u0026#55;", "&#x26;#55;", "%26%2355%3B", "\\u0026#x26;#55;",
        "&amp;#x26;#55;", "\\x5cu0026#55;", "&#92;u0026#55;", "=5Cu0026#55;", "\\u005c\\x26#55;",
    };
    for (size_t kib : {1, 70}) {
        std::string filler;
        while (filler.size() < kib * 1024) filler += "a%61";
        for (const std::string& seven : sevens) {
            const std::string masked = redact_text(s, "[" + filler + seven + "xK9pW]");
            EXPECT_TRUE(masked.ends_with("<secret:pw>]")) << kib << " KiB: " << seven;
        }
    }
}

}  // namespace
}  // namespace mendrel
