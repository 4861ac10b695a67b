#include <gtest/gtest.h>

#include "core/unicode_text.hpp"

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/float_text.hpp"
#include "core/quote.hpp"
#include "core/terminal_text.hpp"
#include "core/text.hpp"
#include "core/types.hpp"
#include "core/windows1252.hpp"

using namespace mendrel;

TEST(Error, ChainPrintsOutermostFirst) {
    Error e("no such file");
    e.context("reading agent.toml");
    auto outer = std::move(e).with_context("loading the configuration");
    EXPECT_EQ(outer.display(), "loading the configuration: reading agent.toml: no such file");
    EXPECT_EQ(outer.root(), "no such file");
    EXPECT_EQ(with_context("x", [] { return 1; }), 1);
    try {
        with_context("outer", []() -> int { throw std::runtime_error("inner"); });
    } catch (const Error& err) {
        EXPECT_EQ(err.display(), "outer: inner");
    }
}

TEST(Quote, ControlsEscapedForATerminal) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain é \xF0\x9F\x98\x80 \"q\" \\", "plain é \xF0\x9F\x98\x80 \"q\" \\"},  // only controls change
        {"tab\tand\nline feed", "tab\tand\nline feed"},
        {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},                           // a window title
        {"\x1b[1A\x1b[2Kfake: passed", "\\u{1b}[1A\\u{1b}[2Kfake: passed"},     // a rewritten line
        {std::string("n\0l", 3), "n\\0l"},
        {"cr\rback", "cr\\rback"},
        {"del\x7f", "del\\u{7f}"},
        {"csi\xC2\x9B" "2J nel\xC2\x85", "csi\\u{9b}2J nel\\u{85}"},            // C1 controls
        {"\xC2\xA0 nbsp", "\xC2\xA0 nbsp"},                                      // not a control
        // Invisible format characters that reorder or hide what is shown.
        {"file\u202Etxt.exe", "file\\u{202e}txt.exe"},
        {"zw\u200Bsp\u200F \u202A\u202D \u2060\u2064 \u2066\u2069 \uFEFFbom",
         "zw\\u{200b}sp\\u{200f} \\u{202a}\\u{202d} \\u{2060}\\u{2064} \\u{2066}\\u{2069} \\u{feff}bom"},
        // Every other format character, and the line and paragraph
        // separators: a bidi mark, the soft hyphen, a tag character, the
        // Mongolian vowel separator, U+2028 and U+2029.
        {"ar\u061Cb soft\u00ADhy tag\U000E0041 mvs\u180E ls\u2028ps\u2029",
         "ar\\u{61c}b soft\\u{ad}hy tag\\u{e0041} mvs\\u{180e} ls\\u{2028}ps\\u{2029}"},
        {"\u200A\u2065\u2070", "\u200A\u2065\u2070"},                            // beside them: Zs, Cn, No
        // What shapes words and joins emoji stays as it is: the zero-width
        // non-joiner of Persian and Indic text, the joiner of emoji
        // sequences, and variation selectors; the joiner's neighbours and
        // bidi controls beside them are still escaped.
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0645 \u0915\u094D\u200D\u0937 \U0001F468\u200D\U0001F469 \u2764\uFE0F \u845B\U000E0100",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645 \u0915\u094D\u200D\u0937 \U0001F468\u200D\U0001F469 \u2764\uFE0F \u845B\U000E0100"},
        {"\u200B\u200C\u200D\u200E\u2066", "\\u{200b}\u200C\u200D\\u{200e}\\u{2066}"},
        {"raw\x9b", "raw\xEF\xBF\xBD"},                                          // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.text), c.shown) << quote_text(c.text);
        EXPECT_EQ(escape_controls(c.shown), c.shown) << "escaping twice changes nothing";
    }
    EXPECT_EQ(escape_controls("a\nb\tc", false), "a\\nb\tc");
}

