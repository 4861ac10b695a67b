// Bytes a run receives become text only once masked in their own bytes:
// in each charset a server writes a secret in, across the cut of what is
// kept, and with every mask kept whole by the reading that follows.

#include <algorithm>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/charsets.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "runner/surfaces/http/http_exec.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/secrets_forms.hpp"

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
    // The same residue is the euro's in gb18030 (0xA2 0xE3, the second
    // taking "mV" with it): the first name in order shows it.
    EXPECT_EQ(received_devtools_text(secrets, residues, "k=Qz7xK9pW2b4tRn;"), "k=<secret:e>;");
    EXPECT_EQ(received_devtools_text(Secrets({{"s", kValue}}), devtools_residues(Secrets({{"s", kValue}})),
                                     "k=Qz7xK9pW2b4tRn;"),
              "k=<secret:s>;");
    EXPECT_EQ(received_devtools_text(secrets, residues, "Qz7xK9pW2mVb4tRn"), "<secret:e>");
    EXPECT_EQ(received_devtools_text(secrets, residues, "Plainsecret7 " + kValue), "<secret:plain> <secret:s>");
    // A residue of a few characters is none: it would mask ordinary text.
    const Secrets tiny(Secrets::Table{{"t", "\xC3\xA9" "xabc"}});
    EXPECT_EQ(received_devtools_text(tiny, devtools_residues(tiny), "abc bc"), "abc bc");
}

