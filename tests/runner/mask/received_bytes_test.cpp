// Bytes a run receives become text only once masked in their own bytes:
// in each charset a server writes a secret in, across the cut of what is
// kept, and with every mask kept whole by the reading that follows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8_lossy.hpp"
#include "runner/http/http_exec.hpp"
#include "runner/mask/received_bytes.hpp"

namespace mendrel {
namespace {

// "Qz7xK9pW2émVb4tRn"
const std::string kValue = "Qz7xK9pW2\xC3\xA9mVb4tRn";
const std::string kLatin1 = "Qz7xK9pW2\xE9mVb4tRn";

std::string utf16(std::string_view utf8_text, bool big) {
    std::string out;
    size_t pos = 0;
    auto put = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    };
    while (pos < utf8_text.size()) {
        char32_t c = 0;
        const auto b = static_cast<unsigned char>(utf8_text[pos]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8_text[pos + k]) & 0x3F);
        pos += n;
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

TEST(ReceivedBytes, ABodyIsMaskedInItsOwnCharsetBeforeItIsRead) {
    const Secrets secrets({{"s", kValue}});
    struct Case {
        const char* label;
        std::string body;
        std::string charset;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "a " + kValue + " b", "", "a <secret:s> b"},
        {"Latin-1, unlabelled", "a " + kLatin1 + " b", "", "a <secret:s> b"},
        {"Latin-1 beside a byte no UTF-8 reads", "\xE9 " + kLatin1 + " \xFF", "iso-8859-1",
         "\xEF\xBF\xBD <secret:s> \xEF\xBF\xBD"},
        // The mask stands in the bytes as UTF-16 text, as the rest of them.
        {"UTF-16LE with its mark", utf16("\xEF\xBB\xBF" "a " + kValue + " b", false), "",
         utf8::lossy(utf16("\xEF\xBB\xBF" "a <secret:s> b", false))},
        {"UTF-16BE by its label", utf16("a " + kValue, true), "UTF-16BE", utf8::lossy(utf16("a <secret:s>", true))},
        {"UTF-16 by its label", utf16(kValue + "!", false), "utf-16", utf8::lossy(utf16("<secret:s>!", false))},
        // Without a mark or label the bytes are not UTF-16: its ASCII
        // forms alone are found.
        {"UTF-16 unlabelled", utf16("x", false), "", std::string("x\0", 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runner::kept_body_text(secrets, c.body, c.charset), c.want) << c.label;
}

TEST(ReceivedBytes, ASecretTheCutRunsThroughIsMaskedWholeOnTheKeptSide) {
    const Secrets secrets({{"s", kValue}});
    for (size_t into : {size_t{1}, size_t{9}, size_t{10}, kLatin1.size() - 1}) {
        const std::string head(runner::kKeptBodyBytes - into, 'x');
        const std::string body = head + kLatin1 + " tail";
        EXPECT_EQ(runner::kept_body_text(secrets, body), head + "<secret:s>") << into;
        // In UTF-16 the cut counts bytes as well.
        const std::string wide(runner::kKeptBodyBytes - 2 * into, 'x');
        const std::string text = runner::kept_body_text(secrets, "\xFF\xFE" + wide.substr(2) + utf16(kValue, false));
        EXPECT_EQ(text.find("Q\0z\0", 0, 4), std::string::npos) << into;
        EXPECT_NE(text.find(utf16("<secret:s>", false)), std::string::npos) << into;
    }
    // A cut that splits a character of no secret leaves U+FFFD for it.
    const std::string head(runner::kKeptBodyBytes - 1, 'x');
    EXPECT_EQ(runner::kept_body_text(secrets, head + "\xC3\xA9z"), head + "\xEF\xBF\xBD");
}

TEST(ReceivedBytes, AHeaderValueIsMaskedInItsBytesThenReadAsLatin1WithItsMasksKept) {
    // "é日本-Kz7pW2q": no single-byte charset holds it whole.
    const Secrets secrets(Secrets::Table{{"s", kValue}, {"n\xC3\xA4me", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC-Kz7pW2q"}});
    const BytesSource header{BytesReading::utf8_or_latin1};
    EXPECT_EQ(received_text(secrets, "caf\xE9 " + kLatin1, header), "caf\xC3\xA9 <secret:s>");
    // A Latin-1 byte beside the escapes of what Latin-1 lacks: found in
    // the text the reading makes.
    EXPECT_EQ(received_text(secrets, "\xFF \xE9&#x65E5;&#x672C;-Kz7pW2q", header),
              "\xC3\xBF <secret:n\xC3\xA4me>");
    // A mask whose name is beyond ASCII stays as it is in a Latin-1 reading.
    EXPECT_EQ(received_text(secrets, "\xFF \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC-Kz7pW2q", header),
              "\xC3\xBF <secret:n\xC3\xA4me>");
    EXPECT_EQ(received_text(Secrets(), "caf\xE9", header), "caf\xC3\xA9");
    EXPECT_EQ(received_text(Secrets(), "caf\xE9"), "caf\xEF\xBF\xBD");
}

TEST(ReceivedBytes, WhereTheBytesAreUtf16) {
    EXPECT_EQ(utf16_order("\xFF\xFEx", "utf-8"), Utf16Order::little);
    EXPECT_EQ(utf16_order("\xFE\xFFx", ""), Utf16Order::big);
    EXPECT_EQ(utf16_order("x", " UTF-16 "), Utf16Order::little);
    EXPECT_EQ(utf16_order("x", "utf-16be"), Utf16Order::big);
    EXPECT_EQ(utf16_order("x", "windows-1252"), Utf16Order::none);
    EXPECT_EQ(content_type_charset("text/plain; charset=\"UTF-16LE\""), "UTF-16LE");
    EXPECT_EQ(content_type_charset("text/html;q=1;Charset=windows-1252 "), "windows-1252");
    EXPECT_EQ(content_type_charset("text/html"), "");
}

TEST(ReceivedBytes, ACookieTheBrowserKeptInLatin1IsMaskedInWhatTheDevToolsMakeOfIt) {
    // What the browser hands on: each invalid sequence left out with the
    // bytes its first byte announces.
    EXPECT_EQ(devtools_text_of_bytes(kLatin1), "Qz7xK9pW2b4tRn");
    EXPECT_EQ(devtools_text_of_bytes("a\xC3\xA9z"), "a\xC3\xA9z");
    EXPECT_EQ(devtools_text_of_bytes("a\xA9z\xE9"), "az");
    // "Qz7xK9pW2€mVb4tRn" in windows-1252: 0x80 leads no sequence.
    const std::string euro = "Qz7xK9pW2\xE2\x82\xACmVb4tRn";
    const Secrets secrets({{"s", kValue}, {"e", euro}, {"plain", "Plainsecret7"}});
    const Secrets residues = devtools_residues(secrets);
    EXPECT_EQ(received_devtools_text(secrets, residues, "k=Qz7xK9pW2b4tRn;"), "k=<secret:s>;");
    EXPECT_EQ(received_devtools_text(secrets, residues, "Qz7xK9pW2mVb4tRn"), "<secret:e>");
    EXPECT_EQ(received_devtools_text(secrets, residues, "Plainsecret7 " + kValue), "<secret:plain> <secret:s>");
    // A residue of a few characters is none: it would mask ordinary text.
    const Secrets tiny(Secrets::Table{{"t", "\xC3\xA9" "xabc"}});
    EXPECT_EQ(received_devtools_text(tiny, devtools_residues(tiny), "abc bc"), "abc bc");
}

}  // namespace
}  // namespace mendrel
