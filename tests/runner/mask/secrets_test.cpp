#include "runner/mask/secrets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/charsets.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "runner/mask/door_received_bytes.hpp"
#include "runner/mask/pass_spelled_stretches.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/views_decoded.hpp"
#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "support/page_shapes.hpp"

namespace mendrel {
namespace {

TEST(Secrets, ExtraValuesAreSecretsOrMoreFormsOfOne) {
    // An extra value under a name the values hold is one more form of it.
    const Secrets s(Secrets::Table{{"pw", "hunter2"}}, {{"pw", "other value"}, {"pin", "42"}});
    EXPECT_EQ(s.values(), (Secrets::Table{{"pin", "42"}, {"pw", "hunter2"}}));
    EXPECT_EQ(redact_text(s, "hunter2 other value other+value 42"), "<secret:pw> <secret:pw> <secret:pw> <secret:pin>");
}

TEST(Secrets, EmptyAndNothingToMask) {
    const Secrets none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.masks_nothing());
    EXPECT_TRUE(none.values().empty());
    EXPECT_EQ(redact_text(none, "a b"), "a b");

    const size_t before = secrets_tables_built_for_testing();
    const Secrets blank(Secrets::Table{{"unset", ""}});
    EXPECT_FALSE(blank.empty());
    EXPECT_TRUE(blank.masks_nothing());
    // Nothing to mask builds no table, and every way of masking leaves the
    // text as it is.
    const Secrets empty_table{Secrets::Table{}};
    EXPECT_EQ(secrets_tables_built_for_testing(), before);
    for (const Secrets* s : {&none, &blank, &empty_table}) {
        EXPECT_EQ(redact_text(*s, "a b"), "a b");
        EXPECT_EQ(redact_lowered(*s, "a b"), "a b");
        EXPECT_EQ(redact_file_name(*s, "a b.png"), "a b.png");
        EXPECT_EQ(redact_slug(*s, "a-b"), "a-b");
        EXPECT_EQ(redact_part(*s, "a b c", 2, 5), "b c");
        EXPECT_EQ(redact_text_until(*s, "a b", [] { return false; }), "a b");
        EXPECT_EQ(mask_overlap(*s), 0u);
    }

    // One value to mask beside an empty one builds the table, and masks.
    const Secrets one(Secrets::Table{{"unset", ""}, {"pw", "hunter2"}});
    EXPECT_EQ(secrets_tables_built_for_testing(), before + 1);
    EXPECT_FALSE(one.masks_nothing());
    EXPECT_EQ(redact_text(one, "a hunter2 b"), "a <secret:pw> b");
    EXPECT_EQ(redact_slug(one, "x-hunter2"), "x-secret-pw");
}

TEST(Secrets, CopiesShareTheTableAndMaskAlike) {
    const Secrets::Table table{{"pw", "a b&c"}, {"short", "a"}, {"tok", "x\"y\\z"}};
    const Secrets s(table);
    const Secrets copy = s;
    EXPECT_EQ(&copy.values(), &s.values());
    for (const char* text : {"pass=a b&c;", "q=a+b%26c", "q=a%20b%26c", "t=x%22y%5Cz", "nothing"}) {
        EXPECT_EQ(redact_text(copy, text), redact_text(table, text)) << text;
    }
}

// The forms pages, the browser and the script engine were seen to make of
// a value, each masked where it stands in a text.
TEST(Secrets, EveryEncodedFormIsMasked) {
    const std::string pw = "p@ss w0rd!\"q\\z";
    const std::string umlaut = "pässwörd'(x)<y>&";
    const Secrets s(Secrets::Table{{"pw", pw}, {"um", umlaut}});
    const char* forms[] = {
        "p@ss w0rd!\"q\\z",                  // raw
        "p@ss w0rd!\\\"q\\\\z",              // JSON and JavaScript strings
        "p%40ss%20w0rd!%22q%5Cz",            // encodeURIComponent, the component set
        "p%40ss%20w0rd!%22q%5cz",            // the same in lower-case hex
        "p@ss%20w0rd!%22q\\z",               // the browser's query serializer
        "p%40ss+w0rd%21%22q%5Cz",            // form encoding
        "p%40ss%20w0rd%21%22q%5Cz",          // form encoding with %20
        "p@ss%20w0rd!%22q%5Cz",              // encodeURI
        "p@ss%20w0rd%21%22q%5Cz",            // escape()
        "p@ss w0rd!&quot;q\\z",              // an HTML attribute
        "p@ss w0rd!_q_z",                    // a saved download's name
        "p\\u00e4ssw\\u00f6rd'(x)<y>&",      // JSON in ASCII only
        "p\\u00E4ssw\\u00F6rd'(x)<y>&",
        "pässwörd\\'(x)<y>&",                // a single-quoted JavaScript string
        "pässwörd'(x)\\u003cy\\u003e\\u0026",  // HTML-safe JSON
        "pässwörd'(x)&lt;y&gt;&amp;",         // HTML text
        "pässwörd&#39;(x)&lt;y&gt;&amp;",     // server-side HTML escapers
        "pässwörd&#x27;(x)&lt;y&gt;&amp;",
        "pässwörd&apos;(x)&lt;y&gt;&amp;",
        "p%C3%A4ssw%C3%B6rd'(x)%3Cy%3E&",     // the query set
        "p%c3%a4ssw%c3%b6rd%27(x)%3cy%3e&",   // the special-query set, lower-case hex
        "p%C3%A4ssw%C3%B6rd'(x)%3Cy%3E%26",   // the component set
        "p%C3%A4ssw%C3%B6rd%27%28x%29%3Cy%3E%26",  // form encoding
        "p%E4ssw%F6rd%27%28x%29%3Cy%3E%26",   // escape()
    };
    for (const char* form : forms) {
        const std::string masked = redact_text(s, std::string("[") + form + "]");
        EXPECT_TRUE(masked == "[<secret:pw>]" || masked == "[<secret:um>]") << form << " -> " << masked;
    }
}

TEST(Secrets, TheLongestFormStartingAtAPlaceWins) {
    const Secrets s(Secrets::Table{{"long", "password"}, {"short", "pass"}, {"twin", "password"}});
    EXPECT_EQ(redact_text(s, "password pass passwor"), "<secret:long> <secret:short> <secret:short>wor");
    // A value inside another is masked whole with the longer one.
    const Secrets inner(Secrets::Table{{"outer", "xpassy"}, {"word", "pass"}});
    EXPECT_EQ(redact_text(inner, "axpassyb pass"), "a<secret:outer>b <secret:word>");
    // A mask is not masked again, even by a value it holds.
    const Secrets in_mask(Secrets::Table{{"a", "longer-value"}, {"b", "secret"}});
    EXPECT_EQ(redact_text(in_mask, "longer-value secret"), "<secret:a> <secret:b>");
}

// The forms servers, browsers and page readers make that go beyond string
// escaping: each masked where it stands.
TEST(Secrets, FormsOfServersBrowsersAndPageReaders) {
    const Secrets s(Secrets::Table{{"pw", "a\"b*c\\d \xC3\xA9\xF0\x9F\x94\x91"},
                                   {"ws", "line1\nline2\tTabGolf"},
                                   {"lines", "Ln5q\nRt8w\xC3\xA9Zk3m"},
                                   {"host", "PlainSecretAlpha42"},
                                   {"idn", "\xC3\x89" "clairDelta"},
                                   {"pass", "s3cr3t:pw"},
                                   {"spaced", "Spaced Host Name"}},
                    // The Basic credentials of "alice", one more form of "pass".
                    {{"pass", encode_base64("alice:s3cr3t:pw")}});
    struct Case {
        const char* form;
        const char* masked;
    };
    const Case cases[] = {
        // Strict RFC 3986 percent-encoding, both cases of hex.
        {"a%22b%2Ac%5Cd%20%C3%A9%F0%9F%94%91", "<secret:pw>"},
        {"a%22b%2ac%5cd%20%c3%a9%f0%9f%94%91", "<secret:pw>"},
        // HTML numeric references, decimal and hexadecimal, for every
        // character but ASCII letters and digits; or for the non-ASCII ones.
        {"a&#34;b&#42;c&#92;d&#32;&#233;&#128273;", "<secret:pw>"},
        {"a&#x22;b&#x2a;c&#x5c;d&#x20;&#xe9;&#x1f511;", "<secret:pw>"},
        {"a&#x22;b&#x2A;c&#x5C;d&#x20;&#xE9;&#x1F511;", "<secret:pw>"},
        {"a&quot;b*c\\d &#233;&#128273;", "<secret:pw>"},
        {"a&#34;b*c\\d \xC3\xA9\xF0\x9F\x94\x91", "<secret:pw>"},  // Go's escaper
        // JavaScript \xNN, \uNNNN and \u{N} escapes.
        {"a\\x22b\\x2ac\\x5cd\\x20\\xe9\\ud83d\\udd11", "<secret:pw>"},
        {"a\\u0022b\\u002Ac\\u005Cd\\u0020\\u00E9\\uD83D\\uDD11", "<secret:pw>"},
        {"a\\u{22}b\\u{2a}c\\u{5c}d\\u{20}\\u{e9}\\u{1f511}", "<secret:pw>"},
        {"a\\\"b*c\\\\d \\u{e9}\\u{1f511}", "<secret:pw>"},
        {"a\\x22b*c\\\\d \xC3\xA9\xF0\x9F\x94\x91", "<secret:pw>"},  // markup-safe writers
        // CSS escapes.
        {"a\\\"b\\*c\\\\d\\ \xC3\xA9\xF0\x9F\x94\x91", "<secret:pw>"},
        {"a\\22 b\\2a c\\5c d\\20 \\e9 \\1f511 ", "<secret:pw>"},
        {"a\\000022b\\00002Ac\\00005Cd\\000020\\0000E9\\01F511", "<secret:pw>"},
        // The browser's rewriting of a URL: "\\" to "/", then encoded.
        {"a\"b*c/d \xC3\xA9\xF0\x9F\x94\x91", "<secret:pw>"},
        {"a%22b*c/d%20%C3%A9%F0%9F%94%91", "<secret:pw>"},
        // White space as the page-text readers collapse it; tab and line
        // feed removed from a URL.
        {"line1 line2 TabGolf", "<secret:ws>"},
        {"line1line2TabGolf", "<secret:ws>"},
        // ... so in a query written in its page's charset (macintosh,
        // gb18030); and a form's CR LF for each line break, in its charset.
        {"q=Ln5qRt8w%8EZk3m", "q=<secret:lines>"},
        {"q=Ln5qRt8w%A8%A6Zk3m", "q=<secret:lines>"},
        {"q=Ln5q%0D%0ARt8w%8EZk3m", "q=<secret:lines>"},
        {"q=Ln5q\r\nRt8w\xA8\xA6Zk3m", "q=<secret:lines>"},
        // A host name: lower-cased, and in IDNA form.
        {"plainsecretalpha42.example", "<secret:host>.example"},
        {"xn--clairdelta-96a.example", "<secret:idn>.example"},
        // One with bytes a host takes only escaped: lower-cased, escaped.
        {"http://spaced%20host%20name.example/", "http://<secret:spaced>.example/"},
        // The HTTP Basic credentials the browser sends.
        {"Authorization: Basic YWxpY2U6czNjcjN0OnB3", "Authorization: Basic <secret:pass>"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(s, c.form), c.masked) << c.form;
    // Ordinary text close to the forms stays.
    for (const char* text : {"line1 line2", "plainsecretalpha4", "xn--clairdelta", "a&#34;b", "YWxpY2U6"})
        EXPECT_EQ(redact_text(s, text), text);
}

// A text is also read through the decoders masking knows, one after
// another, each passing on what it cannot read: a value escaped in any mix
// of them is masked where it stands, and only there.
TEST(Secrets, WhatAnyMixOfEscapesSpellsIsMasked) {
    const Secrets s(Secrets::Table{{"pw", "p/\xC3\xA9x/Zq\"uo"},
                                   {"astral", "k\xF0\x9F\x94\x91y\xEF\xAC\x81n"},
                                   {"sp", "a b~c*d"}});
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        // JSON with "\/" and "\u00e9" together; \x, \u{}, octal.
        {"{\"v\":\"p\\/\\u00e9x\\/Zq\\\"uo\"}", "{\"v\":\"<secret:pw>\"}"},
        {"p/\\xe9x/Zq\\x22uo", "<secret:pw>"},
        {"p/\\u{E9}x/Zq\\u{22}uo", "<secret:pw>"},
        {"p/\\351x/Zq\\42uo", "<secret:pw>"},
        {"k\\ud83d\\udd11y\\ufb01n", "<secret:astral>"},
        // A JSON text inside a JSON string.
        {"\"{\\\"v\\\":\\\"p\\\\/\\\\u00e9x\\\\/Zq\\\\\\\"uo\\\"}\"", "\"{\\\"v\\\":\\\"<secret:pw>\\\"}\""},
        // HTML references: named beyond ASCII, zero-padded, without ";".
        {"p/&eacute;x/Zq&quot;uo", "<secret:pw>"},
        {"p&#x002F;&#x000e9;x/Zq&#x0022;uo", "<secret:pw>"},
        {"p/&#233x/Zq&#34uo", "<secret:pw>"},
        {"k&#x1F511;y&filig;n", "<secret:astral>"},
        // Percent-encoding in any set, "+" as a space, twice over.
        {"p/%C3%A9x/Zq%22uo", "<secret:pw>"},
        {"p%2F%C3%A9x%2FZq%22uo", "<secret:pw>"},
        {"q=a+b%7Ec%2Ad", "q=<secret:sp>"},
        {"p%252F%25C3%25A9x%252FZq%2522uo", "<secret:pw>"},
        {"name*=UTF-8''p%2F%C3%A9x%2FZq%22uo", "name*=UTF-8''<secret:pw>"},
        {"p/%E9x/Zq%22uo", "<secret:pw>"},  // Latin-1 bytes
        // CSS escapes, and JavaScript and CSS escapes in one text.
        {"p\\2f \\e9 x\\/Zq\\\"uo", "<secret:pw>"},
        {"p\\/\\u00e9x\\2f Zq\\22 uo", "<secret:pw>"},
        // Quoted-printable, with a soft line break, and MIME Q words.
        {"p/=C3=A9x=\r\n/Zq\"uo", "<secret:pw>"},
        {"=?UTF-8?Q?p/=C3?= =?UTF-8?Q?=A9x/Zq=22uo?=", "=?UTF-8?Q?<secret:pw>?="},
        {"=?ISO-8859-1?Q?p/=E9x/Zq=22uo?=", "=?ISO-8859-1?Q?<secret:pw>?="},
        // Unicode normalisation: NFD, NFKC and NFKD of a value.
        {"p/e\xCC\x81x/Zq\"uo", "<secret:pw>"},
        {"k\xF0\x9F\x94\x91yfin", "<secret:astral>"},
        // Mixes of all of them in one text.
        {"p%2F&eacute;x\\/Zq\\u0022uo", "<secret:pw>"},
        {"p%2F\\u00e9x&#47;Zq\\u0022uo", "<secret:pw>"},
        {"p/=C3=A9x&#47;Zq%22uo", "<secret:pw>"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(s, c.text), c.masked) << c.text;
    // What decodes to something else stays as it was, escapes included.
    for (const char* text : {"p/%C3%A9x/Zq%22u", "p/&eacute;y/Zq&quot;uo", "100% sure & =C3 \\q", "&#xZZ; %zz =?x?Q?",
                             "p/e\xCC\x81x/Zq\"u", "\\u{110000} \\ud800 %uD800 &#0;"})
        EXPECT_EQ(redact_text(s, text), text) << text;
    // The views' reach: a value far from its escapes, and escapes far from
    // one another, each masked where it is.
    const std::string far = std::string(3000, '.') + "p%2F%C3%A9x%2FZq%22uo" + std::string(3000, '.') + "p/&eacute;x/Zq\"uo";
    EXPECT_EQ(redact_text(s, far), std::string(3000, '.') + "<secret:pw>" + std::string(3000, '.') + "<secret:pw>");
}

// A text shaped as a MIME B word whose bytes are quoted-printable escapes
// (no base64 holds "=" and two hex digits before its end): read as a word
// and as escapes, so the value they write is masked, as it is where the
// word does not close. A B word of the value's base64 is masked as ever.
TEST(Secrets, QuotedPrintableInsideAShapeOfABWordIsMasked) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}, {"jp", "\xE6\x97\xA5\xE6\x9C\xAC-Kx93pLm"}});
    EXPECT_EQ(redact_text(s, "=?UTF-8?B?Qz7xK9pW2mVb4tR=6E?="), "=?UTF-8?B?<secret:pw>?=");
    EXPECT_EQ(redact_text(s, "=?x?b?=E6=97=A5=E6=9C=AC-Kx93pLm?="), "=?x?b?<secret:jp>?=");
    EXPECT_EQ(redact_text(s, "=?UTF-8?B?Qz7xK9pW2mVb4tR=6E"), "=?UTF-8?B?<secret:pw>");
    EXPECT_EQ(redact_text(s, "=?UTF-8?B?UXo3eEs5cFcybVZiNHRSbg==?="), "=?UTF-8?B?<secret:pw>==?=");
    EXPECT_EQ(redact_text(s, "=?UTF-8?B?UXo3eEs5=6E?="), "=?UTF-8?B?UXo3eEs5=6E?=");
}

