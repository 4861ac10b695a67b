// Whole documents: which files count as PDFs, the page tree and its
// fallbacks, resources of pages and parents, content arrays, the byte
// limit, and hostile documents that must stay within their bounds.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "runner/engines/pdf/pdf_text.hpp"
#include "support/log_capture.hpp"
#include "runner/support/pdf_writer.hpp"
#include "runner/support/png_fixtures.hpp"

namespace mendrel::runner::pdf {
namespace {

using test::PdfWriter;

// Feeds whole documents to pdf_text and compares the text, or its absence, with what the objects
// should give. The tests run from recognising a file, through the page tree, fonts and content
// streams, to the fallbacks and the bounds on work and memory. Documents with a special structure
// are built in a fixed order: object numbers are reserved where objects point at each other, the
// bodies are set, and finish writes the file around a root. Where finish is given a page instead
// of a catalog, there is no tree to walk and the reader must find the page among the objects.
std::optional<std::string> text_of(const std::string& bytes, size_t limit = 65536) { return pdf_text(bytes, limit); }

TEST(PdfRecognition, HeaderOrNameDecides) {
    // A byte order mark and up to 16 blanks may stand before the header whatever the name is; the
    // next line has 17 and fails.
    EXPECT_TRUE(looks_like_pdf("x.txt", "\xEF\xBB\xBF" + std::string(16, ' ') + "%PDF-1.7"));
    EXPECT_FALSE(looks_like_pdf("x.txt", "\xEF\xBB\xBF" + std::string(17, ' ') + "%PDF-1.7"));
    EXPECT_TRUE(looks_like_pdf("x", std::string(16, '\n') + "%PDF-"));
    // The hyphen belongs to the header: four matching characters are not enough.
    EXPECT_FALSE(looks_like_pdf("x", "%PDF"));
    EXPECT_TRUE(looks_like_pdf("x.pdf", std::string(17, ' ') + "%PDF-1.7"));
    EXPECT_TRUE(looks_like_pdf("report.PDF", std::string(600, 'x') + "%PDF-1.4"));
    EXPECT_FALSE(looks_like_pdf("report.txt", std::string(600, 'x') + "%PDF-1.4"));
    // With a .pdf name the header has to end within the first 1024 bytes: 1019 + 5 = 1024 passes,
    // and 1020 + 5 = 1025 on the next line does not.
    EXPECT_TRUE(looks_like_pdf("report.pdf", std::string(1019, 'x') + "%PDF-1.4"));
    EXPECT_FALSE(looks_like_pdf("report.pdf", std::string(1020, 'x') + "%PDF-1.4"));
    // A name that is just "pdf", without a dot, does not count as the extension, so the rule of 16
    // blanks applies and 17 are too many.
    EXPECT_FALSE(looks_like_pdf("pdf", std::string(17, ' ') + "%PDF-"));
    EXPECT_FALSE(looks_like_pdf("\xe2\x82\xac\xe2\x82\xac", "plain"));
}

TEST(PdfDocumentText, PagesInOrderWithTheirFonts) {
    const std::string doc = test::text_document({
        "BT /F1 12 Tf 72 720 Td (Hello) Tj ET BT /F1 12 Tf 72 700 Td (World) Tj ET",
        "BT /F2 12 Tf " + test::pdf_hex(test::f2_codes(U"\u00c9t\u00e9 fine")) + " Tj ET",
        "BT /F3 12 Tf (it's \x80 5) Tj ET",
    });
    // The second text object starts 20 units below the first, hence the line feed between Hello
    // and World. Pages are joined by a line feed as well, and in F3 the byte \x80 reads as the
    // euro sign.
    EXPECT_EQ(text_of(doc), "Hello\nWorld\n\u00c9t\u00e9 fine\nit's \u20ac 5");
    // The same through an object stream, uncompressed content.
    const std::string packed = test::text_document({"BT /F1 1 Tf (Hello) Tj ET"}, {false, true});
    EXPECT_EQ(text_of(packed), "Hello");
}

TEST(PdfDocumentText, NoTextMeansNone) {
    EXPECT_EQ(text_of(test::text_document({"BT ET", "0 0 m 10 10 l S"})), std::nullopt);
    // Text operators are present here, but a result of nothing but blanks counts as no text.
    EXPECT_EQ(text_of(test::text_document({"BT (  \t ) Tj ET"})), std::nullopt);
    EXPECT_EQ(text_of("%PDF-1."), std::nullopt);  // shorter than 8 bytes
    // A limit of 0 gives no value at all, unlike a limit too small for the first character, which
    // gives an empty string.
    EXPECT_EQ(text_of(test::lines_document({"x"}), 0), std::nullopt);
    // 1100 blanks push the header past the first 1024 bytes, so the intact document behind them is
    // not read.
    EXPECT_EQ(text_of(std::string(1100, ' ') + test::lines_document({"x"})), std::nullopt);
}

TEST(PdfDocumentText, EncryptedDocumentsGiveNoText) {
    std::string doc = test::lines_document({"secret"});
    const size_t trailer = doc.rfind(">>\nstartxref");
    // Goes in just before the trailer's closing brackets. The content itself stays unencrypted, so
    // the missing text comes from the /Encrypt entry and not from unreadable data.
    doc.insert(trailer, " /Encrypt 99 0 R ");
    EXPECT_EQ(text_of(doc), std::nullopt);
}

TEST(PdfDocumentText, TheLimitCutsAtACharacterBoundary) {
    std::vector<std::string> lines;
    for (int i = 0; i < 8000; ++i) lines.push_back(fmt::format("line {:05} \xe9\xe9\xe9", i));
    const std::string doc = test::lines_document(lines);
    auto full = text_of(doc, 1 << 20);
    ASSERT_TRUE(full);
    EXPECT_GT(full->size(), 100000u);
    auto cut = text_of(doc, 65536);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->size(), 65536u);
    EXPECT_GE(cut->size(), 65534u);
    EXPECT_TRUE(utf8::valid(*cut));
    EXPECT_TRUE(full->starts_with(*cut));
    // Smaller than the first character: empty text.
    EXPECT_EQ(text_of(test::lines_document({"\xe9"}), 1), "");
}

TEST(PdfDocumentText, PagesStopAtTwiceTheLimit) {
    // Pages of one letter and many blanks: the text collected counts the
    // blanks, the text returned does not.
    std::vector<std::string> pages(3, test::lines_content({"a" + std::string(300, ' ')}));
    pages.push_back(test::lines_content({"never read"}));
    // Each page collects 301 bytes. Two pages make about 602, still under 2 * 400 = 800, so the
    // third is read; about 903 then stops the reader before the fourth. With a limit of 5000 the
    // stop lies at 10000 and all four are read.
    EXPECT_EQ(text_of(test::text_document(pages), 400), "a\na\na");
    EXPECT_EQ(text_of(test::text_document(pages), 5000), "a\na\na\nnever read");
}

// Writes a document around custom page objects. `pages` are page bodies;
// "{contents}" in them names the page's content stream.
struct Custom {
    PdfWriter w;
    uint32_t font = 0;
    Custom() { font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); }
    uint32_t content(const std::string& text) {
        // The text goes into the PDF string unescaped, so callers must not pass parentheses or
        // backslashes.
        return w.add_stream("", "BT /F1 12 Tf (" + text + ") Tj ET", true);
    }
};

