// Content streams: the tokenizer, the text operators with their spacing and
// line-break rules, form XObjects and their depth, the stops at twice the
// limit and at the work budget, and the normalisation of the result.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runner/engines/pdf/content_tokens.hpp"
#include "runner/engines/pdf/fonts.hpp"
#include "runner/engines/pdf/interpreter.hpp"
#include "runner/engines/pdf/normalize.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/resources.hpp"
#include "support/log_capture.hpp"
#include "runner/support/pdf_writer.hpp"

namespace mendrel::runner::pdf {
namespace {

// The text of content run against an empty document.
std::string run(std::string_view content) {
    // With no objects and no resource maps there is no font to select, so strings decode through
    // the code page.
    PdfObjectTable table;
    PdfBudget budget;
    ContentContext context{table, budget};
    return interpret_content(content, ResourceMaps(), context);
}

TEST(PdfContentTokens, KindsOfToken) {
    // The comment and the whole dictionary yield no token; the ">>" inside its string does not
    // close it. Stray closing brackets and braces are skipped and also end the token before them,
    // which leaves 13.
    auto tokens = tokenize_content(
        "%comment\n(lit\\)) <48 6g9> /Name 12 -.5 +3e2 1e999 nan [1 (a) [/x]] << /Dict (>>) >> ' \" BT) } {Tj");
    ASSERT_EQ(tokens.size(), 13u);
    // Blanks and the "g" are passed over, so the digits read are 48 69.
    EXPECT_EQ(tokens[0].string()->bytes, "lit)");
    EXPECT_EQ(tokens[1].string()->bytes, "Hi");
    EXPECT_EQ(tokens[2].name()->text, "Name");
    EXPECT_EQ(*tokens[3].number(), 12);
    EXPECT_EQ(*tokens[4].number(), -0.5);
    EXPECT_EQ(*tokens[5].number(), 300);
    EXPECT_EQ(tokens[6].op()->text, "1e999");  // not finite: an operator
    EXPECT_EQ(tokens[7].op()->text, "nan");
    const PdfArray& array = *tokens[8].array();
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[2].array()->at(0).name()->text, "x");
    EXPECT_EQ(tokens[9].op()->text, "'");
    EXPECT_EQ(tokens[10].op()->text, "\"");
    EXPECT_EQ(tokens[11].op()->text, "BT");
    EXPECT_EQ(tokens[12].op()->text, "Tj");
}

// A token is a number as a whole or not at all. It needs a digit in the mantissa, on either side
// of the point, and one after "e". Forms that strtod would take, such as "0x10" and "inf", are
// refused, and so is 1e400, which exceeds the range of a double.
TEST(PdfContentTokens, NumbersAreDecimalOnly) {
    struct Case {
        std::string token;
        std::optional<double> value;
    } cases[] = {
        {"0", 0}, {"5.", 5}, {".25", 0.25}, {"-3", -3}, {"+4", 4}, {"1E3", 1000}, {"2e-1", 0.2}, {"1e+2", 100},
        {".", std::nullopt}, {"-", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt}, {"1.2.3", std::nullopt},
        {"inf", std::nullopt}, {"1e400", std::nullopt}, {"--1", std::nullopt}, {"e5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_number(c.token), c.value) << c.token;
}

TEST(PdfContentTokens, ArraysNestEightDeep) {
    std::string content;
    // Ten brackets give eight levels: the two innermost add none, and the 1 lands in the eighth
    // array.
    for (int i = 0; i < 10; ++i) content += "[";
    content += "1";
    for (int i = 0; i < 10; ++i) content += "]";
    auto tokens = tokenize_content(content);
    ASSERT_FALSE(tokens.empty());
    int depth = 0;
    const ContentToken* t = &tokens[0];
    while (const PdfArray* a = t->array()) {
        ++depth;
        ASSERT_FALSE(a->empty());
        t = &a->front();
    }
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(*t->number(), 1);
    // A million levels deep costs no recursion.
    auto deep = tokenize_content(std::string(1000000, '[') + "(x)");
    // Arrays left open at the end still come out, here as the single outermost token.
    EXPECT_EQ(deep.size(), 1u);
}

// In TJ a number of -120 or less adds a space; -50 and positive numbers add nothing. For Td and TD
// a vertical move, even 0.2, starts a new line, while a horizontal one adds a space if wide
// enough: 30 does, 0.5 does not.
TEST(PdfInterpreter, OperatorsAndTheirSpacing) {
    // Tm is compared with the Tm before it in the same text object: from y 700 to 686 gives a new
    // line, from x 72 to 300 on the same line a space. The first Tm after BT has nothing to
    // compare with.
    struct Case {
        std::string name;
        // Operators with missing or wrong operands are ignored, and their operands are gone all
        // the same: the five numbers before the first Tm do not help the second to six, and the
        // unknown "foo" discards the (a) before it.
        std::string content;
        // ET ends the line if there is text, which is why "a \nb", whose last text object is never
        // closed, has no final line feed.
        std::string text;
    } cases[] = {
        {"two text objects", "BT (Hello) Tj ET BT (World) Tj ET", "Hello\nWorld\n"},
        {"TJ wide gap", "BT [(Hello) -250 (World)] TJ ET", "Hello World\n"},
        {"TJ narrow gap", "BT [(Hel) -50 (lo)] TJ ET", "Hello\n"},
        {"TJ gap of exactly -120", "BT [(a) -120 (b) 300 (c) /N (d)] TJ ET", "a bcd\n"},
        {"Td down", "BT (a) Tj 0 -14 Td (b) Tj ET", "a\nb\n"},
        {"Td right", "BT (a) Tj 30 0 Td (b) Tj ET", "a b\n"},
        {"Td small", "BT (a) Tj 0.5 0 Td (b) Tj ET", "ab\n"},
        {"TD too", "BT (a) Tj 0 0.2 TD (b) Tj ET", "a\nb\n"},
        {"Td needs numbers", "BT (a) Tj /x -14 Td (b) Tj ET", "ab\n"},
        {"Tm line", "BT 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 72 686 Tm (b) Tj ET", "a\nb\n"},
        {"Tm space", "BT 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 300 700 Tm (b) Tj ET", "a b\n"},
        {"first Tm adds nothing", "BT (a) Tj 1 0 0 1 300 0 Tm (b) Tj ET", "ab\n"},
        {"Tm forgotten at BT", "BT 1 0 0 1 0 0 Tm (a) Tj ET BT 1 0 0 1 0 500 Tm (b) Tj ET", "a\nb\n"},
        {"Tm needs six operands", "BT 1 0 0 1 0 Tm (a) Tj 0 0 1 0 500 Tm (b) Tj ET", "ab\n"},
        {"T* and quotes", "BT (a) Tj T* (b) Tj (c) ' 1 2 (d) \" ET", "a\nb\nc\nd\n"},
        {"outside BT", "(x) Tj [(y)] TJ T* 0 -9 Td BT (z) Tj ET", "z\n"},
        {"BT after a space", "BT [(a) -500] TJ ET BT (b) Tj", "a \nb"},
        {"space not after white space", "BT (a ) Tj 20 0 Td (b) Tj ET", "a b\n"},
        {"space never first", "BT 20 0 Td (b) Tj ET", "b\n"},
        {"pop of an empty stack", "BT Tj ' TJ ET", ""},
        {"not a string", "BT 5 Tj /N Tj ET", ""},
        {"stack emptied by every operator", "BT (a) foo Tj ET", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.content), c.text) << c.name;
}

TEST(PdfInterpreter, TheOperandStackHoldsSixtyFour) {
    // 70 numbers: only the first 64 stay, so the last two Td sees are
    // numbers 63 and 64 (0 and -14), not 69 and 70.
    std::string content = "BT (a) Tj ";
    for (int i = 1; i <= 70; ++i) content += i == 63 ? "0 " : i == 64 ? "-14 " : "0 ";
    content += "Td (b) Tj ET";
    EXPECT_EQ(run(content), "a\nb\n");
    std::string dropped = "BT (a) Tj ";
    // The counterpart: here -14 stands only at places 69 and 70. Both are dropped, Td sees zeros,
    // and no line break appears.
    for (int i = 1; i <= 70; ++i) dropped += i >= 69 ? "-14 " : "0 ";
    dropped += "Td (b) Tj ET";
    EXPECT_EQ(run(dropped), "ab\n");
}

TEST(PdfInterpreter, TextAndWhiteSpaceAfterNonAsciiCharacters) {
    // U+00A0 is white space: no space is added after it.
    EXPECT_EQ(run("BT (a\xa0) Tj 20 0 Td (b) Tj ET"), "a\u00a0b\n");
    // The character before the gap must be judged whole, not by its last byte: in UTF-8 U+00A0
    // ends in 0xA0 and U+00E9 in 0xA9.
    EXPECT_EQ(run("BT (a\xe9) Tj 20 0 Td (b) Tj ET"), "a\u00e9 b\n");
}

// Call build() before run(). Runs share one budget, so work spent by one run is missing from the
// next.
class PdfForms : public ::testing::Test {
protected:
    // A document whose page draws form /X; `form` is the form's content.
    void build(const std::string& form, const std::string& form_entries = "/Subtype /Form") {
        test::PdfWriter w;
        // This font turns "A" into "Z", so the output shows whether it was selected when a string
        // was drawn.
        const uint32_t font = w.add("<< /Type /Font /Encoding << /Differences [65 /Z] >> >>");
        const uint32_t xobject = w.reserve();
        w.set_stream(xobject, form_entries, form);
        const uint32_t page = w.add(fmt::format(
            "<< /Type /Page /Resources << /Font << /F1 {} 0 R >> /XObject << /X {} 0 R /Gone 99 0 R >> >> >>", font,
            xobject));
        bytes = w.finish(page);
        // The order matters: the font tables are built from the scanned objects, the loader needs
        // both, and the page's layer comes from the loader.
        table = scan_objects(bytes, budget);
        fonts = build_font_tables(table, budget);
        loader.emplace(table, fonts);
        maps.add(loader->layer_of(page));
    }
    // The default for stop_at amounts to no limit on the text.
    std::string run(const std::string& content, uint64_t stop_at = UINT64_MAX) {
        ContentContext context{table, budget, stop_at};
        return interpret_content(content, maps, context);
    }

    std::string bytes;
    PdfBudget budget;
    PdfObjectTable table;
    FontTables fonts;
    std::optional<ResourceLoader> loader;
    ResourceMaps maps;
};

TEST_F(PdfForms, AFormDrawingItselfStopsAfterEightLevels) {
    build("BT (A) Tj ET /X Do");
    // Each level writes "A" and a line feed before it draws the next; the draw at the eighth level
    // does nothing.
    EXPECT_EQ(run("/X Do"), "A\nA\nA\nA\nA\nA\nA\nA\n");
    EXPECT_EQ(normalize_extracted_text(run("/X Do")), "A\nA\nA\nA\nA\nA\nA\nA");
}

TEST_F(PdfForms, FormsUseTheMapsInUseAndTheFontSelected) {
    build("BT (A) Tj /F1 1 Tf (A) Tj ET");
    // The page's "A" is drawn with F1 as "Z". The form starts without a font, hence its plain "A",
    // then finds /F1 through the page's maps, having no resources of its own, and draws "Z".
    EXPECT_EQ(run("BT /F1 9 Tf (A) Tj ET /X Do"), "Z\nAZ\n");
    EXPECT_EQ(run("BT /Nope 9 Tf (A) Tj ET"), "A\n");
    // A reference to an absent object, an unknown name, a string and a number all draw nothing.
    EXPECT_EQ(run("/Gone Do /Unknown Do (x) Do 5 Do"), "");
}

TEST_F(PdfForms, OnlyFormsAreDrawn) {
    build("BT (A) Tj ET", "/Subtype /Image");
    EXPECT_EQ(run("/X Do"), "");
}

TEST_F(PdfForms, AFormDrawingItselfManyTimesIsBoundedByTheWork) {
    // Each level draws itself ten times: 10^8 draws if nothing stopped it.
    std::string form = "BT (A) Tj ET";
    for (int i = 0; i < 10; ++i) form += " /X Do";
    build(form);
    test::LogCapture logs("warn");
    // A draw writes two bytes, so the text ends close to the stop of 131072 bytes. This stop logs
    // nothing: the one warning checked below comes from the work budget.
    std::string text = run("/X Do", 2 * 65536);
    EXPECT_GT(text.size(), 2u * 65536 - 16);
    EXPECT_LT(text.size(), 2u * 65536 + 16);
    // Without the text stop, the work budget ends it.
    budget.work_left = 1 << 20;
    text = run("/X Do");
    EXPECT_EQ(budget.work_left, 0u);
    EXPECT_TRUE(budget.was_hit(Bound::ContentWork));
    // Text gathered before the budget ran out is kept.
    EXPECT_FALSE(text.empty());
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("64 MiB of content tokenized per document"), std::string::npos) << lines[0];
}

TEST(PdfInterpreterStops, InsideAStreamAtTwiceTheLimit) {
    PdfObjectTable table;
    PdfBudget budget;
    ContentContext context{table, budget, 10};
    std::string content = "BT ";
    for (int i = 0; i < 1000; ++i) content += "(abc) Tj ";
    // Three strings make nine bytes, and the fourth is cut after its first to reach exactly 10.
    EXPECT_EQ(interpret_content(content, ResourceMaps(), context), "abcabcabca");
    // The last argument counts text produced earlier: 10 - 4 leaves room for six bytes, and a
    // count of 10 leaves none.
    EXPECT_EQ(interpret_content(content, ResourceMaps(), context, 0, 4), "abcabc");
    EXPECT_EQ(interpret_content(content, ResourceMaps(), context, 0, 10), "");
    // Unclosed inline dictionaries cost their walk.
    PdfBudget small;
    small.work_left = 100000;
    ContentContext tight{table, small};
    // These are 100000 openings, none of them closed. Walking from each to the end without charge
    // would take quadratic time.
    interpret_content(std::string(200000, '<'), ResourceMaps(), tight);
    EXPECT_EQ(small.work_left, 0u);
}

// A run of white space within a line, Unicode spaces included, becomes one space, and lines left
// empty vanish. Only a line feed separates lines: a lone CR and U+2028 count as spaces.
TEST(PdfNormalize, LinesAndWhiteSpace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a  b\t\tc", "a b c"},
        {"  \n\n a \r\nb\r\n", "a\nb"},
        {"x\u2003\u00a0y\u2028z", "x y z"},
        {"one\r two", "one two"},
        {"\n \t \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_extracted_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mendrel::runner::pdf