// A value's space written as a named reference that makes two
// white-space characters ("&ThickSpace;": U+205F and U+200A), as it
// stands or escaped once more, reads as one space, as the same two
// characters written out do.
TEST(Secrets, ASpaceWrittenAsTwoWhiteSpaceCharactersIsMasked) {
    const Secrets s(Secrets::Table{{"pw", "p@ss w0rd!Kx9Q7z"}});
    for (const std::string text : {"p@ss&ThickSpace;w0rd!Kx9Q7z", "p@ss%26ThickSpace%3Bw0rd!Kx9Q7z",
                                   "p@ss\xE2\x81\x9F\xE2\x80\x8Aw0rd!Kx9Q7z", "p@ss&MediumSpace;&hairsp;w0rd!Kx9Q7z"})
        EXPECT_EQ(redact_text(s, "[" + text + "]"), "[<secret:pw>]") << text;
}

// A letter with two marks of different classes ("ệ": a dot below and a
// circumflex) written with its marks in another order, or as the letter
// with one mark and then the other (as windows-1258, which has "ê" and a
// combining dot below but no "ệ", writes it): the same text once
// normalised, masked where it stands, escaped or not. Marks of one class
// keep their order: another order of them is another text.
TEST(Secrets, AValueWhoseMarksStandInAnotherOrderIsMasked) {
    const Secrets s(Secrets::Table{{"pw", "Vi\xE1\xBB\x87t-Nam-Kx9Q7z"}});
    for (const std::string text : {"Vi\xC3\xAA\xCC\xA3t-Nam-Kx9Q7z",        // "ê", then a dot below
                                   "Vie\xCC\x82\xCC\xA3t-Nam-Kx9Q7z",       // the circumflex first
                                   "Vie\xCC\xA3\xCC\x82t-Nam-Kx9Q7z",       // in order (NFD)
                                   "Vi\xE1\xBA\xB9\xCC\x82t-Nam-Kx9Q7z",   // "ẹ", then a circumflex
                                   "Vi&ecirc;&#803;t-Nam-Kx9Q7z", "Vi%C3%AA%CC%A3t-Nam-Kx9Q7z",
                                   "Vi=C3=AA=CC=A3t-Nam-Kx9Q7z", "Vi\\u00ea\\u0323t-Nam-Kx9Q7z"})
        EXPECT_EQ(redact_text(s, "[" + text + "]"), "[<secret:pw>]") << text;
    BytesSource body;
    body.charset = "windows-1258";
    EXPECT_EQ(received_text(s, "<p>Vi\xEA\xF2t-Nam-Kx9Q7z</p>", body), "<p><secret:pw></p>");
    // Two marks of one class (a circumflex and a tilde, both above) in the
    // other order make another text, which stays.
    const Secrets above(Secrets::Table{{"pw", "Qz7xe\xCC\x82\xCC\x83Kx9Q7z"}});
    EXPECT_EQ(redact_text(above, "Qz7xe\xCC\x83\xCC\x82Kx9Q7z"), "Qz7xe\xCC\x83\xCC\x82Kx9Q7z");
    EXPECT_EQ(redact_text(above, "Qz7xe\xCC\x82\xCC\x83Kx9Q7z"), "<secret:pw>");
}

// A value whose characters all fit Latin-1, as a page in a Western legacy
// charset, or a form sent in one, writes it: its bytes percent-encoded in
// either case of hex, quoted-printable, "+" for a space, raw, or mixed with
// other escapes.
TEST(Secrets, LatinOneFormsAreMasked) {
    const Secrets s(Secrets::Table{{"um", "p\xC3\xA9ssw\xC3\xB6rd \xC3\x9C" "1"},
                                   {"sp", "hello world/x9"},
                                   {"wide", "p\xC3\xA4ssw\xC3\xB6rd-\xE6\x97\xA5"}});
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"p%E9ssw%F6rd+%DC1", "<secret:um>"},
        {"pw=p%e9ssw%f6rd+%dc1&go=1", "pw=<secret:um>&go=1"},
        {"p%E9ssw%F6rd%20%DC1", "<secret:um>"},
        {"p%E9ssw%F6rd %DC1", "<secret:um>"},
        {"p=E9ssw=F6rd=20=DC1", "<secret:um>"},
        {"p=e9ssw=f6rd =DC1", "<secret:um>"},
        {"[p\xE9ssw\xF6rd \xDC" "1]", "[<secret:um>]"},  // the bytes themselves
        {"p%E9ssw\\u00f6rd+&Uuml;1", "<secret:um>"},       // mixed with other escapes
        {"p%25E9ssw%25F6rd%2B%25DC1", "<secret:um>"},       // twice over
        // The value's own UTF-8 bytes as a Latin-1 reader shows them, and a
        // windows-1252 one (a page that names no charset, a MIME word
        // labelled ISO-8859-1 holding UTF-8), also escaped.
        {"[p\xC3\x83\xC2\xA9ssw\xC3\x83\xC2\xB6rd \xC3\x83\xC2\x9C" "1]", "[<secret:um>]"},
        {"[p\xC3\x83\xC2\xA9ssw\xC3\x83\xC2\xB6rd \xC3\x83\xC5\x93" "1]", "[<secret:um>]"},
        {"=?ISO-8859-1?Q?p=C3=A9ssw=C3=B6rd_=C3=9C1?=", "=?ISO-8859-1?Q?<secret:um>?="},
        {"p&Atilde;&curren;ssw&Atilde;&para;rd-&aelig;&mdash;&yen;", "<secret:wide>"},
        // A form's "+" for a space opens a view by itself.
        {"q=hello+world/x9", "q=<secret:sp>"},
        {"q=hello+world%2fx9", "q=<secret:sp>"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(s, c.text), c.masked) << c.text;
    // Every masking that reads escapes reads them.
    EXPECT_EQ(redact_file_name(s, "01-p%E9ssw%F6rd+%DC1.txt"), "01-secret-um.txt");
    EXPECT_EQ(redact_lowered(s, "x-p%e9ssw%f6rd+%dc1"), "x-<secret:um>");
    // What spells something else stays, and a value with a character beyond
    // Latin-1 has no Latin-1 form.
    for (const char* text : {"p%E9ssw%F6rd+%DC2", "p%E9ssw%F6rd+%DD1", "hello+world/x8", "a+b c+d",
                             "p%E4ssw%F6rd-%3F", "p\xE4ssw\xF6rd-?"})
        EXPECT_EQ(redact_text(s, text), text) << text;
    // The Latin-1 bytes inside a UTF-8 character are that character: "\xE4"
    // (a) starts "\xE4\xB8\xAD", "\xA9" (©) ends "\xC3\xA9" (é).
    const Secrets edges(Secrets::Table{{"end", "abcd\xC3\xA4"}, {"start", "\xC2\xA9wxyz"}, {"plain", "abcd"}});
    EXPECT_EQ(redact_text(edges, "abcd\xE4\xB8\xAD \xC3\xA9wxyz"), "<secret:plain>\xE4\xB8\xAD \xC3\xA9wxyz");
    EXPECT_EQ(redact_text(edges, "abcd\xE4 \xA9wxyz"), "<secret:end> <secret:start>");
    const auto forms = secret_text_forms("p\xC3\xA9ssw\xC3\xB6rd \xC3\x9C" "1");
    EXPECT_NE(std::find(forms.begin(), forms.end(), "p\xE9ssw\xF6rd \xDC" "1"), forms.end());
    // The only forms that are no UTF-8 are the value's bytes in a charset.
    for (const char* value : {"plain ascii", "p\xC3\xA4ssw\xC3\xB6rd-\xE6\x97\xA5"}) {
        const auto bytes = secret_charset_bytes(value);
        for (const auto& form : secret_text_forms(value)) {
            if (utf8::valid(form)) continue;
            EXPECT_NE(std::find(bytes.begin(), bytes.end(), form), bytes.end()) << value << ": " << form;
        }
    }
    EXPECT_TRUE(secret_charset_bytes("plain ascii").empty());
}

// Every white-space character beyond ASCII that escapes spell byte by byte
// (percent-encoding, quoted-printable) is collapsed as the page-text
// readers collapse it, and only those: the characters next to them in the
// code charts stand for themselves.
TEST(Secrets, EscapedWhiteSpaceBeyondAsciiIsCollapsed) {
    const Secrets s(Secrets::Table{{"ws", "alpha-key\tbravo-key"}});
    auto spelled = [](const char* bytes, char lead) {
        std::string text = std::string("alpha-key") + bytes + "bravo-key";
        std::replace(text.begin(), text.end(), '%', lead);
        return text;
    };
    for (char lead : {'%', '='}) {
        for (const char* space : {"%C2%A0", "%E1%9A%80", "%E2%80%80", "%E2%80%85", "%E2%80%8A", "%E2%80%A8",
                                  "%E2%80%A9", "%E2%80%AF", "%E2%81%9F", "%E3%80%80", "%EF%BB%BF"})
            EXPECT_EQ(redact_text(s, spelled(space, lead)), "<secret:ws>") << spelled(space, lead);
        for (const char* other : {"%C2%A1", "%C2%85", "%E1%9A%81", "%E2%80%8B", "%E2%80%A7", "%E2%80%AA", "%E2%81%9E",
                                  "%E3%80%81", "%EF%BB%BE", "%E2%81%A0"})
            EXPECT_EQ(redact_text(s, spelled(other, lead)), spelled(other, lead));
    }
}