TEST(PdfPageTree, CatalogTreeDepthAndCycles) {
    Custom c;
    const uint32_t resources = c.w.add(fmt::format("<< /Font << /F1 {} 0 R >> >>", c.font));
    // Reserved ahead of the pages, because pages name their parent and the parents name their
    // pages.
    const uint32_t catalog = c.w.reserve(), root = c.w.reserve(), mid = c.w.reserve();
    auto page = [&](const std::string& text, uint32_t parent) {
        return c.w.add(fmt::format("<< /Type /Page /Parent {} 0 R /Resources {} 0 R /Contents {} 0 R >>", parent,
                                   resources, c.content(text)));
    };
    const uint32_t p1 = page("one", root), p2 = page("two", mid), p3 = page("three", root);
    // "three" comes first in the tree, the cycle back to the root is
    // passed over, and the page listed twice is read once.
    c.w.set(mid, fmt::format("<< /Kids [{} 0 R {} 0 R {} 0 R] >>", p2, root, p2));
    c.w.set(root, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R {} 0 R] >>", p3, mid, p1));
    c.w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", root));
    // Object numbers run one, two, three, so this order can come from the tree alone and not from
    // a pass over the objects by number.
    EXPECT_EQ(text_of(c.w.finish(catalog)), "three\ntwo\none");
}