TEST(Quote, TextsAndCharacters) {
    EXPECT_EQ(quote_text("plain é"), "\"plain é\"");
    EXPECT_EQ(quote_text("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
    EXPECT_EQ(quote_text(std::string("n\0l", 3)), "\"n\\0l\"");
    EXPECT_EQ(quote_text("it's"), "\"it's\"");
    EXPECT_EQ(quote_text("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
    EXPECT_EQ(quote_text("e\xCC\x81"), "\"e\\u{301}\"");           // combining acute accent
    EXPECT_EQ(quote_text("\xE0\xA4\x83"), "\"\\u{903}\"");           // a spacing combining mark (Mc)
    EXPECT_EQ(quote_text("\xE2\x80\x8B"), "\"\\u{200b}\"");        // zero width space (Cf)
    EXPECT_EQ(quote_text("\xC2\xA0"), "\"\\u{a0}\"");              // no-break space (Zs)
    EXPECT_EQ(quote_text("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
    EXPECT_EQ(quote_char(U'\''), "'\\''");
    EXPECT_EQ(quote_char(U'"'), "'\"'");
    EXPECT_EQ(quote_char(U'x'), "'x'");
}

TEST(FloatText, ShortestForms) {
    struct Case {
        double v;
        const char* json;
        const char* plain;
    } cases[] = {
        {0.0, "0.0", "0.0"},           {1280.0, "1280.0", "1280.0"},       {12.34, "12.34", "12.34"},
        {0.00001234, "0.00001234", "0.00001234"}, {0.00001, "0.00001", "0.00001"},
        {1e-6, "1e-6", "0.000001"},    {1.5e-7, "1.5e-7", "0.00000015"},    {1e16, "1e16", "10000000000000000.0"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {18446744073709551616.0, "1.8446744073709552e19", "18446744073709552000.0"},
        {-2.5, "-2.5", "-2.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_json_text(c.v), c.json);
        EXPECT_EQ(float_plain_text(c.v), c.plain);
    }
}

namespace {

std::string duration_error(std::string_view text) {
    try {
        parse_duration(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "ok";
}

}  // namespace

TEST(Duration, ValidTexts) {
    struct Case {
        const char* text;
        uint64_t secs;
        uint32_t nanos;
    } cases[] = {
        {"0", 0, 0},         {" 0 ", 0, 0},        {"0s", 0, 0},          {"1h30m", 5400, 0},
        {"30m1h", 5400, 0},  {"1s1s", 2, 0},       {"1.5h", 5400, 0},     {"0.5ms", 0, 500000},
        {"0.4ns", 0, 0},     {"1.1s", 1, 100000000}, {"36500d", 3153600000ULL, 0}, {"5.s", 5, 0},
        {".5s", 0, 500000000}, {"3\xC2\xB5s", 0, 3000}, {"\xE2\x80\x83" "2us\t", 0, 2000},
    };
    for (const auto& c : cases) {
        Duration d = parse_duration(c.text);
        EXPECT_EQ(d.secs, c.secs) << c.text;
        EXPECT_EQ(d.nanos, c.nanos) << c.text;
    }
}

TEST(Duration, RefusedTexts) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "empty duration"},
        {"   ", "empty duration"},
        {"00", "missing unit in \"00\""},
        {"90", "missing unit in \"90\""},
        {"1h30", "missing unit in \"1h30\""},
        {"-5s", "invalid duration \"-5s\""},
        {"+5s", "invalid duration \"+5s\""},
        {"h", "invalid duration \"h\""},
        {"1..5s", "invalid number in \"1..5s\""},
        {".s", "invalid number in \".s\""},
        {"5S", "unknown unit \"S\" in \"5S\""},
        {"5 s", "unknown unit \" s\" in \"5 s\""},
        {"5sec", "unknown unit \"sec\" in \"5sec\""},
        {"1w", "unknown unit \"w\" in \"1w\""},
        {"1\xCE\xBCs", "unknown unit \"\xCE\xBCs\" in \"1\xCE\xBCs\""},
        {"1h 30m", "unknown unit \"h \" in \"1h 30m\""},
        {"36501d", "duration \"36501d\" exceeds 100 years"},
        {std::string(400, '9') + "s", nullptr},
    };
    for (const auto& c : cases) {
        if (c.message) EXPECT_EQ(duration_error(c.text), c.message) << c.text;
        else EXPECT_EQ(duration_error(c.text), "duration \"" + c.text + "\" exceeds 100 years");
    }
}

TEST(Duration, RoundsToTheNearestNanosecond) {
    // The binary values lie just below and just above the half nanosecond.
    EXPECT_EQ(duration_from_secs_f64(0.0000000015).nanos, 1u);
    EXPECT_EQ(duration_from_secs_f64(0.0000000025).nanos, 3u);
    // 999999999.9 ns carries into the next second.
    Duration d = duration_from_secs_f64(1.9999999999);
    EXPECT_EQ(d.secs, 2u);
    EXPECT_EQ(d.nanos, 0u);
    EXPECT_EQ(duration_from_secs_f64(3153600000.0).secs, 3153600000u);
}

TEST(Names, ObjectNamesAndIdentifiers) {
    EXPECT_TRUE(is_valid_name(ObjectKind::Test, "my-test.beta"));
    for (const char* bad : {"My-test", "-test", "test-", ""}) EXPECT_FALSE(is_valid_name(ObjectKind::Test, bad)) << bad;
    EXPECT_TRUE(is_valid_name(ObjectKind::Test, std::string(253, 'a')));
    EXPECT_FALSE(is_valid_name(ObjectKind::Test, std::string(254, 'a')));
    EXPECT_TRUE(is_valid_name(ObjectKind::Secret, "API_TOKEN"));
    EXPECT_FALSE(is_valid_name(ObjectKind::Secret, "api-token"));
    EXPECT_TRUE(is_identifier("a_1"));
    EXPECT_FALSE(is_identifier(""));
    EXPECT_EQ(object_kind_from_name("TestModule"), ObjectKind::TestModule);
    EXPECT_EQ(object_kind_from_name("testmodule"), std::nullopt);
}

namespace {

std::string key_path_error(std::string_view text) {
    try {
        parse_key_path(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "ok";
}


TEST(RunnerSettings, JoinComma) {
    EXPECT_EQ(join_comma({}), "none");
    EXPECT_EQ(join_comma({"one"}), "one");
    EXPECT_EQ(join_comma({"a", "b", "c"}), "a, b, c");
}

TEST(Duration, SecondsOfWaitMessages) {
    EXPECT_EQ(format_seconds(5, 0), "5.0s");
    EXPECT_EQ(format_seconds(0, 260000000), "0.3s");
    EXPECT_EQ(format_seconds(12, 40000000), "12.0s");
    EXPECT_EQ(format_seconds(4, 960000000), "5.0s");
}

TEST(UnicodeText, WhiteSpaceRunsCollapse) {
    EXPECT_EQ(unicode::collapse_white_space("  a \t b\u00a0\u2003c\n"), "a b c");
    EXPECT_EQ(unicode::collapse_white_space(" \n "), "");
}

}  // namespace

TEST(KeyPath, ParseAndRender) {
    using V = std::vector<std::string>;
    EXPECT_EQ(parse_key_path("a.b.c"), (V{"a", "b", "c"}));
    EXPECT_EQ(parse_key_path("a.\"b.c\""), (V{"a", "b.c"}));
    EXPECT_EQ(parse_key_path("\"a\\\"b\""), (V{"a\"b"}));
    EXPECT_EQ(parse_key_path("\"a\\\\b\""), (V{"a\\b"}));
    EXPECT_EQ(parse_key_path("a\"b"), (V{"a\"b"}));
    EXPECT_EQ(parse_key_path("a\\b"), (V{"a\\b"}));
    EXPECT_EQ(parse_key_path("\"\""), (V{""}));
    for (const char* t : {"a..b", ".a", "a.", ""})
        EXPECT_EQ(key_path_error(t), std::string("empty segment in ") + quote_text(t)) << t;
    EXPECT_EQ(key_path_error("\"ab\"x"), "unexpected 'x' after quoted segment in \"\\\"ab\\\"x\"");
    EXPECT_EQ(key_path_error("\"ab\"'"), "unexpected '\\'' after quoted segment in \"\\\"ab\\\"'\"");
    EXPECT_EQ(key_path_error("\"ab"), "unterminated quote in \"\\\"ab\"");
    EXPECT_EQ(key_path_error("\"ab\\"), "dangling escape");
    EXPECT_EQ(render_key_path({"a", "b.c", "d-e_f"}), "a.\"b.c\".d-e_f");
    EXPECT_EQ(render_key_path({""}), "\"\"");
    V round{"x y", "q\"", "plain"};
    EXPECT_EQ(parse_key_path(render_key_path(round)), round);
}

TEST(Text, CutTextKeepsWholeCharactersWithinTheLimit) {
    EXPECT_EQ(cut_text(std::string(1024, 'a')), std::string(1024, 'a'));
    EXPECT_EQ(cut_text(std::string(1025, 'a')), std::string(1021, 'a') + "\u2026");
    // A two-byte character straddling byte 1021 is left out whole.
    std::string straddle = std::string(1020, 'a') + "\xC3\xA9" + std::string(10, 'b');
    EXPECT_EQ(cut_text(straddle), std::string(1020, 'a') + "\u2026");
    EXPECT_LE(cut_text(std::string(5000, 'x')).size(), 1024u);
}

TEST(Windows1252, ReadsAndWritesTheWesternCodePage) {
    // Latin-1 but for 0x80 to 0x9F; the five bytes it leaves unassigned
    // read as the C1 control of their number.
    struct Case {
        unsigned char byte;
        char32_t c;
        bool assigned;
    };
    const Case cases[] = {{0x41, U'A', true},       {0x80, U'\u20AC', true}, {0x81, U'\u0081', false},
                          {0x8A, U'\u0160', true}, {0x8D, U'\u008D', false}, {0x8F, U'\u008F', false},
                          {0x90, U'\u0090', false}, {0x93, U'\u201C', true}, {0x9D, U'\u009D', false},
                          {0x9F, U'\u0178', true}, {0xA0, U'\u00A0', true}, {0xE9, U'\u00E9', true},
                          {0xFF, U'\u00FF', true}};
    for (const auto& c : cases) {
        EXPECT_EQ(windows1252::decode(c.byte), c.c) << int(c.byte);
        EXPECT_EQ(windows1252::assigns(c.byte), c.assigned) << int(c.byte);
        EXPECT_EQ(windows1252::encode(c.c), c.byte) << int(c.byte);
    }
    // Every byte reads as a character that writes back as that byte.
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(windows1252::encode(windows1252::decode(static_cast<unsigned char>(b))), b) << b;
    // U+0080 is no character of it (0x80 is the euro sign), nor is one
    // beyond it.
    EXPECT_EQ(windows1252::encode(U'\u0080'), std::nullopt);
    EXPECT_EQ(windows1252::encode(U'\u0100'), std::nullopt);
    EXPECT_EQ(windows1252::encode(U'\u65E5'), std::nullopt);
}

// The other orders of a decomposed text's marks: each keeps the marks of a
// class in their order, and there are at most as many as asked for.
TEST(UnicodeText, OtherMarkOrders) {
    // e, dot below (220), circumflex (230): one other order.
    EXPECT_EQ(unicode::other_mark_orders("e\xCC\xA3\xCC\x82", 8), std::vector<std::string>{"e\xCC\x82\xCC\xA3"});
    // Two marks above (230 both): none.
    EXPECT_TRUE(unicode::other_mark_orders("e\xCC\x82\xCC\x83", 8).empty());
    // Dot below, circumflex, tilde: the tilde stays after the circumflex.
    const auto three = unicode::other_mark_orders("e\xCC\xA3\xCC\x82\xCC\x83", 8);
    EXPECT_EQ(three.size(), 2u);
    for (const auto& t : three) EXPECT_LT(t.find("\xCC\x82"), t.find("\xCC\x83")) << t;
    // Two letters with two marks each: three other orders, or as few as asked.
    EXPECT_EQ(unicode::other_mark_orders("e\xCC\xA3\xCC\x82o\xCC\xA3\xCC\x82", 8).size(), 3u);
    EXPECT_EQ(unicode::other_mark_orders("e\xCC\xA3\xCC\x82o\xCC\xA3\xCC\x82", 2).size(), 2u);
    EXPECT_TRUE(unicode::other_mark_orders("plain", 8).empty());
    EXPECT_TRUE(unicode::other_mark_orders("\xFF\xCC\xA3\xCC\x82", 8).empty());
}