// Quoted-printable as servers and hostile pages write it: an "=" after a
// name that only looks like an escape, every byte written as "=XX", and
// decoded white space as the page-text readers collapse it.
TEST(Secrets, QuotedPrintableIsReadEveryWay) {
    const Secrets s(Secrets::Table{{"cafe", "caf\xC3\xA9-au-lait"},
                                   {"abc", "AbC-d3f9"},
                                   {"ws", "line1\nline2\tend"},
                                   {"hex", "ab12\xC3\xA9zz"},
                                   {"eq", "k=v3ry-secret"}});
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        // "v=" and then a value that starts with two hex digits.
        {"v=caf=C3=A9-au-lait", "v=<secret:cafe>"},
        {"x=1&v=caf=C3=A9-au-lait; y=2", "x=1&v=<secret:cafe>; y=2"},
        {"v=caf=E9-au-lait", "v=<secret:cafe>"},
        {"a.b[0]=ab12=C3=A9zz", "a.b[0]=<secret:hex>"},
        {"cafe=caf=C3=A9-au-lait", "cafe=<secret:cafe>"},
        {"k=3Dv3ry-secret", "<secret:eq>"},  // "=" itself after a name
        // Every byte as "=XX", printable ASCII included.
        {"=41=62=43=2D=64=33=66=39", "<secret:abc>"},
        {"=41bC-d=33f9", "<secret:abc>"},
        // White space the decoding makes, collapsed.
        {"line1 line2=09end", "<secret:ws>"},
        {"line1=0A=0Dline2=09 end", "<secret:ws>"},
        {"line1\\n  line2\\tend", "<secret:ws>"},
        // White space as it stands, collapsed too: with no escape in the
        // text, and beside escapes that decode to something else.
        {"line1\tline2\tend", "<secret:ws>"},
        {"line1  line2 end", "<secret:ws>"},
        {"line1\r\nline2 end", "<secret:ws>"},
        {"%41 line1\tline2\tend", "%41 <secret:ws>"},
        {"=41 line1 \t line2 end.", "=41 <secret:ws>."},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(s, c.text), c.masked) << c.text;
    for (const char* text : {"v=caf=C3=A9-au-lai", "page=26&v=cafe", "=41=62=43=2D=64=33=66=38", "line1 line2=09en",
                             "line1line2=09end", "line1\tline2\ten", "line1\t\tline2end"})
        EXPECT_EQ(redact_text(s, text), text) << text;
}

// A view's white space is collapsed only about the runs it changes, as far
// as a value with a space reaches: a value is masked wherever its spaces
// are runs, the runs near or far from one another, at the text's ends and
// inside a long text read in pieces; and two stretches read about runs far
// apart never join into a value that stands in neither.
TEST(Secrets, WhiteSpaceIsCollapsedAboutEachRunAsFarAsAValueReaches) {
    const Secrets s(Secrets::Table{{"ws", "alpha-key bravo-key charlie"}, {"long", std::string(90, 'q') + "Zx9"}});
    const std::string value = "alpha-key bravo-key charlie";
    auto spaced = [&](const std::string& first, const std::string& second) {
        return "alpha-key" + first + "bravo-key" + second + "charlie";
    };
    // Filler dense in escapes and in runs of white space, so that the text
    // is decoded, and collapsed, all through.
    std::string filler;
    for (size_t i = 0; filler.size() < 200 * 1024; ++i) filler += i % 7 == 0 ? "%41  x\t " : "=42 &#67; ";
    const std::vector<std::pair<std::string, std::string>> spaces = {
        {"\t", " "}, {" ", "\t"}, {"  ", "  "}, {"\r\n", " "}, {" ", "%09"}, {"%0A", "=09"}, {"\t\t\t", "\n \n"}};
    for (const auto& [first, second] : spaces) {
        const std::string v = spaced(first, second);
        const std::string where = "spaces \"" + first + "\", \"" + second + "\"";
        EXPECT_EQ(redact_text(s, v), "<secret:ws>") << where;
        EXPECT_EQ(redact_text(s, v + "\t\t" + v), "<secret:ws>\t\t<secret:ws>") << where;
        // Other runs right beside it and a few bytes on.
        for (const std::string& near : {std::string("\t"), std::string("  x\t"), std::string("12345\t\t"),
                                         std::string(40, 'y') + "\n\n"}) {
            const std::string text = near + v + near;
            EXPECT_EQ(redact_text(s, text), near + "<secret:ws>" + near) << where << " beside \"" << near << "\"";
        }
        // At both ends and in the middle of a long text.
        const std::string text = v + filler + v + filler + v;
        EXPECT_EQ(redact_text(s, text), "<secret:ws>" + filler + "<secret:ws>" + filler + "<secret:ws>") << where;
    }
    // The value's halves between two runs far apart, at every distance
    // from each: one of them ends where what is read about the first run
    // ends, and the other starts where what is read about the second
    // starts. They stay as they are, while the values about the runs are
    // masked.
    for (size_t before = 0; before < 72; ++before)
        for (size_t after = 0; after < 72; ++after) {
            const std::string left = std::string(before, 'x') + "alpha-key bravo-key";
            const std::string right = " charlie" + std::string(after, 'z');
            const std::string text = spaced("\t", " ") + left + "%41" + right + spaced(" ", "\t\t");
            ASSERT_EQ(redact_text(s, text), "<secret:ws>" + left + "%41" + right + "<secret:ws>")
                << before << " and " << after << " bytes on";
        }
    // Runs of spaces, and white space beyond ASCII that no normal form
    // makes a space, as the value's first space, at every place of a block
    // of 64 bytes and across the next (the runs of a long view are looked
    // for 16 bytes at a time).
    for (const char* wide : {"  ", " \t", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"})
        for (size_t lead = 60; lead < 200; ++lead) {
            const std::string text = std::string(lead, 'x') + " " + spaced(wide, " ") + " %41";
            ASSERT_EQ(redact_text(s, text), std::string(lead, 'x') + " <secret:ws> %41") << lead << " bytes on";
        }
    // A value that starts and ends with a space: a run before and after it
    // is its space, whatever byte stands beyond the run.
    const Secrets edges(Secrets::Table{{"edges", " edge-key-42 "}});
    for (const std::string& run : {std::string("\t"), std::string("\t\t"), std::string(" \n ")}) {
        EXPECT_EQ(redact_text(edges, "a" + run + "edge-key-42" + run + "b"), "a<secret:edges>b") << run;
        EXPECT_EQ(redact_text(edges, "%41" + run + "edge-key-42 b"), "%41<secret:edges>b") << run;
    }
}

// A hostile text full of escapes costs bounded time and memory: every piece
// of it is still searched.
TEST(Secrets, AHugeTextOfEscapesIsSearchedInPieces) {
    const Secrets s(Secrets::Table{{"pw", "p/\xC3\xA9x/Zq\"uo"}});
    std::string text;
    while (text.size() < 1024 * 1024) text += "%25&amp;\\u0041=41";
    const size_t middle = text.size() / 2;
    text.insert(middle, "p%2F&eacute;x\\/Zq\\u0022uo");
    const std::string masked = redact_text(s, text);
    EXPECT_EQ(masked.find("p%2F"), std::string::npos);
    EXPECT_NE(masked.find("<secret:pw>"), std::string::npos);
    EXPECT_EQ(masked.size(), text.size() - std::string("p%2F&eacute;x\\/Zq\\u0022uo").size() + 11);
}

// A long text is searched a piece at a time, some pieces at once: an
// occurrence across the edge of a piece, occurrences that touch or overlap
// across it, and a form the views find beside it are masked as in a short
// text, each span once, in order.
TEST(Secrets, ALongTextIsMaskedAlikeAcrossTheEdgesOfItsPieces) {
    const Secrets s(Secrets::Table{{"a", "Kq7Wm2Zp"}, {"b", "Zp9Rt4Ln"}});
    struct Near {
        const char* text;
        size_t before;  // its bytes before the edge
        const char* masked;
    };
    const Near kinds[] = {
        {"Kq7Wm2Zp", 3, "<secret:a>"},
        {"Kq7Wm2ZpKq7Wm2Zp", 8, "<secret:a>"},      // touching, one secret
        {"Kq7Wm2Zp9Rt4Ln", 7, "<secret:a><secret:b>"},  // overlapping
        {"%4Bq7Wm2Zp", 2, "<secret:a>"},            // found by a view
        {"Kq7Wm2Zp", 0, "<secret:a>"},              // starting at the edge
        {"Kq7Wm2Zp", 8, "<secret:a>"},              // ending at it
    };
    constexpr size_t kPiece = 64 * 1024;
    std::string text;
    struct Placed {
        size_t begin, end;
        const char* masked;
    };
    std::vector<Placed> placed;
    for (size_t edge = kPiece, k = 0; edge < 3 * 1024 * 1024; edge += kPiece, ++k) {
        const Near& near = kinds[k % std::size(kinds)];
        text.append(edge - near.before - text.size(), 'x');
        placed.push_back(Placed{text.size(), text.size() + std::strlen(near.text), near.masked});
        text += near.text;
    }
    text += "x";
    // The bytes [begin, end) masked, each occurrence that starts in them
    // whole.
    auto masked_part = [&](size_t begin, size_t end) {
        std::string out;
        size_t at = begin;
        for (const Placed& p : placed) {
            if (p.end <= begin || p.begin >= end) continue;
            out.append(text, at, p.begin - at);
            out += p.masked;
            at = p.end;
        }
        if (at < end) out.append(text, at, end - at);
        return out;
    };
    const std::string expected = masked_part(0, text.size());
    EXPECT_EQ(redact_text(s, text), expected);
    EXPECT_EQ(redact_text_until(s, text, [] { return false; }), expected);
    // Only what a cut keeps is written; an occurrence the cut runs through
    // is masked whole on the kept side.
    for (const auto& [begin, end] : {std::pair<size_t, size_t>{0, 20 * kPiece + 2}, {10 * kPiece + 1000, 40 * kPiece - 4}})
        EXPECT_EQ(redact_part(s, text, begin, end), masked_part(begin, end)) << begin << ".." << end;
}

// With secrets that start with most letters and digits, every place of a
// text is still looked at: an occurrence at each offset from a place of 64
// bytes, and one that ends the text.
TEST(Secrets, ManySecretsAreFoundAtEveryPlace) {
    const std::string firsts = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    Secrets::Table table;
    for (size_t i = 0; i < firsts.size(); ++i) table[fmt::format("s{:02}", i)] = firsts[i] + std::string("q7Wm2Zp") + firsts[i];
    const Secrets s(table);
    std::string text, expected;
    for (size_t k = 0; k < 400; ++k) {
        const size_t i = k % firsts.size();
        const std::string gap(k % 5 == 0 ? 0 : 3 + k % 3, '.');
        text += gap + firsts[i] + "q7Wm2Zp" + firsts[i];
        expected += gap + fmt::format("<secret:s{:02}>", i);
    }
    EXPECT_EQ(redact_text(s, text), expected);
    EXPECT_EQ(redact_text(s, "..." + text + ".."), "..." + expected + "..");
}

// No byte of an occurrence stays: occurrences that overlap or touch are one
// span, shown as the masks of its secrets in the order of their first byte.
TEST(Secrets, OverlappingAndTouchingOccurrencesAreOneSpan) {
    const Secrets s(Secrets::Table{{"x", "bcde"}, {"y", "ab"}, {"z", "defg"}});
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"abcde", "<secret:y><secret:x>"},
        {"[abcdefg]", "[<secret:y><secret:x><secret:z>]"},
        {"bcdefg", "<secret:x><secret:z>"},
        {"abab", "<secret:y>"},                // touching, one secret
        {"ab ab", "<secret:y> <secret:y>"},    // apart
        {"bcdeab", "<secret:x><secret:y>"},    // touching, two secrets
        {"abcd", "<secret:y>cd"},              // no whole x
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(s, c.text), c.masked) << c.text;
    // A secret overlapping itself.
    const Secrets self(Secrets::Table{{"r", "abab"}});
    EXPECT_EQ(redact_text(self, "xababab!"), "x<secret:r>!");
}