TEST(PdfPageTree, DeepTreesStopAt64Levels) {
    for (int levels : {63, 64, 70}) {
        Custom c;
        const uint32_t resources = c.w.add(fmt::format("<< /Font << /F1 {} 0 R >> >>", c.font));
        const uint32_t catalog = c.w.reserve();
        std::vector<uint32_t> nodes;
        for (int i = 0; i < levels; ++i) nodes.push_back(c.w.reserve());
        const uint32_t deep = c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents {} 0 R >>", resources,
                                                  c.content("deep")));
        // Hangs directly below the root node, so the tree has a page within reach even at 70
        // levels. Without it that case could turn into the one where no tree is usable and page
        // objects are read by number, the deep one included.
        const uint32_t shallow = c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents {} 0 R >>",
                                                     resources, c.content("shallow")));
        for (int i = 0; i < levels; ++i) {
            // Every node points to the next one, and the last points to the deep page.
            const uint32_t below = i + 1 < levels ? nodes[i + 1] : deep;
            c.w.set(nodes[i], i == 0 ? fmt::format("<< /Kids [{} 0 R {} 0 R] >>", below, shallow)
                                     : fmt::format("<< /Kids [{} 0 R] >>", below));
        }
        c.w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", nodes[0]));
        // The deep page sits at depth `levels`; depth 64 is still visited.
        EXPECT_EQ(text_of(c.w.finish(catalog)), levels <= 64 ? "deep\nshallow" : "shallow") << levels;
    }
}

TEST(PdfPageTree, WithoutAUsableTreePageObjectsAreReadInNumberOrder) {
    Custom c;
    const uint32_t resources = c.w.add(fmt::format("<< /Font << /F1 {} 0 R >> >>", c.font));
    // Object 999 does not exist, so the catalog leads nowhere and the pages have to be found by
    // their /Type.
    const uint32_t catalog = c.w.add("<< /Type /Catalog /Pages 999 0 R >>");
    for (const char* text : {"first", "second"})
        c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents {} 0 R >>", resources, c.content(text)));
    EXPECT_EQ(text_of(c.w.finish(catalog)), "first\nsecond");
}

TEST(PdfPageTree, OnlyTheLowestNumberedCatalogIsUsed) {
    Custom c;
    const uint32_t resources = c.w.add(fmt::format("<< /Font << /F1 {} 0 R >> >>", c.font));
    auto page = [&](const char* text) {
        return c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents {} 0 R >>", resources, c.content(text)));
    };
    const uint32_t a = page("a"), b = page("b");
    const uint32_t first = c.w.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", b));
    c.w.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", a));
    // The other outcomes would look different: "a" for the later catalog, "b" and "a" for both
    // catalogs, "a" and "b" for page objects in number order.
    EXPECT_EQ(text_of(c.w.finish(first)), "b");
}

