// Fonts and text decoding: ToUnicode CMaps (bfchar, bfrange with its
// bounds, array destinations), UTF-16BE, Differences with the glyph table,
// the Windows-1252 fallback, and the font table built from a document.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runner/engines/pdf/cmap.hpp"
#include "runner/engines/pdf/fonts.hpp"
#include "runner/engines/pdf/glyph_names.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/text_decode.hpp"
#include "support/log_capture.hpp"
#include "runner/support/pdf_writer.hpp"

namespace mendrel::runner::pdf {
namespace {

// A fresh budget for each call gives the CMap the whole per-document allowance, whatever earlier
// calls used. The test of the bounds calls the parser directly with budgets it keeps.
ToUnicodeCMap cmap_of(const std::string& text) {
    PdfBudget budget;
    return parse_tounicode_cmap(text, budget);
}

// A code without a mapping gives nullopt, which a comparison can tell apart from a code mapped to
// empty text.
std::optional<std::string> mapped(const ToUnicodeCMap& cmap, std::string_view code) {
    auto text = cmap.find(code);
    if (!text) return std::nullopt;
    return std::string(*text);
}

TEST(PdfCmap, CharactersAndTheirDestinations) {
    auto cmap = cmap_of(
        "2 beginbfchar <01> <E9> <0002> <D83DDE00> endbfchar\n"
        "beginbfchar <03> <D83D> <04> <0041> <05> <zz> <06> <0042> <> <0043> <07> <> endbfchar");
    EXPECT_EQ(mapped(cmap, "\x01"), "\u00e9");
    // The explicit length keeps the leading zero byte, at which a plain literal would end. D83D
    // DE00 is a surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(mapped(cmap, std::string("\x00\x02", 2)), "\U0001F600");
    EXPECT_EQ(mapped(cmap, "\x03"), std::nullopt);  // an unpaired surrogate maps nothing
    EXPECT_EQ(mapped(cmap, "\x04"), "A");
    // A failed token moves on by one: <zz> is passed over and <06> becomes a
    // source with <0042>.
    EXPECT_EQ(mapped(cmap, "\x05"), std::nullopt);
    EXPECT_EQ(mapped(cmap, "\x06"), "B");
    // Empty hex strings map nothing on either side: <> adds no empty key, and <07>, which is
    // followed by <>, stays unmapped.
    EXPECT_EQ(mapped(cmap, ""), std::nullopt);
    EXPECT_EQ(mapped(cmap, "\x07"), std::nullopt);
    // The distinct source lengths, longest first, however many codes share a length.
    EXPECT_EQ(cmap.lengths(), (std::vector<size_t>{2, 1}));
}

TEST(PdfCmap, CodesLongerThanSevenBytes) {
    auto cmap = cmap_of("beginbfchar <0102030405060708> <0041> <01> <0042> endbfchar");
    EXPECT_EQ(mapped(cmap, "\x01\x02\x03\x04\x05\x06\x07\x08"), "A");
    EXPECT_EQ(mapped(cmap, "\x01\x02\x03\x04\x05\x06\x07"), std::nullopt);
    EXPECT_EQ(cmap.lengths(), (std::vector<size_t>{8, 1}));
    PdfFont font;
    font.cmap = std::make_shared<const ToUnicodeCMap>(cmap);
    // The longest code has to be tried first. The input also begins with 0x01, so a decoder that
    // tried one byte first would give "B" at once; instead eight bytes are taken for "A" and the
    // ninth gives "B".
    EXPECT_EQ(decode_text_string(font, "\x01\x02\x03\x04\x05\x06\x07\x08\x01"), "AB");
}

TEST(PdfCmap, Ranges) {
    // 0x0000 to 0xFFFF maps only 0x0000 to 0x1000 (4097 codes).
    auto wide = cmap_of("beginbfrange <0000> <FFFF> <0041> endbfrange");
    EXPECT_EQ(wide.size(), 4097u);
    // The last code mapped: 0x0041 + 0x1000 = 0x1041.
    EXPECT_EQ(mapped(wide, std::string("\x10\x00", 2)), "\u1041");
    EXPECT_EQ(mapped(wide, std::string("\x10\x01", 2)), std::nullopt);

    // The destination counts up with the code and carries into its high byte: 0x00FF, 0x0100,
    // 0x0101.
    auto carry = cmap_of("beginbfrange <10> <12> <00FF> endbfrange");
    EXPECT_EQ(mapped(carry, "\x10"), "\u00ff");
    EXPECT_EQ(mapped(carry, "\x11"), "\u0100");
    EXPECT_EQ(mapped(carry, "\x12"), "\u0101");

    // A one-byte destination 0xFF overflows after the first code.
    auto overflow = cmap_of("beginbfrange <20> <21> <FF> endbfrange");
    EXPECT_EQ(mapped(overflow, "\x20"), "\u00ff");
    EXPECT_EQ(mapped(overflow, "\x21"), std::nullopt);

    // Element i of the array belongs to the low code plus i. The range 0x30 to 0x32 has three
    // codes, the characters "0" to "2", so the fourth element <0064> finds no code.
    auto array = cmap_of("beginbfrange <30> <32> [<0061> <zz> <0063> <0064>] <40> <40> <0078> endbfrange");
    EXPECT_EQ(mapped(array, "0"), "a");
    EXPECT_EQ(mapped(array, "1"), std::nullopt);  // failed, but took its index
    EXPECT_EQ(mapped(array, "2"), "c");
    EXPECT_EQ(mapped(array, "3"), std::nullopt);  // beyond the count
    EXPECT_EQ(mapped(array, "@"), "x");           // the walk went on after "]"

    // Mismatched or too long bounds move on by one token.
    auto bad = cmap_of("beginbfrange <01> <0002> <0000000001> <0000000002> <0041> <50> <50> <0050> endbfrange");
    // The walk slides along until <50> <50> <0050> lines up as low, high and destination, which
    // maps 0x50, "P", to itself.
    EXPECT_EQ(bad.size(), 1u);
    EXPECT_EQ(mapped(bad, "P"), "P");
    // High below low maps the low code alone.
    auto reversed = cmap_of("beginbfrange <05> <01> <0041> endbfrange");
    EXPECT_EQ(reversed.size(), 1u);
}

TEST(PdfCmap, MappingsAreBoundedPerDocument) {
    test::LogCapture logs("warn");
    std::string ranges;
    // 300 ranges of some 4096 codes ask for about 1.2 million mappings, so the bound of 1048576 is
    // reached within this one CMap.
    for (int i = 0; i < 300; ++i) ranges += fmt::format("<{:04X}> <{:04X}> <0041>\n", i * 0x1000, i * 0x1000 + 0xFFF);
    PdfBudget budget;
    auto first = parse_tounicode_cmap("beginbfrange " + ranges + "endbfrange", budget);
    EXPECT_EQ(budget.cmap_mappings, 1048576u);
    EXPECT_EQ(first.size(), 1048576u);
    // A later CMap of the same document gets nothing more.
    auto second = parse_tounicode_cmap("beginbfchar <01> <0041> endbfchar", budget);
    EXPECT_TRUE(second.empty());

    // Long destinations are bounded by the text they hold.
    PdfBudget text_budget;
    // 40000 digits are 20000 bytes, or 10000 units of U+4444 at three UTF-8 bytes apiece. That
    // makes about 30000 bytes for a mapping, so 16 MiB is used up after some 560 of the 8192
    // codes, long before the bound on the number of mappings matters.
    const std::string long_dest = "<" + std::string(40000, '4') + ">";
    auto long_map = parse_tounicode_cmap(
        "beginbfrange <0000> <0FFF> " + long_dest + " <1000> <1FFF> " + long_dest + " endbfrange", text_budget);
    EXPECT_LE(text_budget.cmap_text, 16u << 20);
    EXPECT_LT(long_map.size(), 4096u * 2);
    auto lines = logs.lines();
    // One line for each budget: the second CMap parsed on the spent budget adds no warning of its
    // own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("1048576 CMap mappings per document"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("16 MiB of CMap text per document"), std::string::npos) << lines[1];
}

TEST(PdfText, Utf16BigEndian) {
    // A single byte stands for the character of its own value. The stray fifth byte of the next
    // case, a zero, leaves nothing behind.
    EXPECT_EQ(utf16be_to_text("\xe9"), "\u00e9");
    EXPECT_EQ(utf16be_to_text(std::string("\x00H\x00i\x00", 5)), "Hi");
    // U+0000 is dropped. The literal is split because a \x escape would take the "A" as another
    // hex digit.
    EXPECT_EQ(utf16be_to_text(std::string("\x00\x00\x00" "A", 4)), "A");
    EXPECT_EQ(utf16be_to_text(std::string("\xd8\x3d\xde\x00", 4)), "\U0001F600");
    // Half a surrogate pair is dropped alone: the unit after it is still read, whether the half
    // was a high one (here) or a low one (next case).
    EXPECT_EQ(utf16be_to_text(std::string("\xd8\x3d\x00" "A", 4)), "A");
    EXPECT_EQ(utf16be_to_text(std::string("\xde\x00\x00" "B", 4)), "B");
    EXPECT_EQ(utf16be_to_text(""), "");
}

// A name of one character stands for itself, counted in characters and not bytes, so the two bytes
// of "é" qualify. Longer names must match the table whole: "quotesingleX" gets nothing from its
// beginning. Some typographic names give plain ASCII, such as emdash "-".
TEST(PdfGlyphs, TheTableAndSingleCharacterNames) {
    struct Case {
        std::string name;
        std::optional<char32_t> c;
    } cases[] = {
        {"A", U'A'}, {"\xc3\xa9", U'\u00e9'}, {"quoteright", U'\''}, {"minus", U'-'}, {"emdash", U'-'},
        {"Euro", U'\u20ac'}, {"fi", U'\ufb01'}, {"germandbls", U'\u00df'}, {"Udieresis", U'\u00dc'},
        {"bullet", std::nullopt}, {"", std::nullopt}, {"quotesingleX", std::nullopt}, {"AB", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(glyph_name_to_char(c.name), c.c) << c.name;
}

TEST(PdfGlyphs, DifferencesArrays) {
    // A number sets the code and each name takes one and moves it on, so /Euro lands on 129. The
    // comment hides the rest of its line, and names need no white space before them.
    auto d = parse_differences("<< /Differences [39 /quoteright 128 /bullet /Euro %c\n 200/eacute/egrave] >>");
    EXPECT_EQ(d[39], U'\'');
    EXPECT_EQ(d[128], kNoChar);  // bullet is not in the table; the counter still moved
    EXPECT_EQ(d[129], U'\u20ac');
    EXPECT_EQ(d[200], U'\u00e9');
    EXPECT_EQ(d[201], U'\u00e8');
    // An overflowing run is not taken; its second digit starts a new run,
    // until one fits (here "0000000065").
    auto o = parse_differences("<< /Differences [42949672960000000065 /A] >>");
    EXPECT_EQ(o[65], U'A');
    EXPECT_EQ(o[0], kNoChar);
    // Without a leading number the codes start at 0.
    EXPECT_EQ(parse_differences("<< /Differences [/A] >>")[0], U'A');
    // Codes above 255 map nothing; the counter stays at its maximum rather
    // than wrapping to 0.
    auto big = parse_differences("<< /Differences [255 /A /B 4294967295 /C /D] >>");
    EXPECT_EQ(big[255], U'A');
    // Slot 0 is where /D would land if the counter wrapped after 4294967295.
    EXPECT_EQ(big[0], kNoChar);
    EXPECT_EQ(parse_differences("<< /Differences 5 0 R >>")[0], kNoChar);
}

TEST(PdfDecode, StringsThroughCMapsAndTheCodePage) {
    PdfFont plain;
    EXPECT_EQ(decode_text_string(plain, "\x92"), "\u2019");
    // Windows-1252 assigns no character to these five bytes, so they are dropped.
    EXPECT_EQ(decode_text_string(plain, "\x81\x8d\x8f\x90\x9d"), "");
    // The byte order mark FE FF switches this font, which has no CMap, to UTF-16BE.
    EXPECT_EQ(decode_text_string(plain, std::string("\xfe\xff\x00H\x00i", 6)), "Hi");
    // Control characters and 0x7F are dropped, except tab, CR and LF.
    EXPECT_EQ(decode_text_string(plain, std::string("a\x00\x01\x0b\x7f\tb\r\n", 9)), "a\tb\r\n");
    EXPECT_EQ(decode_text_string(plain, "\xe9\x80"), "\u00e9\u20ac");
    EXPECT_EQ(decode_text_string(plain, ""), "");

    PdfFont differences;
    Differences d;
    // kNoChar marks a code without an entry. Such codes, like the letters of "it's", fall back to
    // the code page, while 0x92 takes its entry "x" instead of U+2019.
    d.fill(kNoChar);
    d[39] = U'\'';
    d[0x92] = U'x';
    differences.differences = std::make_shared<const Differences>(d);
    EXPECT_EQ(decode_text_string(differences, "it's\x92"), "it'sx");

    PdfFont mapped_font;
    mapped_font.cmap = std::make_shared<const ToUnicodeCMap>(
        cmap_of("beginbfchar <41> <0061> <4142> <0058> <FE> <00660069> endbfchar"));
    mapped_font.differences = differences.differences;  // not used with a CMap
    // <4142> wins over <41>, so "AB" gives "X" and the last "A" gives "a".
    EXPECT_EQ(decode_text_string(mapped_font, "ABA"), "Xa");
    EXPECT_EQ(decode_text_string(mapped_font, std::string("\x00\x41", 2)), "a");
    // With a CMap, unmapped printable ASCII passes through, but 0x92 is dropped: neither the
    // Differences entry "x" nor the code page is asked.
    EXPECT_EQ(decode_text_string(mapped_font, std::string("\x00" "C'\xfe\x92", 5)), "C'fi");
    PdfFont empty_cmap;
    empty_cmap.cmap = std::make_shared<const ToUnicodeCMap>();
    // Even an empty CMap keeps the code page out: 0xE9 is dropped, where a font without a CMap
    // would give "é".
    EXPECT_EQ(decode_text_string(empty_cmap, std::string("\x00" "A\xe9", 3)), "A");

    // Decoding stops once the output is long enough.
    std::string out = "12345";
    // Text is appended, and the limit of 8 counts the five characters already there, so three more
    // fit.
    decode_text_string(plain, "abcdef", out, 8);
    EXPECT_EQ(out, "12345abc");
}

TEST(PdfFontTable, FontsCMapsAndEncodingsOfADocument) {
    test::PdfWriter w;
    const uint32_t cmap = w.add_stream("", test::tounicode_cmap({"<01> <0041>"}, {}));
    const uint32_t empty_cmap = w.add_stream("", "beginbfchar <zz> <zz> endbfchar");
    const uint32_t encoding = w.add("<< /Differences [65 /B] >>");
    const uint32_t typed = w.add(fmt::format("<< /Type /Font /ToUnicode {} 0 R >>", cmap));
    // No /Type here: the reference under /ToUnicode is enough to make this object a font.
    const uint32_t untyped = w.add(fmt::format("<< /ToUnicode {} 0 R /Encoding {} 0 R >>", cmap, encoding));
    const uint32_t inline_encoding = w.add("<< /Type /Font /Encoding << /Differences [65 /C] >> >>");
    const uint32_t named = w.add(fmt::format("<< /Type /Font /Encoding /WinAnsiEncoding /ToUnicode {} 0 R >>", empty_cmap));
    const uint32_t shared = w.add(fmt::format("<< /Type /Font /Encoding {} 0 R >>", encoding));
    // A name under /ToUnicode, in place of a reference, does not make an untyped object a font.
    const uint32_t not_font = w.add("<< /ToUnicode /Identity >>");
    PdfBudget budget;
    auto table = scan_objects(w.finish(typed), budget);
    auto fonts = build_font_tables(table, budget);

    EXPECT_TRUE(fonts.cmaps.contains(cmap));
    EXPECT_FALSE(fonts.cmaps.contains(empty_cmap));
    ASSERT_TRUE(fonts.fonts.contains(typed));
    EXPECT_EQ(fonts.fonts[typed].cmap, fonts.cmaps[cmap]);
    ASSERT_TRUE(fonts.fonts.contains(untyped));
    EXPECT_EQ(fonts.fonts[untyped].cmap.get(), fonts.fonts[typed].cmap.get());  // shared, not copied
    EXPECT_EQ(decode_text_string(fonts.fonts[inline_encoding], "A"), "C");
    EXPECT_EQ(decode_text_string(fonts.fonts[shared], "A"), "B");
    EXPECT_EQ(fonts.fonts[shared].differences.get(), fonts.fonts[untyped].differences.get());
    ASSERT_TRUE(fonts.fonts.contains(named));
    // An empty CMap is not attached and an encoding name gives no Differences, so this font
    // decodes by the code page. Attaching the empty CMap would lose its non-ASCII characters.
    EXPECT_FALSE(fonts.fonts[named].cmap);
    EXPECT_FALSE(fonts.fonts[named].differences);
    EXPECT_FALSE(fonts.fonts.contains(not_font));
    EXPECT_FALSE(fonts.fonts.contains(encoding));
}

}  // namespace
}  // namespace mendrel::runner::pdf