// A text cut to its bound before it was masked ends with the start of a
// value: that start is masked too. Masking first and cutting after is the
// rule; this keeps a missed place from showing most of a long value.
TEST(Secrets, TheStartOfAValueBeforeACutIsMasked) {
    const std::string value(4096, 'k');
    const Secrets s(Secrets::Table{{"big", "Q" + value}, {"pw", "hunter2hunter2"}});
    EXPECT_EQ(redact_text(s, cut_text("log: Q" + value)), "log: <secret:big>\u2026");
    EXPECT_EQ(redact_text(s, "see hunt\u2026"), "see <secret:pw>\u2026");
    EXPECT_EQ(redact_text(s, "hunter2hunter2 and hunter2hu\u2026"), "<secret:pw> and <secret:pw>\u2026");
    // Less than four bytes, no cut mark, or a value that goes on otherwise:
    // ordinary text.
    EXPECT_EQ(redact_text(s, "see hun\u2026"), "see hun\u2026");
    EXPECT_EQ(redact_text(s, "see hunter"), "see hunter");
    EXPECT_EQ(redact_text(s, "see hunteX\u2026"), "see hunteX\u2026");
    // Masked whole, then cut: no byte of the value is left either way.
    const std::string cut = cut_text(redact_text(s, std::string(1000, '.') + "Q" + value));
    EXPECT_EQ(cut.find("kkkk"), std::string::npos);
    // Cuts inside a text, as a browser's preview of an object cuts each
    // long string in it; whole values around them are masked as ever.
    EXPECT_EQ(redact_text(s, "{a: \"hunter2h\u2026\", b: \"Qkkkk\u2026\", c: \"hunter2hunter2\"}"),
              "{a: \"<secret:pw>\u2026\", b: \"<secret:big>\u2026\", c: \"<secret:pw>\"}");
    EXPECT_EQ(redact_text(s, "\u2026hunt\u2026 hun\u2026"), "\u2026<secret:pw>\u2026 hun\u2026");
    // A preview keeps both ends of a long string: the end after the mark is
    // masked as the start before it is.
    EXPECT_EQ(redact_text(s, "{s: \"Qkkk\u2026kkkk\"}"), "{s: \"<secret:big>\u2026<secret:big>\"}");
    EXPECT_EQ(redact_text(s, "a\u2026r2hunter2 b\u2026er2\u2026nter2"), "a\u2026<secret:pw> b\u2026er2\u2026<secret:pw>");
    // A value that holds the mark itself is still found whole.
    const Secrets marked(Secrets::Table{{"m", "ab\u2026cd"}});
    EXPECT_EQ(redact_text(marked, "x ab\u2026cd y"), "x <secret:m> y");
}

TEST(Secrets, ValuesShorterThanFourCharactersAreStillMasked) {
    EXPECT_TRUE(secret_is_short("42"));
    EXPECT_TRUE(secret_is_short("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"));  // 3 characters, 12 bytes
    EXPECT_FALSE(secret_is_short("abcd"));
    EXPECT_FALSE(secret_is_short(""));
    const Secrets s(Secrets::Table{{"pin", "42"}});
    EXPECT_EQ(redact_text(s, "1429"), "1<secret:pin>9");
}

// A masked header name lower-cased: the masks masking wrote keep their
// secrets' names; a text like a mask that names no secret is lower-cased.
TEST(Secrets, LoweringOutsideMasksKeepsEveryMask) {
    const Secrets s(Secrets::Table{{"ApiKey", "Qz7xK9pW2mVb4tRn"}, {"K", "k1"}, {"K>X", "k2"}});
    struct Case {
        const char* masked;
        const char* want;
    };
    for (const Case c : {
             Case{"X-<secret:ApiKey>-Tail", "x-<secret:ApiKey>-tail"},
             Case{"<secret:ApiKey><secret:K>AB", "<secret:ApiKey><secret:K>ab"},
             Case{"X-<secret:K>X>Y", "x-<secret:K>X>y"},  // the longest mask that stands here
             Case{"X-<secret:Other>", "x-<secret:other>"},
             Case{"X-<SECRET:ApiKey>", "x-<secret:apikey>"},
             Case{"X-<secret:ApiKe", "x-<secret:apike"},
             Case{"X-Plain-Name", "x-plain-name"},
         })
        EXPECT_EQ(lower_outside_masks(s, c.masked), c.want) << c.masked;
    EXPECT_EQ(lower_outside_masks(Secrets(Secrets::Table{}), "X-<secret:ApiKey>"), "x-<secret:apikey>");
}

TEST(Secrets, LowerCasedFileNameAndSlugForms) {
    const Secrets s(Secrets::Table{{"LOW", "LowSecret"}, {"pw", "p@ss w0rd!\"q\\z"}, {"API_KEY", "K3y"}});
    // A header name as the system answers it: lower-cased.
    EXPECT_EQ(redact_lowered(s, "x-lowsecret-x7"), "x-<secret:LOW>-x7");
    EXPECT_EQ(redact_lowered(s, "p%40ss%20w0rd!%22q%5cz"), "<secret:pw>");
    // As a host name the value is lower-cased too, which masks it in any text.
    EXPECT_EQ(redact_text(s, "x-lowsecret-x7"), "x-<secret:LOW>-x7");
    EXPECT_EQ(redact_text(s, "x-lowsecreT-x7"), "x-lowsecreT-x7");
    // A name for a file: the mask as a slug, every character one a file
    // name may hold.
    EXPECT_EQ(redact_file_name(s, "01-dl-p@ss w0rd!\"q\\z.txt"), "01-dl-secret-pw.txt");
    EXPECT_EQ(redact_file_name(s, "p@ss w0rd!_q_z.bin"), "secret-pw.bin");
    EXPECT_EQ(redact_file_name(s, "K3y"), "secret-api-key");
    // A slug: what is left of a value there.
    EXPECT_EQ(redact_slug(s, "hdr-x-lowsecret-x7"), "hdr-x-secret-low-x7");
    EXPECT_EQ(redact_slug(s, "login-p-ss-w0rd-q-z"), "login-secret-pw");
    EXPECT_EQ(redact_slug(s, "k3y"), "secret-api-key");
}

// Forms made here independently of the masking: JSON through the JSON
// writer, the URL encodings from the sets' definitions, HTML by hand.
std::vector<std::string> reference_forms(const std::string& value) {
    std::vector<std::string> out{value};
    auto inner = [](std::string quoted) { return quoted.substr(1, quoted.size() - 2); };
    out.push_back(inner(json::Json(value).dump()));
    out.push_back(inner(json::Json(value).dump(-1, ' ', true)));
    auto encode = [&](std::string_view kept, bool plus, bool upper) {
        std::string r;
        for (unsigned char c : value) {
            if (std::isalnum(c) && c < 0x80) r += static_cast<char>(c);
            else if (plus && c == ' ') r += '+';
            else if (c >= 0x21 && c <= 0x7E && kept.find(static_cast<char>(c)) != kept.npos) r += static_cast<char>(c);
            else r += upper ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
        }
        return r;
    };
    for (bool upper : {true, false}) {
        out.push_back(encode("-_.!~*'()", false, upper));                     // encodeURIComponent
        out.push_back(encode("!$%&()*+,-./:;=?@[\\]^_`{|}~", false, upper));  // the special-query set
        out.push_back(encode("*-._", true, upper));                          // form encoding
    }
    std::string html;
    for (char c : value) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            default: html += c;
        }
    }
    out.push_back(html);
    return out;
}

// Random secrets (some the start of another) and random texts holding their
// forms: no form survives the masking, and a text that holds none is left
// exactly as it was. Seeded, so a failure reproduces.
TEST(Secrets, MaskingFuzz) {
    const std::vector<std::string> alphabet = {"a", "b", "Z", "0", "é", "日", "😀", "\"", "\\", " ", "@", "!",
                                               "%", "+", "&", "<", ">", "'", "/", "~", "\t", "-", "_", "."};
    std::mt19937 rng(4242);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto piece = [&](size_t max) {
        std::string s;
        for (size_t n = 1 + pick(max); n > 0; --n) s += alphabet[pick(alphabet.size())];
        return s;
    };
    size_t masked_texts = 0, unchanged_texts = 0, overlap_checked = 0, cuts_checked = 0;
    for (int round = 0; round < 1500; ++round) {
        Secrets::Table table;
        const size_t count = 1 + pick(4);
        for (size_t i = 0; i < count; ++i) {
            std::string value = piece(8);
            if (i > 0 && pick(2) == 0) {
                // The start of an earlier value, an earlier value with more,
                // or one that begins with the end of an earlier value (so
                // their occurrences overlap).
                const std::string& earlier = std::next(table.begin(), static_cast<long>(pick(table.size())))->second;
                const size_t half = utf8::floor_boundary(earlier, earlier.size() / 2);
                const size_t kind = pick(3);
                if (kind == 0 && half > 0) value = earlier.substr(0, half);
                else if (kind == 1 && half > 0) value = earlier.substr(half) + piece(3);
                else value = earlier + piece(3);
            }
            table["s" + std::to_string(i)] = value;
        }
        const Secrets secrets(table);
        std::vector<std::string> all_forms, checked_forms, view_forms;
        for (const auto& [name, value] : table) {
            for (auto& f : secret_text_forms(value)) all_forms.push_back(f);
            for (auto& f : reference_forms(value)) checked_forms.push_back(f);
        }
        checked_forms.insert(checked_forms.end(), all_forms.begin(), all_forms.end());
        // What a decoded view of a text is searched for: every form, and the
        // value in the normal forms.
        view_forms = all_forms;
        for (const auto& [name, value] : table)
            for (auto form : {unicode::NormalForm::nfc, unicode::NormalForm::nfkc})
                view_forms.push_back(unicode::normalize(value, form));
        size_t reach = 0;
        for (const auto& f : view_forms) reach = std::max(reach, f.size());
        const SpellingTrie spelling(view_forms);

        for (int t = 0; t < 8; ++t) {
            std::string text;
            for (size_t parts = pick(6); parts > 0; --parts) {
                text += piece(6);
                if (pick(2)) text += pick(2) ? all_forms[pick(all_forms.size())] : checked_forms[pick(checked_forms.size())];
            }
            const std::string masked = redact_text(secrets, text);
            // Every byte of the text that some occurrence of a form covers,
            // in the text or in a decoded view of it (the bytes it came
            // from).
            std::vector<bool> covered(text.size(), false);
            for (const auto& f : all_forms)
                for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + 1))
                    std::fill(covered.begin() + static_cast<long>(at), covered.begin() + static_cast<long>(at + f.size()), true);
            ViewSearch search{reach, &spelling, {}};
            // Where a form holds a space, the text itself is read with its
            // white space collapsed too.
            search.spaces = std::any_of(view_forms.begin(), view_forms.end(),
                                        [](const std::string& f) { return f.find(' ') != std::string::npos; });
            for_each_decoded_view(text, search, [&](const DecodedView& view) {
                for (const auto& f : view_forms)
                    for (size_t at = view.text.find(f); at != std::string::npos; at = view.text.find(f, at + 1))
                        std::fill(covered.begin() + view.from[at], covered.begin() + view.to[at + f.size() - 1], true);
            });
            const bool holds = std::find(covered.begin(), covered.end(), true) != covered.end();
            if (!holds) {
                EXPECT_EQ(masked, text) << "round " << round;
                ++unchanged_texts;
            } else {
                ++masked_texts;
            }
            // A mask beside a text can spell a value the text never held:
            // look between the masks.
            std::string between = masked;
            for (const auto& [name, value] : table) {
                const std::string mask = "<secret:" + name + ">";
                for (size_t at = between.find(mask); at != std::string::npos; at = between.find(mask, at + 1))
                    between.replace(at, mask.size(), "\x01");
            }
            for (const auto& f : checked_forms)
                ASSERT_EQ(between.find(f), std::string::npos)
                    << "round " << round << ": form \"" << f << "\" survives in \"" << masked << "\" from \"" << text
                    << "\"";
            // Overlapping occurrences: no byte of any is left. Every byte of
            // the text that some occurrence covers is gone, and no other.
            size_t covered_bytes = static_cast<size_t>(std::count(covered.begin(), covered.end(), true));
            std::string uncovered;
            for (size_t k = 0; k < text.size(); ++k)
                if (!covered[k]) uncovered += text[k];
            std::string unmasked;
            for (size_t at = 0; at < masked.size();) {
                bool mask = false;
                for (const auto& [name, value] : table) {
                    const std::string m = "<secret:" + name + ">";
                    if (masked.compare(at, m.size(), m) == 0) {
                        at += m.size();
                        mask = true;
                        break;
                    }
                }
                if (!mask) unmasked += masked[at++];
            }
            EXPECT_EQ(unmasked, uncovered) << "round " << round << ": \"" << text << "\" -> \"" << masked << "\"";
            if (covered_bytes > 0) ++overlap_checked;

            // Cut: masked whole and then cut anywhere, and cut (as a missed
            // place would) before masking: no form survives either way.
            const std::string long_text = std::string(1000 + pick(40), '.') + text + piece(4);
            std::string masked_then_cut = cut_text(redact_text(secrets, long_text));
            for (const auto& [name, value] : table) {
                const std::string mask = "<secret:" + name + ">";
                for (size_t at = masked_then_cut.find(mask); at != std::string::npos; at = masked_then_cut.find(mask, at + 1))
                    masked_then_cut.replace(at, mask.size(), "\x01");
                // A mask the cut ended.
                for (size_t n = mask.size() - 1; n > 0; --n)
                    if (masked_then_cut.ends_with(mask.substr(0, n) + "\u2026")) {
                        masked_then_cut.replace(masked_then_cut.size() - 3 - n, n, "\x01");
                        break;
                    }
            }
            for (const auto& f : all_forms)
                ASSERT_EQ(masked_then_cut.find(f), std::string::npos)
                    << "round " << round << ": \"" << f << "\" in " << masked_then_cut.substr(990);
            const std::string cut_then_masked = redact_text(secrets, cut_text(long_text));
            if (cut_text(long_text) == long_text) continue;
            ++cuts_checked;
            const std::string before_mark = cut_then_masked.substr(0, cut_then_masked.size() - 3);
            for (const auto& f : all_forms) {
                // At most three bytes of a form's start may stand before the mark.
                for (size_t n = 4; n <= f.size() && n <= before_mark.size(); ++n)
                    ASSERT_FALSE(before_mark.ends_with(std::string_view(f).substr(0, n)))
                        << "round " << round << ": the start of \"" << f << "\" in " << cut_then_masked;
            }
        }
    }
    EXPECT_GT(overlap_checked, 1000u);
    EXPECT_GT(cuts_checked, 1000u);
    EXPECT_GT(masked_texts, 1000u);
    EXPECT_GT(unchanged_texts, 100u);
}

}  // namespace
}  // namespace mendrel