TEST(PdfPageResources, PageParentAndDocumentMapsNearestFirst) {
    Custom c;
    const uint32_t plain = c.font;
    // Code 65 is the letter A. This font turns it into Z and the next one into Y, so the output
    // tells which font was used for each (A).
    const uint32_t z_font = c.w.add("<< /Type /Font /Encoding << /Differences [65 /Z] >> >>");
    const uint32_t y_font = c.w.add("<< /Type /Font /Encoding << /Differences [65 /Y] >> >>");
    const uint32_t catalog = c.w.reserve(), parent = c.w.reserve();
    // F1 is plain in the document, Z in the parent, Y on page two. F9 is
    // only known document-wide (from an unrelated object).
    c.w.add(fmt::format("<< /Font << /F1 {} 0 R /F9 {} 0 R >> >>", plain, y_font));
    // Both pages share this content, so their texts differ just by the font maps. On page one F1
    // comes from the parent and gives Z; on page two its own F1 gives Y. F9 is found in the
    // document-wide map on both and gives Y.
    const uint32_t content = c.w.add_stream("", "BT /F1 1 Tf (A) Tj /F9 1 Tf (A) Tj ET");
    const uint32_t p1 = c.w.add(fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R >>", parent, content));
    const uint32_t p2 = c.w.add(fmt::format(
        "<< /Type /Page /Parent {} 0 R /Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>", parent, y_font,
        content));
    c.w.set(parent, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Resources << /Font << /F1 {} 0 R >> >> >>",
                                p1, p2, z_font));
    c.w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", parent));
    // Document-wide, F1 ends as page two's (the highest object number);
    // page one sees its parent's over it.
    EXPECT_EQ(text_of(c.w.finish(catalog)), "ZY\nYY");
}

TEST(PdfPageResources, ContentArraysAndMissingStreams) {
    Custom c;
    const uint32_t resources = c.w.add(fmt::format("<< /Font << /F1 {} 0 R >> >>", c.font));
    const uint32_t a = c.content("a"), b = c.content("b");
    // The array is an object of its own, reached through a reference. Object 98 does not exist and
    // is passed over without losing the stream after it.
    const uint32_t array = c.w.add(fmt::format("[{} 0 R 98 0 R {} 0 R]", a, b));
    const uint32_t catalog = c.w.reserve(), pages = c.w.reserve();
    const uint32_t p1 = c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents {} 0 R >>", resources, array));
    // A direct array in reverse order over the same streams: the order of the array counts, not
    // the object numbers, and a stream may serve several pages.
    const uint32_t p2 = c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents [{} 0 R {} 0 R] >>",
                                            resources, b, a));
    // Missing streams still make the page count as read: no fallback.
    const uint32_t p3 = c.w.add(fmt::format("<< /Type /Page /Resources {} 0 R /Contents 97 0 R >>", resources));
    c.w.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R {} 0 R] >>", p1, p2, p3));
    c.w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    EXPECT_EQ(text_of(c.w.finish(catalog)), "a\nb\nb\na");
}

// Streams of one page are joined by a line feed, also inside a string.
TEST(PdfPageResources, StreamsJoinedInsideOneTextObject) {
    PdfWriter w;
    // Neither stream holds a complete string, so the text is found only when the streams are
    // joined before they are split into tokens.
    const uint32_t s1 = w.add_stream("", "BT (He");
    const uint32_t s2 = w.add_stream("", "llo) Tj ET");
    const uint32_t page = w.add(fmt::format("<< /Type /Page /Contents [{} 0 R {} 0 R] >>", s1, s2));
    EXPECT_EQ(text_of(w.finish(page)), "He\nllo");
}

TEST(PdfFallback, ContentLikeStreamsWhenNoPageHasContents) {
    PdfWriter w;
    // The page has no /Contents, which is what sends the reader to the streams themselves, in
    // number order.
    const uint32_t page = w.add("<< /Type /Page >>");
    w.add_stream("", "BT (second) Tj ET", true);
    // This stream and the next three must be left out, each for its own reason: a character map
    // and an image although both contain text operators, a stream with Tj but no BT, and one
    // shorter than an operator.
    const uint32_t cmap = w.add_stream("", test::tounicode_cmap({"<01> <0041>"}, {}) + " BT (cmap) Tj ET");
    w.add_stream("/Subtype /Image", "BT (image) Tj ET");
    w.add_stream("", "no text operators (hidden) Tj");
    w.add_stream("", "B");
    w.add_stream("", "BT (third) Tj ET");
    (void)cmap;
    EXPECT_EQ(text_of(w.finish(page)), "second\nthird");
}