// A secret beyond ASCII in each charset a server, a mail header or a form
// may name: its bytes in the charset (as known, not as made here) through a
// body read as that charset names, a header read as Latin-1, the text a
// Latin-1 reader shows of them, MIME words in Q and B, and a form sent with
// that accept-charset (percent-encoded, "+" and "%20" for a space).
TEST(ReceivedBytes, ASecretIsMaskedInEveryCharsetTheBrowserReads) {
    struct Case {
        const char* label;
        std::string value;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"windows-1251", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb", "\xCF\xE0\xF0\xEE\xEB\xFC" "7xK9pW2mVb"},
        {"koi8-r", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb", "\xF0\xC1\xD2\xCF\xCC\xD8" "7xK9pW2mVb"},
        {"iso-8859-2", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87" "7xK9pW2mVb", "Za\xBF\xF3\xB3\xE6" "7xK9pW2mVb"},
        {"windows-1250", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87" "7xK9pW2mVb", "Za\xBF\xF3\xB3\xE6" "7xK9pW2mVb"},
        {"iso-8859-15", "Qz7xK9\xE2\x82\xACpW2mVb4tRn", "Qz7xK9\xA4pW2mVb4tRn"},
        {"shift_jis", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89" "7xK9pW2", "\x83p\x83X\x83\x8F\x81[\x83h7xK9pW2"},
        {"gb18030", "\xE5\xAF\x86\xE7\xA0\x81" "7xK9pW2mVb", "\xC3\xDC\xC2\xEB" "7xK9pW2mVb"},
        {"euc-kr", "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8" "7xK9pW2mVb", "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3" "7xK9pW2mVb"},
        {"big5", "\xE5\xAF\x86\xE7\xA2\xBC" "7xK9pW2mVb", "\xB1K\xBDX7xK9pW2mVb"},
        // A character the charset lacks, as a form in it sends it.
        {"windows-1251", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\xF0\x9F\x98\x80" "7xK9pGhB8",
         "\xCF\xE0\xF0\xEE\xEB\xFC&#128512;7xK9pGhB8"},
        {"shift_jis", "\xE3\x80\x9C" "pass7xK9pW2", "&#12316;pass7xK9pW2"},
        {"euc-jp", "\xE3\x80\x9C" "pass7xK9pW2", "&#12316;pass7xK9pW2"},
        {"iso-2022-jp", "\xE6\x9A\x97\xF0\x9F\x98\x80" "7xK9pW2mVb", "\x1B$B0E\x1B(B&#128512;7xK9pW2mVb"},
        // Where the browser's encoders write other bytes than other
        // converters do.
        {"koi8-u", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD1\x9E" "7xK9pW2mVb", "\xF0\xC1\xD2\xCF\xAE" "7xK9pW2mVb"},
        {"shift_jis", "pass\xC2\xA5\xE2\x88\x92" "7xK9pW2", "pass\x5C\x81\x7C" "7xK9pW2"},
        {"iso-2022-jp", "\xEF\xBE\x8A\xEF\xBE\x9F\xEF\xBD\xBD\xEF\xBE\x9C\xEF\xBD\xB0\xEF\xBE\x84\xEF\xBE\x9E" "7xK9pW2",
         "\x1B$B%O!,%9%o!<%H!+\x1B(B7xK9pW2"},
        {"big5", "\xE3\x81\xB1\xE3\x81\x99\xE3\x82\x8F" "7xK9pW2", "\xC7X\xC7@\xC7v7xK9pW2"},
        {"big5", "\xD0\x9F\xD0\xB0" "7xK9pW2mVb", "\xC8" "D\xC8U7xK9pW2mVb"},
        {"gb18030", "\xEF\xB8\x90\xEF\xB8\x91" "7xK9pW2mVb", "\xA6\xD9\xA6\xDB" "7xK9pW2mVb"},
        // A value right after a "¥" in ISO-2022-JP (a URL's query, a field):
        // JIS-Roman lacks "~" and "\", so the encoder switches back to ASCII
        // before the first of them, and a "¥" of the value's own needs no
        // switch.
        {"iso-2022-jp", "pass~7xK9pW2", "pass\x1B(B~7xK9pW2"},
        {"iso-2022-jp", "pw\xC2\xA5" "7xK9\\pW2", "pw\\7xK9\x1B(B\\pW2"},
    };
    auto percent = [](std::string_view bytes, const char* lead, bool lower = false) {
        std::string out;
        for (unsigned char b : bytes)
            out += b < 0x80 && b != ' ' ? std::string(1, static_cast<char>(b))
                   : lower            ? fmt::format("{}{:02x}", lead, b)
                                      : fmt::format("{}{:02X}", lead, b);
        return out;
    };
    auto form_encoded = [](std::string_view bytes) {
        std::string out;
        for (unsigned char b : bytes) {
            const bool kept = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                              b == '*' || b == '-' || b == '.' || b == '_';
            out += kept ? std::string(1, static_cast<char>(b)) : b == ' ' ? std::string("+") : fmt::format("%{:02X}", b);
        }
        return out;
    };
    for (const auto& c : cases) {
        const Secrets secrets({{"s", c.value}});
        const std::string why = std::string(c.label) + " " + c.value;
        // What the table names is what the browser's encoder writes.
        const auto forms = secret_charset_bytes(c.value);
        EXPECT_NE(std::find(forms.begin(), forms.end(), c.bytes), forms.end()) << why;
        // A body in the charset, named or not, and cut just past the value.
        for (const std::string& charset : {std::string(c.label), std::string()})
            EXPECT_EQ(runner::kept_body_text(secrets, "a " + c.bytes + " b", charset), "a <secret:s> b") << why;
        // A header value, read as Latin-1 where it is not UTF-8.
        const BytesSource header{BytesReading::utf8_or_latin1};
        EXPECT_EQ(received_text(secrets, "v=" + c.bytes + ";", header), "v=<secret:s>;") << why;
        std::string latin1;
        for (unsigned char b : c.bytes) utf8::append(latin1, b);
        EXPECT_EQ(redact_text(secrets, "[" + latin1 + "]"), "[<secret:s>]") << why;
        // MIME words and forms, as text and as bytes received.
        const std::vector<std::string> spelled = {
            fmt::format("=?{}?Q?{}?=", c.label, percent(c.bytes, "=")),
            fmt::format("=?{}?q?{}?=", c.label, percent(c.bytes, "=")),
            fmt::format("=?{}?B?{}?=", c.label, encode_base64(c.bytes)),
            "pw=" + percent(c.bytes, "%"),
            "pw=" + percent(c.bytes, "%", true),
            // As the form sends its bytes: every one outside the form's set
            // percent-encoded, "&#N;" too.
            "pw=" + form_encoded(c.bytes),
        };
        for (const auto& text : spelled) {
            const std::string masked = redact_text(secrets, "[" + text + "]");
            EXPECT_NE(masked.find("<secret:s>"), std::string::npos) << why << ": " << text << " -> " << masked;
            EXPECT_EQ(masked.find("7xK9"), std::string::npos) << why << ": " << masked;
            EXPECT_EQ(received_text(secrets, "Subject: " + text, header).find("7xK9"), std::string::npos) << why;
        }
    }
    // A text in a charset that spells another value stays as it is.
    const Secrets cyrillic({{"s", cases[0].value}});
    const std::string other = "\xCF\xE0\xF0\xEE\xEB\xFD" "7xK9pW2mVb";  // the last letter another
    EXPECT_EQ(runner::kept_body_text(cyrillic, other, "windows-1251"), utf8::lossy(other));
}

// What a cookie kept in a legacy charset shows through the DevTools: each
// charset's bytes leave a residue, masked under the secret's name.
TEST(ReceivedBytes, ACookieKeptInAnyCharsetIsMaskedInWhatTheDevToolsMakeOfIt) {
    const std::string value = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb";
    const Secrets secrets({{"s", value}});
    const Secrets residues = devtools_residues(secrets);
    for (const std::string& bytes : {std::string("\xCF\xE0\xF0\xEE\xEB\xFC" "7xK9pW2mVb"),
                                    std::string("\xF0\xC1\xD2\xCF\xCC\xD8" "7xK9pW2mVb")}) {
        const std::string shown = devtools_text_of_bytes(bytes);
        EXPECT_EQ(received_devtools_text(secrets, residues, "k=" + shown + ";"), "k=<secret:s>;") << shown;
    }
}

// The DevTools' forms of a cookie's bytes are one more table, made once
// for a run's table and its copies, however many cookie reads ask for it.
TEST(ReceivedBytes, TheCookiesTableIsMadeOncePerTable) {
    const Secrets secrets(Secrets::Table{{"s", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C" "7xK9pW2mVb"}});
    const size_t before = secrets_tables_built_for_testing();
    const Secrets first = devtools_residues(secrets);
    const Secrets copy = secrets;
    for (int i = 0; i < 20; ++i) devtools_residues(copy);
    EXPECT_EQ(secrets_tables_built_for_testing() - before, 1u);
    EXPECT_EQ(received_devtools_text(secrets, devtools_residues(copy), "k=7xK9pW2mVb;"), "k=<secret:s>;");
    // ASCII values leave no residue: their own table serves, none is made.
    const Secrets ascii(Secrets::Table{{"a", "Qz7xK9pW2mVb4tRn"}});
    const size_t ascii_before = secrets_tables_built_for_testing();
    devtools_residues(ascii);
    EXPECT_EQ(secrets_tables_built_for_testing(), ascii_before);
}

// The same bytes from a server as the browser reads them: ISO-2022-JP's
// every set (JIS-Roman after the kanji, the older ESC $ @), and a charset a
// repeated Content-Type names as fetch reads it.
TEST(ReceivedBytes, ABodyIsReadAsTheBrowsersDecoderReadsItsCharset) {
    const std::string value = "\xE6\x9A\x97\xE8\xA8\xBC\xE7\x95\xAA\xE5\x8F\xB7" "7xK9Qd";  // 暗証番号7xK9Qd
    const Secrets secrets({{"s", value}});
    const std::string kanji = "0E>ZHV9f";  // the four in JIS X 0208
    for (const std::string& bytes : {"\x1B$B" + kanji + "\x1B(J7xK9Qd", "\x1B$@" + kanji + "\x1B(B7xK9Qd",
                                     "\x1B$@" + kanji + "\x1B(J7xK9Qd\x1B(B"}) {
        ASSERT_EQ(charsets::decode("ISO-2022-JP", bytes), value);
        const std::string text = runner::kept_body_text(secrets, "a " + bytes + " b", "iso-2022-jp");
        EXPECT_EQ(text.find("7xK9"), std::string::npos) << text;
        EXPECT_NE(text.find("<secret:s>"), std::string::npos) << text;
    }
    // HZ and ISO-2022-KR, which the browser reads as "replacement": the
    // bytes `app.request` shows are masked.
    const std::vector<std::tuple<std::string, std::string, std::string>> seven_bit = {
        {"hz-gb-2312", "\xE5\xAF\x86\xE7\xA0\x81" "7xK9Qf", "~{C\\Bk~}7xK9Qf"},
        {"iso-2022-kr", "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8" "7xK9Qf",
         "\x1B$)C\x0E:q9P9xH#\x0F" "7xK9Qf"},
    };
    for (const auto& [label, secret, bytes] : seven_bit) {
        const Secrets one(Secrets::Table{{"s", secret}});
        EXPECT_EQ(charsets::decode(*charsets::encoding_for_label(label), bytes), "\xEF\xBF\xBD") << label;
        const std::string text = runner::kept_body_text(one, "a " + bytes + " b", label);
        EXPECT_EQ(text.find("7xK9"), std::string::npos) << label << ": " << text;
        EXPECT_NE(text.find("<secret:s>"), std::string::npos) << label << ": " << text;
    }
    // Fetch's MIME type over repeated values: the last type's charset, or
    // an earlier one of the same type's.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"text/plain, text/plain; charset=utf-16le", "utf-16le"},
        {"text/plain; charset=utf-16le, text/plain", "utf-16le"},
        {"text/plain; charset=utf-16le, text/html", ""},
        {"text/plain; charset=utf-16le, */*", "utf-16le"},
        {"text/html; charset=\"shift_jis, x\"", "shift_jis, x"},
        {"text/html;charset=gbk;charset=utf-8", "gbk"},
        {"nonsense, text/plain;charset=koi8-u", "koi8-u"},
    };
    for (const auto& [header, charset] : types) EXPECT_EQ(content_type_charset(header), charset) << header;
    const std::string wide = utf16("a " + value + " b", false);
    EXPECT_EQ(runner::kept_body_text(secrets, wide, content_type_charset("text/plain, text/plain; charset=utf-16le")),
              utf8::lossy(utf16("a <secret:s> b", false)));
}

// Masking changes nothing but a secret: a body that holds none comes out
// byte for byte as with no secrets, whatever charset it is labelled with,
// its bytes in that charset or in any other (UTF-8 labelled UTF-16 among
// them), read as a body or as a header, whole or cut. Texts drawn from the
// characters every charset writes (escapes' leads, kana, CJK, Cyrillic,
// emoji), lone surrogates, bytes that are no UTF-8 and a NUL.
TEST(ReceivedBytes, MaskingChangesNothingButASecret) {
    const Secrets secrets({{"cyr", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8CQzZq7"},
                           {"jp", "\xE6\x9A\x97\xE8\xA8\xBCQzZq7xK"},
                           {"ascii", "QzZqWvYj7xK9"}});
    static const char* const kUnits[] = {
        "a", "b", "7", " ", "%", "=", "&", "#", ";", "\\", "x", "u", "<p>", "\xC3\xA9", "\xD0\xBC",
        "\xD0\xB8\xD1\x80", "\xE3\x81\x82", "\xE6\x97\xA5", "\xEF\xBD\xB1", "\xC2\xA5", "\xE2\x80\xBE",
        "\xF0\x9F\x98\x80", "\xD9\x85\xD8\xB1\xD8\xAD", "\xEA\xB0\x80", "\xE2\x82\xAC", "\n", "+", "-",
        // Lone surrogates however escaped, bytes that are no UTF-8, a NUL,
        // line ends, MIME marks.
        "\\uD800", "&#xDC00;", "%ED%A0%80", "%uDBFF", "\xFF", "\xC3", "\x80", "\r\n", "=\r\n", "=?", "?="};
    std::vector<std::string> labels;
    for (std::string_view name : charsets::web_encodings()) labels.emplace_back(name);
    for (const char* more : {"utf-8", "utf-16le", "utf-16be", "utf-16", "hz-gb-2312", "iso-2022-kr", "", "nonesuch"})
        labels.emplace_back(more);
    std::mt19937 rng(117);
    // The item of the report: a UTF-8 body labelled UTF-16LE.
    const std::string arabic = "<p>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 ok</p>";
    EXPECT_EQ(runner::kept_body_text(secrets, arabic, "utf-16le"), arabic);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const size_t units = 1 + rng() % 40;
        for (size_t k = 0; k < units; ++k) text += kUnits[rng() % std::size(kUnits)];
        if (round % 50 == 0) text += std::string(1, '\0') + text;
        ASSERT_EQ(redact_text(secrets, text), text);
        for (const std::string& label : labels) {
            const auto encoding = charsets::encoding_for_label(label);
            std::string bytes = text;
            if (encoding == "UTF-16LE" || encoding == "UTF-16BE") bytes = utf16(text, encoding == "UTF-16BE");
            else if (encoding) bytes = charsets::encode_form(*encoding, text).value_or(text);
            for (const std::string& as : {bytes, text}) {
                for (const BytesReading reading : {BytesReading::lossy_utf8, BytesReading::utf8_or_latin1}) {
                    // Whole, and cut anywhere (inside a character too).
                    for (const size_t keep : {as.size(), as.size() / 2 + 1}) {
                        const BytesSource source{reading, label, keep};
                        ASSERT_EQ(received_text(secrets, as, source), received_text(Secrets{}, as, source))
                            << label << " keep " << keep << ": " << text;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace mendrel