namespace mendrel {
namespace {

// Percent- or quoted-printable-encoded bytes, in upper- or lower-case hex.
std::string escaped_bytes(std::string_view bytes, char lead, bool upper) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format(fmt::runtime(upper ? "{}{:02X}" : "{}{:02x}"), lead, b);
    return out;
}

// Each secret of the table in each charset its characters fit, in each
// stored form a page, a form, a server or a mail header gives it: no byte
// of the value is left.
TEST(Secrets, EachSecretIsMaskedInEachCharsetsStoredForms) {
    struct Value {
        const char* name;
        std::string value;
        std::vector<std::pair<std::string, std::string>> charsets;  // label, bytes
    };
    const std::vector<Value> table = {
        {"ascii", "Qz7xK9pW2mVb4tRn", {{"UTF-8", "Qz7xK9pW2mVb4tRn"}, {"iso-8859-1", "Qz7xK9pW2mVb4tRn"}}},
        {"latin",
         "Qz7xK9pW2\xC3\xA9mVb4tRn",
         {{"UTF-8", "Qz7xK9pW2\xC3\xA9mVb4tRn"},
          {"ISO-8859-1", "Qz7xK9pW2\xE9mVb4tRn"},
          {"windows-1252", "Qz7xK9pW2\xE9mVb4tRn"}}},
        {"euro",
         "Qz7xK9\xE2\x82\xACpW2mVb4tRn",
         {{"UTF-8", "Qz7xK9\xE2\x82\xACpW2mVb4tRn"},
          {"windows-1252", "Qz7xK9\x80pW2mVb4tRn"},
          {"iso-8859-1", "Qz7xK9\x80pW2mVb4tRn"}}},
        {"cjk", "Qz7x\xE6\x97\xA5\xE6\x9C\xACpW2mVb", {{"UTF-8", "Qz7x\xE6\x97\xA5\xE6\x9C\xACpW2mVb"}}},
        {"emoji", "Qz7x\xF0\x9F\x94\x91pW2mVb4", {{"UTF-8", "Qz7x\xF0\x9F\x94\x91pW2mVb4"}}},
    };
    for (const auto& v : table) {
        const Secrets s(Secrets::Table{{v.name, v.value}});
        const std::string mask = fmt::format("<secret:{}>", v.name);
        for (const auto& [label, bytes] : v.charsets) {
            std::vector<std::string> forms = {bytes, escaped_bytes(bytes, '%', true), escaped_bytes(bytes, '%', false),
                                              escaped_bytes(bytes, '=', true), escaped_bytes(bytes, '=', false)};
            for (const char* q : {"Q", "q"}) forms.push_back(fmt::format("=?{}?{}?{}?=", label, q, escaped_bytes(bytes, '=', true)));
            forms.push_back(fmt::format("=?{}?B?{}?=", label, encode_base64(bytes)));
            for (const auto& form : forms) {
                const std::string masked = redact_text(s, "[" + form + "]");
                EXPECT_NE(masked.find(mask), std::string::npos) << v.name << " " << label << ": " << form;
                EXPECT_EQ(masked.find("Qz7x"), std::string::npos) << v.name << " " << label << ": " << masked;
                EXPECT_EQ(masked.find("mVb"), std::string::npos) << v.name << " " << label << ": " << masked;
            }
        }
    }
    // A header read as Latin-1 shows windows-1252's 0x80 as U+0080.
    const Secrets euro(Secrets::Table{{"euro", "Qz7xK9\xE2\x82\xACpW2mVb4tRn"}});
    EXPECT_EQ(redact_text(euro, "v: Qz7xK9\xC2\x80pW2mVb4tRn"), "v: <secret:euro>");
    EXPECT_EQ(redact_text(euro, "v=Qz7xK9&#128;pW2mVb4tRn"), "v=<secret:euro>");
    // Another character at 0x80 is another value.
    EXPECT_EQ(redact_text(euro, "Qz7xK9%81pW2mVb4tRn"), "Qz7xK9%81pW2mVb4tRn");
}

// Printable ASCII but "~" is the same bytes in every charset a form or a
// server writes, so such a value has no bytes of another charset to mask;
// "~" is HZ's escape, written twice there, and ISO-2022-JP's JIS-Roman set,
// which a "¥" before the value leaves the encoder in, lacks "~" and "\".
TEST(Secrets, PrintableAsciiIsTheSameBytesInEveryCharset) {
    std::string printable;
    for (char c = 0x20; c <= 0x7D; ++c) printable += c;
    for (std::string_view encoding : charsets::web_encodings())
        EXPECT_EQ(charsets::encode_form(encoding, printable), printable) << encoding;
    const size_t backslash = printable.find('\\');
    EXPECT_EQ(secret_charset_bytes(printable),
              std::vector<std::string>{printable.substr(0, backslash) + "\x1B(B" + printable.substr(backslash)});
    EXPECT_TRUE(secret_charset_bytes(printable.substr(0, backslash) + printable.substr(backslash + 1)).empty());
    const std::vector<std::string> tilde = secret_charset_bytes("Qz7x~K9pW2mVb");
    EXPECT_NE(std::find(tilde.begin(), tilde.end(), "Qz7x~~K9pW2mVb"), tilde.end());
    EXPECT_EQ(redact_text(Secrets(Secrets::Table{{"t", "Qz7x~K9pW2mVb"}}), "[Qz7x~~K9pW2mVb]"), "[<secret:t>]");
}

// A window counts what an escape decodes to: escapes of any length are
// joined, and MIME words whatever the white space between them, with and
// without a longer secret in the run.
TEST(Secrets, LongEscapesAreJoinedWhateverTheOtherSecrets) {
    const std::string value = "Qz7xK9pW";
    auto each_char = [&](const char* pattern) {
        std::string out;
        for (unsigned char c : value) out += fmt::format(fmt::runtime(pattern), static_cast<unsigned>(c));
        return out;
    };
    const std::string zeros(40, '0');
    const std::vector<std::string> escapes = {
        each_char("&#x000000{:x};"),
        each_char(("&#x" + zeros + "{:x};").c_str()),
        each_char(("&#" + zeros + "{};").c_str()),
        each_char("\\u{{0000{:x}}}"),
        each_char(("\\u{{" + zeros + "{:x}}}").c_str()),
    };
    // Words keep their frame; what they spell is masked.
    const std::vector<std::string> words = {
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?K9pW?=",
        "=?UTF-8?Q?Qz7x?=" + std::string(300, ' ') + "=?UTF-8?Q?K9pW?=",
        "=?UTF-8?B?UXo3eA==?=\r\n " + std::string(50, '\t') + "=?utf-8?b?SzlwVw==?=",
    };
    for (bool longer : {false, true}) {
        Secrets::Table table{{"pw", value}};
        if (longer) table["long"] = std::string(200, 'L') + "-value";
        const Secrets s(table);
        const char* with = longer ? "with a longer secret: " : "alone: ";
        for (const auto& text : escapes) EXPECT_EQ(redact_text(s, "x " + text + " y"), "x <secret:pw> y") << with << text;
        for (const auto& text : words) {
            const std::string masked = redact_text(s, "x " + text + " y");
            EXPECT_NE(masked.find("<secret:pw>"), std::string::npos) << with << masked;
            for (const char* piece : {"Qz7x", "K9pW", "UXo3", "SzlwVw"})
                EXPECT_EQ(masked.find(piece), std::string::npos) << with << masked;
        }
    }
}

// Padding of any length counts as nothing: a value whose every character
// is an escape with 100,000 zeros, or whose words stand 100,000 blanks
// apart, is masked whole, its padding with it.
TEST(Secrets, PaddingLongerThanAPieceIsReadAsWhatItDecodesTo) {
    const std::string value = "Qz7xK9pW";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::string zeros(100000, '0');
    std::string refs, braces;
    for (unsigned char c : value) {
        refs += fmt::format("&#x{}{:x};", zeros, c);
        braces += fmt::format("\\u{{{}{:x}}}", zeros, c);
    }
    const std::string words = "=?UTF-8?Q?Qz7x?=" + std::string(100000, ' ') + "=?UTF-8?Q?K9pW?=";
    for (const auto& text : {refs, braces}) EXPECT_EQ(redact_text(s, "x " + text + " y"), "x <secret:pw> y");
    // Words keep their frame; what they spell is masked.
    EXPECT_EQ(redact_text(s, "x " + words + " y"), "x =?UTF-8?Q?<secret:pw>?= y");
    // Zeros alone are no character: the text stays as it is.
    const std::string nothing = "&#x" + zeros + ";Qz7xK9p";
    EXPECT_EQ(redact_text(s, nothing), nothing);
}

// A value in escapes of two kinds at once, amid kilobytes of other escapes
// of every kind (as a hostile page writes them): the views of that stretch
// still read both.
TEST(Secrets, AValueMixingEscapesIsFoundAmidOtherEscapes) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9\xE2\x82\xACpW2mVb4tRn"}, {"b", "k3y-7/value&more"}});
    std::string filler;
    const char* const units[] = {"%25", "%E9", "&#37;", "&#x0000004b;", "&eacute;", "\\u0025", "\\x4b",
                                 "\\e9 ", "=3D", "=E9", "=?ISO-8859-1?Q?=E9?= ", "x", "7 "};
    std::mt19937 rng(92);
    while (filler.size() < 3000) filler += units[rng() % std::size(units)];
    const std::string value = "&#81;z7x\\u004b9\xE2\x82\xACpW2mVb4tRn";
    const std::string masked = redact_text(s, filler + " " + value + " " + filler);
    EXPECT_NE(masked.find(" <secret:pw> "), std::string::npos);
}

// Raw bytes from outside masked as every charset a secret takes there, the
// masks in the bytes' own charset.
TEST(Secrets, RawBytesAreMaskedInTheirOwnCharset) {
    const Secrets s(Secrets::Table{{"latin", "Qz7xK9pW2\xC3\xA9mVb4tRn"}, {"euro", "Qz7xK9\xE2\x82\xACpW2mVb4tRn"}});
    // Single bytes: windows-1252 and Latin-1 bytes, UTF-8 beside them.
    EXPECT_EQ(redact_bytes(s, "a Qz7xK9pW2\xE9mVb4tRn b Qz7xK9\x80pW2mVb4tRn \xFF"),
              "a <secret:latin> b <secret:euro> \xFF");
    EXPECT_EQ(redact_bytes(s, "Qz7xK9\xE2\x82\xACpW2mVb4tRn"), "<secret:euro>");
    // UTF-16 of either order, escapes in it too; bytes it cannot read kept.
    for (auto charset : {ByteCharset::utf16le, ByteCharset::utf16be}) {
        const bool be = charset == ByteCharset::utf16be;
        auto wide = [&](std::string_view text) {
            std::string out = utf16::encode_le(text);
            if (be)
                for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
            return out;
        };
        const std::string lone = be ? std::string("\xD8\x01", 2) : std::string("\x01\xD8", 2);
        const std::string body = wide("x Qz7xK9pW2\xC3\xA9mVb4tRn y Qz7xK9%E2%82%ACpW2mVb4tRn ") + lone + "\x7F";
        EXPECT_EQ(redact_bytes(s, body, charset), wide("x <secret:latin> y <secret:euro> ") + lone + "\x7F");
        EXPECT_EQ(redact_bytes(Secrets{}, body, charset), body);
    }
}

}  // namespace
}  // namespace mendrel