TEST(PdfHostile, NestingAMillionLevelsDeep) {
    for (const std::string& opener : {std::string("<<"), std::string("["), std::string("(")}) {
        std::string body;
        body.reserve(2100000);
        for (int i = 0; i < 1000000; ++i) body += opener;
        PdfWriter w;
        const uint32_t font = w.add("<< /Type /Font >>");
        // The brackets are never closed, and this object stands before the content and the page,
        // which must be found all the same. A parser that calls itself once per level would run
        // out of stack here.
        w.add("<< /Deep " + body + " >>");
        const uint32_t content = w.add_stream("", "BT /F1 1 Tf (kept) Tj " + body + " ET");
        const uint32_t page = w.add(fmt::format(
            "<< /Type /Page /Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>", font, content));
        auto text = text_of(w.finish(page));
        ASSERT_TRUE(text) << opener;
        // Just the beginning is fixed, because what the unclosed openers do to the rest of the
        // content depends on the opener.
        EXPECT_TRUE(text->starts_with("kept")) << opener;
    }
}

TEST(PdfHostile, KidsAndParentCyclesEnd) {
    Custom c;
    const uint32_t catalog = c.w.reserve(), a = c.w.reserve(), b = c.w.reserve(), page = c.w.reserve();
    // Each of a and b is both kid and parent of the other, so neither the walk down through /Kids
    // nor the search up through /Parent would end without a guard.
    c.w.set(a, fmt::format("<< /Kids [{} 0 R] /Parent {} 0 R >>", b, b));
    c.w.set(b, fmt::format("<< /Kids [{} 0 R {} 0 R] /Parent {} 0 R /Resources << /Font << /F1 {} 0 R >> >> >>", a,
                           page, a, c.font));
    // The page is its own parent, too.
    c.w.set(page, fmt::format("<< /Type /Page /Parent {} 0 R /Kids [{} 0 R] /Contents {} 0 R >>", page, a,
                              c.content("cycles")));
    c.w.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", a));
    EXPECT_EQ(text_of(c.w.finish(catalog)), "cycles");
}

TEST(PdfHostile, DecompressionBombsStayWithinTheDocumentBudget) {
    PdfWriter w;
    const test::Bytes z = test::zlib_zeros(64ull << 20);
    const std::string bomb(z.begin(), z.end());
    const uint32_t before = w.add_stream("", "BT (before) Tj ET", true);
    // The data is compressed already, so the filter is written by hand. No page refers to these
    // streams, yet they use up the budget, as the empty stream after them shows.
    for (int i = 0; i < 6; ++i) w.add_stream("/Filter /FlateDecode", bomb);
    const uint32_t after = w.add_stream("", "BT (after) Tj ET", true);
    const uint32_t page = w.add(fmt::format("<< /Type /Page /Contents [{} 0 R {} 0 R] >>", before, after));
    const std::string doc = w.finish(page);
    // Zeros shrink about a thousandfold, so six times 64 MiB fit in a file of under 1 MiB.
    EXPECT_LT(doc.size(), 1u << 20);
    // Four bombs spend the document's 16 MiB: the stream after them has no
    // data, the one before keeps its text.
    EXPECT_EQ(text_of(doc), "before");
}

TEST(PdfHostile, ObjectNumbersAtAndBeyondTheLimit) {
    const std::string content = "BT (top) Tj ET";
    // 4294967295 is the largest 32-bit number and is accepted. 4294967296 would wrap to 0 in 32
    // bits; its page has to be dropped, or "over" would appear in the text. The file has no
    // cross-reference table or trailer, so its objects are found by reading through it.
    std::string doc = "%PDF-1.4\n"
                      "4294967295 0 obj << /Type /Page /Contents 4294967294 0 R >> endobj\n"
                      "4294967294 0 obj << /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream endobj\n"
                      "4294967296 0 obj << /Type /Page /Contents 1 0 R >> endobj\n"
                      "1 0 obj << /Length 16 >>\nstream\nBT (over) Tj ET\nendstream endobj\n";
    EXPECT_EQ(text_of(doc), "top");
}

