// The PDF reader's lexical rules and dictionary lookups: literal and hex
// strings, keys at the top level only, integers that are never references,
// dictionary extents, references and "endobj" as a word.

#include <gtest/gtest.h>

#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {
namespace {

using namespace std::string_literals;

TEST(PdfLexer, ByteClassesAndWhiteSpaceWithComments) {
    for (unsigned char c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) EXPECT_TRUE(is_whitespace(c)) << int(c);
    EXPECT_FALSE(is_whitespace(0x00));
    EXPECT_FALSE(is_whitespace(0x0B));
    for (char c : "%()/<>[]{}"s) EXPECT_TRUE(is_delimiter(static_cast<unsigned char>(c))) << c;
    EXPECT_FALSE(is_delimiter('a'));
    EXPECT_FALSE(is_delimiter('#'));
    const std::string_view b = " % one\r\n\t%two\n  x";
    EXPECT_EQ(skip_whitespace(b, 0), b.find('x'));
    EXPECT_EQ(skip_whitespace("%to the end", 0), 11u);
}

TEST(PdfLexer, DigitRunsAreUnsigned32BitOrInvalid) {
    struct Case {
        std::string text;
        std::optional<uint32_t> value;
        size_t end;
    } cases[] = {
        {"0", 0, 1}, {"42 ", 42, 2}, {"4294967295", 4294967295u, 10}, {"00000000000000000007x", 7, 20},
        {"4294967296", std::nullopt, 0}, {"99999999999", std::nullopt, 0}, {"x1", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        EXPECT_EQ(read_u32(c.text, pos), c.value) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(PdfLexer, LiteralStringsResolveEscapesAndNesting) {
    struct Case {
        std::string text;
        std::string bytes;
        size_t end;
    } cases[] = {
        {"(\\053)", "+", 6},
        {"(a(b)c)x", "a(b)c", 7},
        {"(\\q\\n\\r\\t\\b\\f\\(\\)\\\\)", "q\n\r\t\b\f()\\", 20},
        {"(\\0\\12\\1234)", "\x00\x0a\x53"s "4", 12},
        {"(\\777)", "\xff", 6},
        {"(a\\\nb\\\r\nc\\\rd)", "abcd", 13},
        {"(open (never closed", "open (never closed", 19},
        {"(ends in \\", "ends in ", 10},
    };
    for (const auto& c : cases) {
        auto s = read_literal_string(c.text, 0);
        EXPECT_EQ(s.bytes, c.bytes) << c.text;
        EXPECT_EQ(s.end, c.end) << c.text;
        EXPECT_EQ(skip_literal_string(c.text, 0), c.end) << c.text;
    }
}

TEST(PdfLexer, HexTokens) {
    struct Case {
        std::string token;
        std::optional<std::string> bytes;
    } cases[] = {
        {"<48 65 6c>", "Hel"}, {"<4>", "\x40"}, {"<>", ""}, {"<A0b>", "\xa0\xb0"},
        {"<4G>", std::nullopt}, {"<48", std::nullopt}, {">", std::nullopt}, {"48>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_hex_token(c.token), c.bytes) << c.token;
    size_t end = 0;
    EXPECT_EQ(lenient_hex_bytes("48 zz65 6>rest", 0, &end), "He\x60");
    EXPECT_EQ(end, 9u);
}

TEST(PdfDict, KeysAreFoundAtTheTopLevelOnly) {
    const std::string_view font = "<< /Type /Font /Sub << /Font 1 >> >>";
    EXPECT_EQ(find_dict_key(font, "Font"), font.find("/Font") + 5);
    const std::string_view nested = "<< /Res << /Font << /F1 1 0 R >> >> >>";
    EXPECT_EQ(find_dict_key(nested, "Font"), std::nullopt);
    EXPECT_EQ(find_dict_key(nested, "Res"), 7u);
    // Names inside arrays at the top level count; strings hide their bytes.
    EXPECT_EQ(find_dict_key("<< /K [/A /B] >>", "B"), 12u);
    EXPECT_EQ(find_dict_key("<< /S (/Key) >>", "Key"), std::nullopt);
    // The dictionary ends at its ">>"; without "<<" a dictionary may follow.
    EXPECT_EQ(find_dict_key("<< /A 1 >> /B", "B"), std::nullopt);
    EXPECT_EQ(find_dict_key(" <</A 1>>", "A"), 5u);
    // Raw comparison: no number-sign decoding, no prefix matches.
    EXPECT_EQ(find_dict_key("<< /Ty#70e /X >>", "Type"), std::nullopt);
    EXPECT_EQ(find_dict_key("<< /Types 1 >>", "Type"), std::nullopt);
}

TEST(PdfDict, NamesAndIntegers) {
    EXPECT_TRUE(dict_has_name("<< /Type /Page >>", "Type", "Page"));
    EXPECT_FALSE(dict_has_name("<< /Type /Pages >>", "Type", "Page"));
    EXPECT_TRUE(dict_has_name("<< /Type %c\n /Page>>", "Type", "Page"));
    EXPECT_FALSE(dict_has_name("<< /Type (Page) >>", "Type", "Page"));
    struct Case {
        std::string dict;
        std::optional<int64_t> value;
    } cases[] = {
        {"<< /Length 42 >>", 42}, {"<< /Length -7 >>", -7}, {"<< /Length 12 0 R >>", std::nullopt},
        {"<< /Length -12 0 R >>", std::nullopt}, {"<< /Length 4294967296 >>", std::nullopt},
        {"<< /Length 4294967295 >>", 4294967295}, {"<< /Length 12 0 >>", 12}, {"<< /Length /X >>", std::nullopt},
        {"<< /Other 5 >>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dict_int_value(c.dict, "Length"), c.value) << c.dict;
}

TEST(PdfDict, ExtentsCountNestingAndSkipStrings) {
    EXPECT_EQ(dict_extent("<< /A << /B 1 >> >> tail", 0), 19u);
    EXPECT_EQ(dict_extent("<< /S (>>) /H <3E3E> >>", 0), 23u);
    EXPECT_EQ(dict_extent("x<<>>", 1), 5u);
    EXPECT_EQ(dict_extent("<< /A << >>", 0), std::nullopt);
    EXPECT_EQ(dict_extent("< /A >>", 0), std::nullopt);
    // A walk that may cost stops when its bytes run out.
    const std::string open = "<< " + std::string(100, 'a');
    uint64_t left = 50;
    EXPECT_EQ(dict_extent(open, 0, &left), std::nullopt);
    EXPECT_EQ(left, 0u);
    left = 500;
    EXPECT_EQ(dict_extent(open, 0, &left), std::nullopt);
    EXPECT_EQ(left, 500u - open.size());
    left = 500;
    EXPECT_EQ(dict_extent("<< >>", 0, &left), 5u);
    EXPECT_EQ(left, 495u);
}

TEST(PdfDict, References) {
    struct Case {
        std::string text;
        std::optional<uint32_t> number;
    } cases[] = {
        {"12 0 R", 12}, {"12 0 R/", 12}, {"12\n%c\n 0 \r R]", 12}, {"12 0R", std::nullopt},
        {"12  0 R", 12}, {"12 0 RX", std::nullopt}, {"12 R", std::nullopt}, {"4294967296 0 R", std::nullopt},
        {"4294967295 0 R", 4294967295u},
    };
    for (const auto& c : cases) {
        auto ref = parse_object_ref(c.text, 0);
        EXPECT_EQ(ref ? std::optional(ref->number) : std::nullopt, c.number) << c.text;
    }
    EXPECT_EQ(object_ref_list("<< /Kids [3 0 R 4 0 R [5 0 R] 6 0 R] >>", "Kids"), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(object_ref_list("<< /Contents 7 0 R >>", "Contents"), (std::vector<uint32_t>{7}));
    EXPECT_EQ(object_ref_list("<< /Contents null >>", "Contents"), (std::vector<uint32_t>{}));
    EXPECT_EQ(object_refs_in("[1 0 R x 2 0 R 3 0 4 0 R]"), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(dict_ref_value("<< /Pages 2 0 R >>", "Pages"), 2u);
    EXPECT_EQ(dict_ref_value("<< /Pages [2 0 R] >>", "Pages"), std::nullopt);
}

TEST(PdfDict, ResourceNamesWithReferences) {
    using Pairs = std::vector<std::pair<std::string, uint32_t>>;
    // Inline values give no entry; the first ">>" ends the walk.
    EXPECT_EQ(resource_name_refs("<< /F1 5 0 R /F2 /X /F3 6 0 R >>"), (Pairs{{"F1", 5}, {"F3", 6}}));
    EXPECT_EQ(resource_name_refs("<< /F1 5 0 R /F2 << /Type /Font >> /F3 6 0 R >>"), (Pairs{{"F1", 5}}));
    EXPECT_EQ(resource_name_refs("/A 1 0 R /B /C 2 0 R >> /D 3 0 R"), (Pairs{{"A", 1}, {"C", 2}}));
    EXPECT_EQ(resource_name_refs("<< /\xff 1 0 R >>"), (Pairs{{"\xef\xbf\xbd", 1}}));
}

TEST(PdfDict, EndobjStandsAsAWord) {
    EXPECT_EQ(find_endobj("endobj", 0), 0u);
    EXPECT_EQ(find_endobj("xendobj endobj", 0), 8u);
    EXPECT_EQ(find_endobj("(a)endobj)", 0), 3u);
    EXPECT_EQ(find_endobj(" endobjs", 0), std::nullopt);
    EXPECT_EQ(find_endobj("endobj endobj", 1), 7u);
}

}  // namespace
}  // namespace mendrel::runner::pdf