namespace mendrel {
namespace {

// The pass before the decoded views follows escapes inside escapes, in any
// mix: each spelling of a value is a stretch the views then read, and the
// views read nothing where no reading spells one.
TEST(SpelledStretches, EscapesInsideEscapesAreFollowedAndTheRestIsLeftAlone) {
    const std::string value = "Qz7xK9pW";
    const Secrets s(Secrets::Table{{"pw", value}});
    const SpellingTrie trie(std::vector<std::string>(secret_text_forms(value)));
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"percent three times", "%252551z7xK9pW"},
        {"every byte of an escape escaped", "=25=35=31z7xK9pW"},
        {"HTML inside HTML", "&amp;#81;z7xK9pW"},
        {"a reference percent-encoded", "%26%2381%3Bz7xK9pW"},
        {"a JavaScript escape in JSON", "\\\\u0051z7xK9pW"},
        {"zero-padded, inside percent", "%26%23x00000051%3Bz7xK9pW"},
        {"a MIME word percent-encoded", "%3D%3FUTF-8%3FQ%3FQz7xK9pW%3F%3D"},
        // Its "?" escaped after a plain "=", its value's bytes too.
        {"a MIME word with its marks escaped", "=%3FUTF-8%3FQ%3F=51z7xK9pW%3F="},
        {"a MIME word with its marks escaped every way", "=&#63;utf-8=3Fq\\x3f=51z7xK9pW?="},
    };
    for (const auto& c : cases) {
        const std::string text = "[" + c.text + "]";
        const auto stretches = stretches_that_may_spell(text, trie);
        ASSERT_FALSE(stretches.empty()) << c.name;
        EXPECT_LE(stretches.front().begin, 2u) << c.name;
        EXPECT_GE(stretches.back().end, text.size() - 1) << c.name;
        const std::string masked = redact_text(s, text);
        EXPECT_NE(masked.find("<secret:pw>"), std::string::npos) << c.name << ": " << masked;
        EXPECT_EQ(masked.find("z7xK9pW"), std::string::npos) << c.name << ": " << masked;
    }
    // A text dense in escapes that spell nothing of the value: no stretch,
    // and no decoded view is read.
    std::string filler;
    const char* const units[] = {"%25", "%E9", "&#37;", "&#x0000004b;", "&eacute;", "&amp;", "\\u0025", "\\x4b",
                                 "\\e9 ", "\\42", "=3D", "=E9", "=?ISO-8859-1?Q?=E9?= ", "x", "7 "};
    std::mt19937 rng(95);
    while (filler.size() < 64 * 1024) filler += units[rng() % std::size(units)];
    EXPECT_TRUE(stretches_that_may_spell(filler, trie).empty());
    const ViewSearch search{value.size(), &trie, {}};
    size_t views = 0;
    for_each_decoded_view(filler, search, [&](const DecodedView&) { ++views; });
    EXPECT_EQ(views, 0u);
    // The same filler around a value escaped twice: one stretch, about it.
    const std::string hidden = filler + "%2551z7xK9pW" + filler;
    const auto found = stretches_that_may_spell(hidden, trie);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(found[0].begin, filler.size());
    EXPECT_GE(found[0].end, filler.size() + 12);
    EXPECT_LT(found[0].end - found[0].begin, 4096u);
    EXPECT_EQ(redact_text(s, hidden), filler + "<secret:pw>" + filler);
}

// Each named text, in brackets, masked whole as the one secret of `s`.
struct NamedText {
    const char* name;
    std::string text;
};
void expect_each_masked(const Secrets& s, const std::vector<NamedText>& cases) {
    for (const auto& c : cases) {
        const std::string text = "[" + c.text + "]";
        EXPECT_EQ(redact_text(s, text), "[<secret:pw>]") << c.name << ": " << text;
    }
}

// An escape whose first digit stands as it is and whose next digit, or
// the ";" or white space that closes it, only the deepest reading makes
// (an escape escaped once more): the character it makes there is read,
// after the lead as it stands and after a lead an escape makes.
TEST(SpelledStretches, ADigitOrCloseOnlyTheDeepestReadingMakesIsRead) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW"}});
    expect_each_masked(s, {
        {"after % as it stands", "%5%2531z7xK9pW"},
        {"after = as it stands", "=5%2531z7xK9pW"},
        {"after % an escape makes", "%255%2531z7xK9pW"},
        {"after = an escape makes", "%3D5%2531z7xK9pW"},
        {"the digit a reference makes", "%5&#37;31z7xK9pW"},
        {"inside the value", "Qz7x%4%25629pW"},
        {"a decimal reference", "&#8%2531;z7xK9pW"},
        {"a decimal reference's ;", "&#81%253Bz7xK9pW"},
        {"a CSS escape", "\\5%2531 z7xK9pW"},
        {"a CSS escape's white space", "\\51%2520z7xK9pW"},
        {"an octal escape", "\\12%2531z7xK9pW"},
        {"a JavaScript hex escape", "\\x5%2531z7xK9pW"},
    });
}

// The digits of a script's or a style sheet's escape that stand right
// after its backslash end at a backslash, at every depth: a decoder that
// reads the escape the backslash starts reads this one in the same layer.
// Another family's escape there makes a digit of it.
TEST(SpelledStretches, ABackslashEndsTheDigitsAfterABackslashAsItStands) {
    const std::string value = "\xD0\xABz7xK9pW";  // U+042B first
    const Secrets s(Secrets::Table{{"pw", value}});
    const SpellingTrie trie(std::vector<std::string>(secret_text_forms(value)));
    for (const std::string text : {"\\42\\42z7xK9pW", "\\42\\x42z7xK9pW"}) {
        EXPECT_TRUE(stretches_that_may_spell("[" + text + "]", trie).empty()) << text;
        EXPECT_EQ(redact_text(s, "[" + text + "]"), "[" + text + "]");
    }
    expect_each_masked(s, {
        {"a percent escape makes the digit", "\\42%42z7xK9pW"},
        {"a reference makes it", "\\42&#66;z7xK9pW"},
        {"quoted-printable makes it", "\\42=42z7xK9pW"},
        {"the backslash an escape makes", "%5C42\\42z7xK9pW"},
        {"the escape whole", "\\42B z7xK9pW"},
    });
}

// A space a form writes as "+", with that sign escaped twice over, beside
// a space as it stands: read three decoders deep, the value is found where
// the two readings above it make the sign and only the sign read as a
// space spells the value.
TEST(SpelledStretches, ASpaceSignEscapedTwiceOverIsReadAsTheSpace) {
    const std::string value = "Qz7x K9 pW2mVb";
    const Secrets s(Secrets::Table{{"pw", value}});
    expect_each_masked(s, {
        {"percent-encoded twice", "Qz7x%252BK9 pW2mVb"},
        {"percent-encoded twice, lower case", "Qz7x K9%252bpW2mVb"},
        {"a reference, percent-encoded", "Qz7x%26%2343%3BK9 pW2mVb"},
        {"quoted-printable, percent-encoded", "Qz7x K9%3D2BpW2mVb"},
    });
}

// A masking told to stop in the middle of a text leaves the thread's next
// masking as it would be on its own.
TEST(SpelledStretches, AScanToldToStopLeavesTheNextOneWhole) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW"}});
    std::string hostile;
    while (hostile.size() < 512 * 1024) hostile += "Qz7x%25%4B&amp;=3D\\x4b ";
    size_t asked = 0;
    EXPECT_FALSE(redact_text_until(s, hostile, [&] { return ++asked > 3; }).has_value());
    for (const char* text : {"[%2551z7xK9pW]", "[=25=35=31z7xK9pW]", "a Qz7x%4B9pW b"})
        EXPECT_EQ(redact_text(s, text).find("z7x"), std::string::npos) << text;
    EXPECT_EQ(redact_text(s, "[%2551z7xK9pW]"), "[<secret:pw>]");
}

}  // namespace
}  // namespace mendrel

namespace mendrel {
namespace {

// Where nothing is under way the pass steps over escapes whose readings
// start no value: a value that starts right after them, in any spelling of
// its first character, is still found, whatever escapes stand before it.
TEST(SpelledStretches, AValueEscapedThreeTimesOverInAnyMixIsMasked) {
    // Every character escaped, then the escapes escaped, twice over: each
    // layer percent, HTML decimal with or without ";", HTML hex, JavaScript,
    // quoted-printable or CSS.
    auto escaped = [](const std::string& text, char kind) {
        std::string out;
        for (unsigned char c : text) {
            switch (kind) {
                case 'p': out += fmt::format("%{:02X}", c); break;
                case 'd': out += fmt::format("&#{};", c); break;
                case 'n': out += fmt::format("&#{}", c); break;
                case 'x': out += fmt::format("&#x{:x};", c); break;
                case 'u': out += fmt::format("\\u{:04x}", c); break;
                case 'q': out += fmt::format("={:02X}", c); break;
                default: out += fmt::format("\\{:x} ", c); break;
            }
        }
        return out;
    };
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::string kinds = "pdnxuqc";
    for (char a : kinds)
        for (char b : kinds)
            for (char c : kinds) {
                const std::string text = "[" + escaped(escaped(escaped(value, a), b), c) + "]";
                EXPECT_EQ(redact_text(s, text), "[<secret:pw>]") << a << b << c << ": " << text;
            }
}

TEST(SpelledStretches, AValueSpelledThroughManyReadingsAtOnePlaceIsMasked) {
    // Values written by a hostile page in layers of escapes mixed
    // character by character, where one place has many readings: HTML
    // references without ";" under percent-encoding (a number ends where
    // an escape after it may also make a digit), and percent-encoding
    // under two layers of HTML references.
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    const std::string texts[] = {
        "%26#%38%31%26#1%32%32%26%23%35%35%78%26%23%375&#57pW&#5%30%26%23%31%30%39V%62&%2352%26%231%31%36%52%6E",
        "&#37;&#0053;&#49;&#0038;&#0037;&#0050;&#51;&#37;31%&#0051;2%&#0051;&#0050;&#0037;3&#0066;&#38;%&#50;&#0051;%&#0051;&#0053;5&#37;&#50;&#54;%&#50;3&#37;&#0051;&#49;%&#0051;"
        "20%&#0052;B&#38;%&#0050;&#0051;&#37;&#0051;&#53;7&#37;70&#0037;&#50;&#0054;&#0035;&#37;&#0051;&#0056;&#0055;&#37;2&#0054;&#35;&#48;0&#0053;&#48;&#0059;&#00109;&#37;&#0050"
        ";&#0054;&#37;23&#0056;&#0037;&#51;&#0054;&#0037;3B&#38;%&#0050;&#0051;&#57;%3&#56;&#59;&#37;&#51;&#0052;&#37;&#0055;&#0052;&#0037;5&#0050;&&#35;%&#51;&#49;&#37;&#0051;&#49;&#0048;",
    };
    for (const auto& text : texts) EXPECT_EQ(redact_text(s, "[" + text + "]"), "[<secret:pw>]") << text;
}

// How many masks a masked text holds.
size_t masks(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("<secret:"); at != std::string::npos; at = text.find("<secret:", at + 1)) ++n;
    return n;
}

// `text` masked as the decoders read it whole, and as the pass hands it to
// them.
struct WholeAndPassed {
    std::string whole, passed;
};
WholeAndPassed masked_whole_and_passed(const Secrets& s, const std::string& text) {
    return {redact_text_whole_for_testing(s, text), redact_text(s, text)};
}

TEST(SpelledStretches, ThePassHandsTheDecodersEveryValueTheyFindInTheWholeText) {
    // A value escaped in one to three layers, each layer escaping some of
    // the characters before it in one way, soft line breaks put in here
    // and there, amid the escapes a hostile page writes: masked through
    // the pass as when the decoders read the whole text.
    std::mt19937 rng(92);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto layer = [&](const std::string& text, size_t kind) {
        std::string out;
        for (unsigned char c : text) {
            if (pick(3) == 0) {
                out += static_cast<char>(c);
                continue;
            }
            switch (kind) {
                case 0: out += fmt::format(fmt::runtime(pick(2) ? "%{:02X}" : "%{:02x}"), c); break;
                case 1: out += fmt::format("&#{}{};", pick(2) ? "00" : "", c); break;
                case 2: out += fmt::format("&#x{:x};", c); break;
                case 3: out += fmt::format("\\u{:04x}", c); break;
                case 4: out += fmt::format("\\x{:02x}", c); break;
                case 5: out += fmt::format("\\{:x} ", c); break;
                case 6: out += fmt::format("={:02X}", c); break;
                case 7: out += fmt::format("\\u{{{:x}}}", c); break;
                default: out += fmt::format("&#{}", c); break;  // no ";"
            }
        }
        return out;
    };
    // Some characters as their compatibility forms (fullwidth), which
    // only the decomposed readings take for the value.
    auto compatible = [&](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (c > 0x20 && c < 0x7F && pick(3) == 0) utf8::append(out, static_cast<char32_t>(0xFF00 + c - 0x20));
            else out += static_cast<char>(c);
        }
        return out;
    };
    auto breaks = [&](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (pick(6) == 0) out += pick(2) ? "=\r\n" : "=\n";
        }
        return out;
    };
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    const char* const junk[] = {"%25", "%E9", "&#37;", "&amp;", "\\42", "=3D", "=\r\n",
                                "x", "7", " ", "\\u0025", "&#x0000004b;", "=E9", "%4B",
                                "\\000041 ", "%5Cx41 ", "=255Cx41 ", "%u005cu0041 ", "&#92;x41 ", "%26%2365; ", "+=2B%2B "};
    size_t found = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string escaped = pick(4) == 0 ? compatible(value) : value;
        for (size_t layers = 1 + pick(3); layers > 0; --layers) {
            escaped = layer(escaped, pick(9));
            if (pick(4) == 0) escaped = breaks(escaped);
        }
        std::string text;
        for (size_t j = pick(4) + (pick(4) == 0 ? 40 : 0); j > 0; --j) text += junk[pick(std::size(junk))];
        text += escaped;
        for (size_t j = pick(4); j > 0; --j) text += junk[pick(std::size(junk))];
        const auto [whole, passed] = masked_whole_and_passed(s, text);
        EXPECT_GE(masks(passed), masks(whole)) << text << " -> " << passed << " (whole: " << whole << ")";
        found += masks(whole) > 0;
    }
    // Most of them are values the decoders read.
    EXPECT_GT(found, 1000u);
}