TEST(PdfHostile, BrokenCrossReferencesDoNotMatter) {
    const std::string doc = test::lines_document({"Hello"});
    // Finds the table and not "startxref", which comes later in the file.
    const size_t xref = doc.find("xref\n");
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"no xref or trailer", doc.substr(0, xref)},
        {"garbage xref", doc.substr(0, xref) + "xref\n0 9999999999\nzzzz\ntrailer << /Root 77 0 R /Size -5 >>\n"
                                               "startxref\n-1\n%%EOF"},
        {"startxref past the end", doc.substr(0, doc.rfind("startxref")) + "startxref\n99999999\n%%EOF\n"},
        {"incremental update", doc + "5 0 obj << /Length 5 >> stream\nBT ET\nendstream endobj\n"},
    };
    // Asks for some text and does not compare it with Hello.
    for (const auto& c : cases) EXPECT_TRUE(text_of(c.bytes).has_value()) << c.name;
}

TEST(PdfHostile, TruncationAnywhereKeepsWhatIsIntact) {
    std::vector<std::string> pages;
    for (int i = 0; i < 5; ++i) pages.push_back(test::lines_content({fmt::format("page {}", i)}));
    const std::string doc = test::text_document(pages);
    auto full = text_of(doc);
    ASSERT_TRUE(full);
    // Steps of 7 bytes land in headers, dictionaries, streams and the trailer without reading the
    // file once per byte.
    for (size_t cut = 0; cut <= doc.size(); cut += 7) {
        auto text = text_of(doc.substr(0, cut));
        // No text is a valid answer for a short piece, such as the empty one at cut 0.
        if (!text) continue;
        EXPECT_TRUE(utf8::valid(*text)) << cut;
        EXPECT_LE(text->size(), full->size()) << cut;
    }
}

TEST(PdfHostile, EveryBoundWarnsOncePerDocument) {
    test::LogCapture logs("warn");
    // A form drawing itself ten times per level, on two pages.
    PdfWriter w;
    const uint32_t form = w.reserve();
    std::string draws = "BT (A) Tj ET";
    for (int i = 0; i < 10; ++i) draws += " /X Do";
    // The form has no resources of its own, so /X inside it is the page's /X, the form again.
    // Every level multiplies the draws by ten: ten levels would make ten billion.
    w.set_stream(form, "/Subtype /Form", draws);
    std::string kids;
    const uint32_t pages = w.reserve();
    for (int i = 0; i < 2; ++i) {
        const uint32_t content = w.add_stream("", "/X Do");
        kids += fmt::format("{} 0 R ", w.add(fmt::format(
                                           "<< /Type /Page /Parent {} 0 R /Resources << /XObject << /X {} 0 R >> >> "
                                           "/Contents {} 0 R >>",
                                           pages, form, content)));
    }
    w.set(pages, "<< /Type /Pages /Kids [" + kids + "] >>");
    const uint32_t catalog = w.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    const std::string doc = w.finish(catalog);
    // With the limit so large that the text never stops it, the work does.
    auto text = pdf_text(doc, size_t(1) << 40);
    ASSERT_TRUE(text);
    EXPECT_GT(text->size(), 1000u);
    auto lines = logs.lines();
    // Two pages draw the form, but the bound belongs to the document, so a single line is expected
    // and not one per page.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("64 MiB of content tokenized per document"), std::string::npos) << lines[0];
    // A second document warns again.
    pdf_text(doc, size_t(1) << 40);
    EXPECT_EQ(logs.lines().size(), 2u);
}

}  // namespace
}  // namespace mendrel::runner::pdf