// A MIME word whose head escapes write is read by the decoders once the
// escapes are read, beside words that stand as they are: the one before it
// read first, so that the head's charset runs through what it makes, or
// its marks standing where the head's close may begin; the pass hands
// every such value to the decoders, as reading the whole text finds it.
TEST(SpelledStretches, AWordWhoseHeadEscapesWriteBesideWordsAsTheyStandIsFound) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::string word = "=?UTF-8?Q?=E9?=";
    const std::vector<std::string> texts = {
        "=%3FUTF-8%3FQ%3F" + value + "%3F=",
        "x=%3FUTF-8?Q?" + value + "?= y",
        "=%3Fa" + word + "b?Q?" + value + "?=",
        "=%3Fa" + word + "?Q?" + value + "?=",
        "=%3F" + word + "?Q?" + value + "?=",
        "=%3FQ" + word + value + "?=",
        "=%3Fa?Q?" + word + value + "?=",
        "=?a=%3Fb?Q?" + value + "?=",
        "=?UTF-8?Q?=%3Fb?Q?" + value + "?=",
        "=%3F=?Q?Q?x?=?Q?" + value + "?=",
        "=%3F=?Q?Q?" + value + "?=",
        "=%253FUTF-8=%253FQ=%253F" + value + "=%253F=",
        "=%3Fa=\r\n?=\r\nQ=\r\n?" + value + "?=",
        "=%3Fa? Q ?" + value + "?=",
        "&#61;%3FISO-8859-1%3FQ%3F" + value + "?=",
        "=%3F" + word + " " + word + "a?B?" + "UXo3eEs5cFcybVZiNHRSbg==" + "?=",
    };
    for (const std::string& text : texts) {
        for (const std::string& around : {std::string(), std::string("%25=3D&#37;=3F%3F=25 ")}) {
            const std::string padded = around + text + around;
            const auto [whole, passed] = masked_whole_and_passed(s, padded);
            EXPECT_GE(masks(passed), masks(whole)) << padded << " -> " << passed << " (whole: " << whole << ")";
            EXPECT_EQ(passed.find(value), std::string::npos) << padded << " -> " << passed;
        }
    }
}

// White space inside a head whose marks escapes write makes it no head:
// no decoder reads it as nothing there (reading the whole text finds no
// word either), so the pass hands no stretch for it; a soft line break or
// a line continuation there reads as nothing, and the word is read.
TEST(SpelledStretches, WhiteSpaceInsideAnEscapedHeadMakesNoHead) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    const SpellingTrie trie(std::vector<std::string>(secret_text_forms(value)));
    const std::string b64 = "UXo3eEs5cFcybVZiNHRSbg==";
    for (const std::string head : {"=%3FUTF-8%3F B%3F", "=%3FUTF-8%3FB %3F", "=%3FUTF-8%3F\nB%3F", "=%3FUTF-8%3F\tB\t%3F"}) {
        const std::string text = "[" + head + b64 + "%3F=]";
        EXPECT_TRUE(stretches_that_may_spell(text, trie).empty()) << text;
        const auto [whole, passed] = masked_whole_and_passed(s, text);
        EXPECT_EQ(whole, text);
        EXPECT_EQ(passed, text);
    }
    for (const std::string head : {"=%3FUTF-8%3F=\r\nB%3F", "=%3FUTF-8%3F\\\nB=\n%3F", "=%3FUTF-8%3FB%3F"}) {
        const std::string masked = redact_text(s, "[" + head + b64 + "%3F=]");
        EXPECT_EQ(masked, "[" + head + "<secret:pw>==%3F=]") << head;
    }
}

// Escaped heads one after another, each of whose looks for a close may
// reach the same close ahead: the first look finds it and the places after
// it up to the close take it; a place past that close looks again, and a
// "?" whose bytes after it stand as they are closes a head or none as
// those bytes tell. Each value is found as reading the whole text finds it.
TEST(SpelledStretches, HeadsThatShareOneCloseAheadAreEachFound) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const std::string b64 = "UXo3eEs5cFcybVZiNHRSbg==";  // the value in base64: only a decoder reads it
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::vector<std::string> texts = {
        "=%3Fa =%3Fb =%3Fc?B?" + b64 + "?=",
        "=%3Fa?B?x?= =%3Fb?B?" + b64 + "?=",
        "=%3Fa?Q?x?= =%3Fb?b?" + b64 + "?= =%3Fc?B?" + b64 + "?=",
        "=%3Fa?x?y =%3Fb?B" + std::string(40, 'z') + "?B?" + b64 + "?=",
        "=%3Fa?Bz?Q? =%3Fb?b?" + b64 + "?=",
        "=%3Fa?B%3F" + b64 + "?= =%3Fb? B ?" + b64 + "?=",
        "=%3Fa?B?=%3Fb?B?" + b64 + "?=",
        "=%3Fa?B?" + std::string(500, 'y') + "=%3Fb?B?" + b64 + "?=",
        // The first look reaches the second word's close, too far on for
        // what it hands to the decoders to hold that word.
        "=%3Fa" + std::string(250, 'y') + "=%3Fb?B?" + b64 + "?=",
        "=%3Fa" + std::string(250, '+') + "=%3Fb?b?" + b64 + "?=",
        "=%3Fa?x" + std::string(300, 'y') + "=%3Fb?Q?x?= =%3Fc?B?" + b64 + "?=",
    };
    for (const std::string& text : texts) {
        for (const std::string& around : {std::string(), std::string("=%3F%25=3D&#37;=3F?Q ")}) {
            const std::string padded = around + text + around;
            const auto [whole, passed] = masked_whole_and_passed(s, padded);
            EXPECT_GE(masks(passed), masks(whole)) << padded << " -> " << passed << " (whole: " << whole << ")";
            EXPECT_EQ(passed.find(value), std::string::npos) << padded << " -> " << passed;
        }
    }
}

// A MIME word whose marks ("?", the encoding's letter, "?") or close
// escapes write, in every way the look for a head's marks knows them
// (hex, decimal and octal numbers, a named reference, and "=" escapes
// whose first digit an escape writes beside the bytes of the mark's
// number, or after a soft break), one of them or all,
// after an "=?" as it stands or escaped too: the pass hands the word to
// the decoders as reading the whole text finds it, in the text and at its
// very end.
TEST(SpelledStretches, AWordWhoseMarksAreWrittenInEveryBaseIsFound) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}, {"spaced", "Hq4 mZ8tLw3Xs"}});
    const std::vector<std::string> questions = {"?",     "%3F", "&#63;", "&#x3F;", "\\77",      "\\x3F",
                                                "&quest;", "=3F", "=%33F", "==33F", "==\r\n3F", "=\\x33F"};
    struct Word {
        std::vector<std::string> encodings;  // ways to write its encoding's letter
        std::string text;                    // what the value is in that encoding
    };
    const std::vector<Word> words = {
        {{"B", "b", "%42", "%62", "&#66;", "&#98;", "&#x42;", "\\x62", "\\102", "\\142", "=42", "=%342", "==362"},
         "UXo3eEs5cFcybVZiNHRSbg=="},
        {{"Q", "q", "%51", "&#81;", "&#113;", "&#x71;", "\\121", "\\161", "=51", "==351", "=%371", "==\r\n51"},
         "Hq4_mZ8tLw3Xs"},
    };
    size_t found = 0, texts = 0;
    auto check = [&](const std::string& text) {
        for (const std::string& around : {std::string(), std::string("%25=3D&#37;7 ")}) {
            const std::string padded = around + text;  // the word last, then after the padding too
            for (const std::string& t : {padded, padded + around}) {
                const auto [whole, passed] = masked_whole_and_passed(s, t);
                EXPECT_GE(masks(passed), masks(whole)) << t << " -> " << passed << " (whole: " << whole << ")";
                found += masks(whole) > 0;
                ++texts;
            }
        }
    };
    for (const Word& word : words) {
        // One mark escaped, the "=?" before it as it is or not, and the
        // close.
        for (const std::string& q : questions) {
            check("=" + q + "utf-8?" + word.encodings[0] + "?" + word.text + "?=");
            check("=?utf-8" + q + word.encodings[0] + "?" + word.text + "?=");
            check("=?utf-8?" + word.encodings[0] + q + word.text + "?=");
            check("=?utf-8?" + word.encodings[0] + "?" + word.text + q + "=");
        }
        for (const std::string& e : word.encodings) {
            check("=?utf-8?" + e + "?" + word.text + "?=");
            // No mark left as it is: each "?" in one base, the letter in
            // the same or another.
            for (const std::string& q : questions)
                if (q != "?") check("&#61;" + q + "utf-8" + q + e + q + word.text + q + "&#61;");
        }
    }
    // Most of them are words the decoders read.
    EXPECT_GT(found, texts / 2);
}

TEST(SpelledStretches, AValueRightAfterEscapesThatSpellNothingIsFound) {
    const char* const before[] = {
        "%25", "%E9", "%e9", "%4B", "%u00e9", "%C3%A9", "&#37;", "&#x0000004b;", "&#233;", "&eacute;", "&amp;",
        "\\u0025", "\\u{0000e9}", "\\x4b", "\\42", "\\e9 ", "=3D", "=E9", "=C3=A9", "=\r\n", "=?ISO-8859-1?Q?=E9?= ",
        "=?UTF-8?B?w6k=?= ", "\xC3\xA9", "\xC3\xB6", "\xE9", "x", "7", " ", "\t", "+", "_"};
    struct Value {
        std::string first, rest;
        std::vector<std::string> firsts;  // ways to write its first character
        // Whether the rest is also tried escaped: where the first character
        // is written at most two escapes deep, as the decoders then read it.
        bool rest_escaped = true;
    };
    const std::vector<Value> values = {
        {"Q", "z7xK9pW",
         {"Q", "%51", "&#81;", "&#x0051;", "\\x51", "\\u0051", "\\u{51}", "=51", "\\121", "%2551", "&amp;#81;",
          "%26%2381%3B", "=2551", "%25u0051", "=3D51", "%3D51", "%25%25351", "&#37;&#37;351",
          // a digit, or what closes a number, escaped where digits meet it
          "\\5%31", "\\51%20", "&#8%31;", "&#81%3B", "\\u{51%7D", "=5%31", "%5%31",
          // or escaped again where digits meet it
          "\\5%2531", "&#8%2531;", "\\5&#37;31",
          // a soft line break or a line continuation inside an escape
          "%5=\r\n1", "%5=\n1", "%25=\r\n51", "%=\r\n51", "=5=\r\n1", "&#8=\r\n1;", "\\x5=\r\n1", "%5\\\n1",
          "%5=\r\n=\r\n=\r\n1"},
         false},
        {"\xC3\xA9", "Qz7xK9p",
         {"\xC3\xA9", "\xE9", "%E9", "%C3%A9", "&#233;", "&eacute;", "\\u00e9", "=E9", "%25E9", "=C3=A9"}},
        {"%", "Qz7xK9p", {"%", "%25", "&#37;", "\\u0025", "=25"}},
        // a first character past ASCII whose first byte others share (the
        // "\xC3" of the characters around it)
        {"\xC3\x9C", "ber-gr", {"\xC3\x9C", "\xDC", "%DC", "%C3%9C", "&#220;", "&Uuml;", "\\u00dc", "=C3=9C"}},
        // and one that no normal form decomposes
        {"\xE6\x97\xA5", "\xE6\x9C\xAC-Kx93", {"\xE6\x97\xA5", "%E6%97%A5", "&#26085;", "\\u65e5", "=E6=97=A5"}},
    };
    // The rest as it stands, and escaped but for its first character: then
    // only a reading through the first character as it is written, and on
    // along the bytes after it, finds the value.
    auto escaped = [](const std::string& text) {
        size_t first = 1;
        while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
        std::string out = text.substr(0, first);
        for (unsigned char c : text.substr(first)) out += fmt::format("&#{};", c);
        return out;
    };
    for (const auto& v : values) {
        const Secrets s(Secrets::Table{{"pw", v.first + v.rest}});
        for (const char* b : before)
            for (const auto& first : v.firsts)
                for (const std::string& rest : {v.rest, v.rest_escaped ? escaped(v.rest) : v.rest}) {
                    const std::string text = std::string("[") + b + b + first + rest + b + "]";
                    const std::string masked = redact_text(s, text);
                    EXPECT_NE(masked.find("<secret:pw>"), std::string::npos) << text << " -> " << masked;
                    EXPECT_EQ(masked.find(rest), std::string::npos) << text << " -> " << masked;
                }
    }
}

// A MIME word whose head's marks (or its charset) escapes write with any
// number of zeros: padding counts as nothing, so that no amount of it puts
// a mark out of the head's reach. Masked through the pass as when the
// decoders read the whole text.
TEST(SpelledStretches, AWordWhoseHeadIsPaddedIsReadHoweverLongThePadding) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const std::string b64 = "UXo3eEs5cFcybVZiNHRSbg==";
    const Secrets s(Secrets::Table{{"pw", value}});
    for (size_t z : {0, 40, 100, 300, 2000, 100000}) {
        const std::string zs(z, '0');
        const std::vector<std::string> words = {
            "=%3FUTF-8&#x" + zs + "3F;Q%3F" + value + "%3F=",
            "=%3FUTF-8&#x" + zs + "3F;B?" + b64 + "?=",
            "=%3FUTF-8?&#x" + zs + "42;?" + b64 + "?=",
            "=%3FUTF-8?B&#x" + zs + "3F;" + b64 + "?=",
            "=%3FUTF-8?B&#" + zs + "63;" + b64 + "?=",
            "=%3F&#x" + zs + "55;TF-8?B?" + b64 + "?=",
            "=%3FUTF-8?B\\u{" + zs + "3F}" + b64 + "?=",
        };
        for (const std::string& word : words) {
            const std::string text = "x " + word + " y";
            const auto [whole, passed] = masked_whole_and_passed(s, text);
            SCOPED_TRACE(std::to_string(z) + " zeros: " + word.substr(0, 16));
            ASSERT_GE(masks(whole), 1u) << whole.substr(0, 200);
            EXPECT_GE(masks(passed), masks(whole)) << passed.substr(0, 200);
            EXPECT_EQ(passed.find(b64), std::string::npos);
            EXPECT_EQ(passed.find(value), std::string::npos);
        }
    }
}

// A value each of whose characters is a reference or `\u{…}` that another
// escape writes, padded with any number of zeros: only a decoder one layer
// down reads it as one escape, and padding counts as nothing there too. A
// text searched for that holds zeros itself is still read beside a long
// run of them.
TEST(SpelledStretches, AnEscapeThatAnEscapeWritesIsReadHoweverLongItsPadding) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    using Spell = std::string (*)(unsigned char, const std::string&);
    const std::pair<const char*, Spell> spellings[] = {
        {"%26%23x", [](unsigned char c, const std::string& z) { return "%26%23x" + z + fmt::format("{:x}%3B", c); }},
        {"%26%23", [](unsigned char c, const std::string& z) { return "%26%23" + z + fmt::format("{}%3B", c); }},
        {"&amp;#x", [](unsigned char c, const std::string& z) { return "&amp;#x" + z + fmt::format("{:x};", c); }},
        {"&#38;#", [](unsigned char c, const std::string& z) { return "&#38;#" + z + fmt::format("{};", c); }},
        {"%5Cu%7B", [](unsigned char c, const std::string& z) { return "%5Cu%7B" + z + fmt::format("{:x}%7D", c); }},
        {"&#92;u{", [](unsigned char c, const std::string& z) { return "&#92;u{" + z + fmt::format("{:x}}}", c); }},
        {"=26#x", [](unsigned char c, const std::string& z) { return "=26#x" + z + fmt::format("{:x};", c); }},
        {"\\x26#x", [](unsigned char c, const std::string& z) { return "\\x26#x" + z + fmt::format("{:x};", c); }},
        {"\\26 #x", [](unsigned char c, const std::string& z) { return "\\26 #x" + z + fmt::format("{:x};", c); }},
        {"%2526%2523x", [](unsigned char c, const std::string& z) { return "%2526%2523x" + z + fmt::format("{:x}%253B", c); }},
    };
    for (size_t z : {0, 300, 5000, 100000}) {
        const std::string zs(z, '0');
        for (const auto& [name, spell] : spellings) {
            std::string text = "x ";
            for (unsigned char c : value) text += spell(c, zs);
            text += " y";
            const auto [whole, passed] = masked_whole_and_passed(s, text);
            SCOPED_TRACE(fmt::format("{} zeros: {}", z, name));
            EXPECT_EQ(whole, "x <secret:pw> y") << whole.substr(0, 200);
            EXPECT_EQ(passed, "x <secret:pw> y") << passed.substr(0, 200);
        }
    }
    // Zeros of the secret's own beside a run of them, and inside one.
    const std::string zeros(30, '0');
    const Secrets z(Secrets::Table{{"z", zeros + "K9pW"}, {"m", "Ab" + zeros + "Cd"}});
    const std::pair<std::string, std::string> cases[] = {
        {std::string(500, '0') + "%4B9pW", std::string(470, '0') + "<secret:z>"},
        {std::string(500, '0') + "&#x" + std::string(500, '0') + "4B;9pW", std::string(470, '0') + "<secret:z>"},
        {"&#65;b" + zeros + "Cd " + std::string(1000, '0'), "<secret:m> " + std::string(1000, '0')},
        {"&#65;b" + zeros + "0Cd " + std::string(1000, '0'), "&#65;b" + zeros + "0Cd " + std::string(1000, '0')},
    };
    for (const auto& [text, expected] : cases) {
        const auto [whole, passed] = masked_whole_and_passed(z, text);
        EXPECT_EQ(whole, expected) << text.substr(0, 80);
        EXPECT_EQ(passed, expected) << text.substr(0, 80);
    }
}

// Zeros an escape's padding holds, written by escapes of their own
// ("&#x" then "&#48;" many times, then "4b;"): each is a reading the pass
// follows, and past as many readings as it keeps the decoders read the
// stretch, as far on as the escape goes.
TEST(SpelledStretches, ZerosThatEscapesWriteInAnEscapeAreReadHoweverMany) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    const Secrets s(Secrets::Table{{"pw", value}});
    const std::pair<const char*, const char*> forms[] = {
        {"&#x", "&#48;"}, {"&#x", "%30"}, {"\\u{", "&#48;"}, {"&#", "&#x30;"}, {"&#x", "\\x30"}};
    for (size_t count : {40, 64, 1000, 10000}) {
        for (const auto& [open, zero] : forms) {
            std::string zeros;
            for (size_t i = 0; i < count; ++i) zeros += zero;
            const std::string k = std::string(open) == "&#" ? "75;" : std::string(open) == "\\u{" ? "4b}" : "4b;";
            const std::string text = "x Qz7x" + std::string(open) + zeros + k + "9pW2mVb4tRn y";
            const auto [whole, passed] = masked_whole_and_passed(s, text);
            SCOPED_TRACE(fmt::format("{} {}{}", count, open, zero));
            EXPECT_EQ(whole, "x <secret:pw> y");
            EXPECT_EQ(passed, "x <secret:pw> y");
        }
    }
}

// A value split over MIME words, where the words' texts hold escapes of
// other families, or a base64 word's bytes do: the words join as a
// decoder joins them, and what they hold is read through.
TEST(SpelledStretches, AValueSplitOverMimeWordsIsReadThroughTheEscapesTheyHold) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    const std::string words[] = {
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?&#x4B;9pW2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?%4B9pW2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?\\u004B9pW2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?=26#x4B;9pW2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?K9pW&#x32;mVb4tRn?=",
        "=?UTF-8?Q?Qz7xK9pW2?= =?UTF-8?Q?&#x6D;Vb4tRn?=",
        "=?UTF-8?Q?&#x51;z7xK9pW?= =?UTF-8?Q?2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x&#x4B;9pW?= =?UTF-8?Q?2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?Q?K9pW?= =?UTF-8?Q?&#x32;mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?=\r\n =?UTF-8?Q?&#x4B;9pW2mVb4tRn?=",
        "=?UTF-8?B?UXo3eA==?= =?UTF-8?Q?&#x4B;9pW2mVb4tRn?=",
        "=?UTF-8?Q?Qz7x?= =?UTF-8?B?JiN4NEI7OXBXMm1WYjR0Um4=?=",
        "=?UTF-8?B?JiN4NTE7ejd4SzlwVzJtVmI0dFJu?=",
        "=?UTF-8?Q?Qz7?= =?UTF-8?B?eCU0QjlwVzJtVmI0dFJu?=",
    };
    for (const std::string& word : words) {
        const auto [whole, passed] = masked_whole_and_passed(s, "x " + word + " y");
        ASSERT_GE(masks(whole), 1u) << word << " -> " << whole;
        EXPECT_EQ(passed, whole) << word;
        EXPECT_EQ(passed.find("mVb4tRn"), std::string::npos) << word << " -> " << passed;
    }
}

// MIME words that escapes write, with white space of any length between
// them (as it stands or escaped too), and words with any number of empty
// words between them: one value, as a decoder joins them.
TEST(SpelledStretches, WordsAnyNumberOfBlanksOrEmptyWordsApartAreJoined) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    const std::string first = "%3D%3FUTF-8%3FQ%3FQz7xK9pW%3F%3D", second = "%3D%3FUTF-8%3FQ%3F2mVb4tRn%3F%3D";
    for (size_t n : {1, 3000, 20000}) {
        const std::string texts[] = {
            first + std::string(n, ' ') + second,
            first + test::times("%20", n) + second,
            first + test::times("\r\n ", n) + second,
            first + test::times("&#32;", std::min<size_t>(n, 3000)) + second,  // more stays out (what_stays_out_test)
            "=?UTF-8?Q?Qz7xK9pW?=" + std::string(n, ' ') + second,
            first + std::string(n, ' ') + "=?UTF-8?Q?2mVb4tRn?=",
            "=?UTF-8?Q?Qz7xK9pW?= " + test::times("=?UTF-8?Q?" "?= ", n) + "=?UTF-8?Q?2mVb4tRn?=",
            "=?UTF-8?Q?Qz7xK9pW?= " + test::times("=?UTF-8?B?" "?=\r\n ", n) + "=?UTF-8?Q?&#x32;mVb4tRn?=",
        };
        for (const std::string& text : texts) {
            SCOPED_TRACE(fmt::format("{} times: {}", n, text.substr(0, 60)));
            const auto [whole, passed] = masked_whole_and_passed(s, "x " + text + " y");
            EXPECT_EQ(masks(whole), 1u);
            EXPECT_EQ(masks(passed), 1u);
            EXPECT_EQ(passed.find("2mVb4tRn"), std::string::npos);
        }
    }
}

// Soft line breaks and line continuations in a row, each of which reads as
// nothing, inside a value: however many there are.
TEST(SpelledStretches, LineBreaksThatReadAsNothingAreReadPastHoweverMany) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    for (size_t n : {1, 100, 30000, 100000}) {
        const std::string texts[] = {
            "Qz7x=4B" + test::times("=\r\n", n) + "9pW2mVb4tRn",
            "Qz7x=4B" + test::times("=\n", n) + "9pW2mVb4tRn",
            "Qz7x\\x4B" + test::times("\\\n", n) + "9pW2mVb4tRn",
            "Qz7x\\x4B" + test::times("\\\r\n", n) + "9pW2mVb4tRn",
            "Qz7x=4B" + test::times("=\r\n", n) + test::times("=\n", n) + "9pW2mVb4tRn",
            "Qz7x%4" + test::times("=\r\n", n) + "B9pW2mVb4tRn",
        };
        for (const std::string& text : texts) {
            SCOPED_TRACE(fmt::format("{} times: {}", n, text.substr(0, 24)));
            const auto [whole, passed] = masked_whole_and_passed(s, "x " + text + " y");
            EXPECT_TRUE(whole == "x <secret:pw> y") << whole.substr(0, 40);
            EXPECT_TRUE(passed == "x <secret:pw> y") << passed.substr(0, 40);
        }
    }
}


// A MIME B word whose text is itself written with escapes (one character of
// its base64 percent-encoded, or as a JSON, HTML or JavaScript escape) is
// read by the decoders once those are read: the pass hands it on, as the
// whole-text reading finds it.
TEST(SpelledStretches, ABase64WordWrittenWithEscapesGoesToTheDecoders) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    const std::string b64 = "UXo3eEs5cFcybVZiNHRSbg==";  // the value's base64
    for (int family = 0; family < 6; ++family)
        for (size_t i = 0; i + 2 < b64.size(); ++i) {
            const auto c = static_cast<unsigned char>(b64[i]);
            const std::string escaped = family == 0   ? fmt::format("%{:02X}", c)
                                        : family == 1 ? fmt::format("\\u{:04X}", c)
                                        : family == 2 ? fmt::format("&#{};", c)
                                        : family == 3 ? fmt::format("&#x{:X};", c)
                                        : family == 4 ? fmt::format("%u{:04X}", c)
                                                      : fmt::format("\\x{:02x}", c);
            const std::string text = "x =?UTF-8?B?" + b64.substr(0, i) + escaped + b64.substr(i + 1) + "?= y";
            SCOPED_TRACE(text);
            // The mask stands where the value's base64 was read from.
            const auto [whole, passed] = masked_whole_and_passed(s, text);
            EXPECT_EQ(whole, "x =?UTF-8?B?<secret:pw>==?= y");
            EXPECT_EQ(passed, "x =?UTF-8?B?<secret:pw>==?= y");
        }
}


// An escape whose digits escapes write three layers deep, its zeros
// included, makes more readings at its place than the pass holds; those
// not held end far past it (at the escape's last digit): the decoders read
// on to there, as the whole-text reading finds the value.
TEST(SpelledStretches, ReadingsAPlaceCannotHoldAreReadAsFarAsTheyGo) {
    const Secrets s(Secrets::Table{{"pw", "Qz7xK9pW2mVb4tRn"}});
    auto each = [](const std::string& t, const char* format) {
        std::string out;
        for (unsigned char c : t) out += fmt::format(fmt::runtime(format), c);
        return out;
    };
    for (size_t zeros = 0; zeros <= 40; ++zeros) {
        const std::string z(zeros, '0');
        const std::string decimal = "&#" + z + "75;", hex = "&#x" + z + "4b;";
        for (const std::string& k : {each(each(decimal, "&#{};"), "&#{};"), each(each(hex, "&#x{:x};"), "&#x{:x};"),
                                     each(each(decimal, "%{:02X}"), "%{:02X}"), each(each(decimal, "&#{};"), "%{:02X}"),
                                     each(each(decimal, "%{:02X}"), "&#{};")}) {
            const std::string text = "Qz7x" + k + "9pW2mVb4tRn";
            SCOPED_TRACE(fmt::format("{} zeros: {}", zeros, text.substr(0, 40)));
            const auto [whole, passed] = masked_whole_and_passed(s, text);
            EXPECT_EQ(whole, "<secret:pw>");
            EXPECT_EQ(passed, "<secret:pw>");
        }
    }
}

}  // namespace
}  // namespace mendrel
