// The object table: the document checks, the linear scan for object
// headers with its stream delimiting rules, later definitions, object
// streams, and the scan's walk budget.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runner/engines/pdf/budget.hpp"
#include "runner/engines/pdf/document_checks.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "support/log_capture.hpp"
#include "runner/support/pdf_writer.hpp"

namespace mendrel::runner::pdf {
namespace {

// The budget is given the file size because the allowance for scan walks is a multiple of it.
PdfObjectTable scan(std::string_view bytes) {
    PdfBudget budget(bytes.size());
    return scan_objects(bytes, budget);
}

// The marker keeps an absent object distinct from one with an empty body and makes a failed
// comparison readable.
std::string dict_of(const PdfObjectTable& t, uint32_t n) {
    const PdfObject* o = t.find(n);
    return o ? std::string(o->dict) : "(missing)";
}

// nullopt stands for both an absent object and one without usable stream data, so tests that care
// check find() as well.
std::optional<std::string> stream_of(const PdfObjectTable& t, uint32_t n) {
    const PdfObject* o = t.find(n);
    if (!o || !o->stream) return std::nullopt;
    return std::string(*o->stream);
}

TEST(PdfDocumentChecks, TheHeaderLiesWithinTheFirst1024Bytes) {
    std::string file(2000, ' ');
    // The five bytes fill offsets 1019 to 1023, the last that fit. One further on, the "-" would
    // be byte 1025 of the file.
    file.replace(1019, 5, "%PDF-");
    EXPECT_TRUE(has_pdf_header(file));
    file = std::string(2000, ' ');
    file.replace(1020, 5, "%PDF-");
    EXPECT_FALSE(has_pdf_header(file));
    EXPECT_FALSE(has_pdf_header("%PDF"));
}

// The key must end after "Encrypt", so /EncryptMetadata and /Encryptx do not count. Its value must
// be a dictionary or a full reference with both numbers and "R"; comments and white space may
// stand between the parts, and "0R" needs no blank.
TEST(PdfDocumentChecks, EncryptionIsADictionaryOrAReference) {
    struct Case {
        std::string trailer;
        bool encrypted;
    } cases[] = {
        {"<< /Encrypt 5 0 R >>", true},
        {"<< /Encrypt<< /Filter /Standard >> >>", true},
        {"<< /Encrypt %note\n 5 %more\n 0R >>", true},
        {"<< /Encrypt null >>", false},
        {"<< /EncryptMetadata true >>", false},
        {"<< /Encryptx 5 0 R >>", false},
        {"<< /Encrypt 5 R >>", false},
        {"/Encrypt", false},
        // One ignored occurrence does not hide a later one.
        {"<< /Encrypt null /Info 1 0 R >> << /Encrypt 7 0 R >>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_encrypted("%PDF-1.4\n" + c.trailer), c.encrypted) << c.trailer;
}

TEST(PdfObjectScan, HeadersAreFoundOnlyWhereTheyStand) {
    const std::string file =
        "%PDF-1.4\n"
        "1 0 obj<</A 1>>endobj\n"          // no white space after "obj"
        "x2 0 obj <</B 2>> endobj\n"       // first digit after a letter
        "3 0 objx <</C 3>> endobj\n"       // "obj" followed by a letter
        "4 0 obj\n(body text) endobj\n"    // a body that is no dictionary
        "5 0 obj\n<</E 5>>\nendobj\n"
        "4294967295 0 obj <</Big 1>> endobj\n"
        "4294967296 0 obj <</Over 1>> endobj\n"
        "6 4294967296 obj <</Gen 1>> endobj\n";
    // Object and generation numbers must both fit in 32 bits: 4294967295 is the largest accepted,
    // and one more in either place drops the header.
    auto t = scan(file);
    EXPECT_EQ(dict_of(t, 1), "<</A 1>>");
    EXPECT_FALSE(t.find(2));
    EXPECT_FALSE(t.find(3));
    // A body that is no dictionary runs up to "endobj", so the blank before it is kept. A
    // dictionary ends at its own ">>".
    EXPECT_EQ(dict_of(t, 4), "(body text) ");
    EXPECT_EQ(dict_of(t, 5), "<</E 5>>");
    EXPECT_EQ(dict_of(t, 4294967295u), "<</Big 1>>");
    EXPECT_FALSE(t.find(6));
    // "294967296 0 obj" follows a digit: no header either.
    EXPECT_FALSE(t.find(294967296u));
    // Objects 1, 4, 5 and 4294967295.
    EXPECT_EQ(t.size(), 4u);
}

TEST(PdfObjectScan, LaterDefinitionsWinAndBodiesHideHeaders) {
    const std::string file =
        "%PDF-1.4\n1 0 obj <</V (old)>> endobj\n"
        "2 0 obj <</S (7 0 obj <</Hidden 1>> endobj)>> endobj\n"
        "1 0 obj <</V (new)>> endobj\n";
    auto t = scan(file);
    EXPECT_EQ(dict_of(t, 1), "<</V (new)>>");
    // Object 7 stands inside a string in the dictionary of object 2. The scan goes on after that
    // dictionary and never looks for headers within it.
    EXPECT_FALSE(t.find(7));
}

// /Length is used only if "endstream" follows the data it measures; otherwise the data runs to the
// next "endstream". With length 2, "ab" is followed by "c", so the search finds "abc". A correct
// length does not prevent the end-of-line trim: the 6 bytes "abcde\n" lose their line feed.
TEST(PdfObjectScan, StreamsAreDelimitedByLengthOrEndstream) {
    struct Case {
        std::string name;
        std::string object;
        std::optional<std::string> data;
    } cases[] = {
        {"exact length", "<</Length 5>>\nstream\nab\ncd\nendstream", "ab\ncd"},
        {"data ending in a line feed loses it", "<</Length 6>>\nstream\nabcde\n\nendstream", "abcde"},
        {"data ending in CR LF loses both", "<</Length 7>>\nstream\r\nabcde\r\n\r\nendstream", "abcde"},
        {"indirect length", "<</Length 9 0 R>>\nstream\nabc\nendstream", "abc"},
        {"length past the end of the file", "<</Length 99999>>\nstream\nabc\nendstream", "abc"},
        {"length not reaching endstream", "<</Length 2>>\nstream\nabc\nendstream", "abc"},
        {"negative length", "<</Length -1>>\nstream\nabc\nendstream", "abc"},
        {"CR alone", "<</Length 3>>\nstream\rabc\nendstream", "abc"},
        {"images are never decoded", "<</Subtype /Image /Length 3>>\nstream\nabc\nendstream", std::nullopt},
        {"unknown filter", "<</Filter /LZWDecode /Length 3>>\nstream\nabc\nendstream", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = scan("%PDF-1.4\n1 0 obj\n" + c.object + "\nendobj\n2 0 obj <</After 1>> endobj\n");
        // An image or a stream with an unknown filter stays in the table; it merely has no data.
        ASSERT_TRUE(t.find(1)) << c.name;
        EXPECT_EQ(stream_of(t, 1), c.data) << c.name;
        // Finding object 2 shows that the scan went on behind the stream.
        EXPECT_EQ(dict_of(t, 2), "<</After 1>>") << c.name;
    }
}

// In the unclosed case two dictionaries open and one closes. The balanced pair of object 3 cannot
// close the other, so skipping to the end of object 1 would lose object 3 as well.
TEST(PdfObjectScan, BrokenObjectsAreDroppedAndTheScanGoesOnAfterObj) {
    struct Case {
        std::string name;
        std::string object;
    } cases[] = {
        {"data on the stream line", "<</Length 3>> streamabc\nendstream"},
        {"stream followed by a blank", "<</Length 3>> stream"},
        {"no endstream", "<</Length 3>>\nstream\nabc"},
        {"unclosed dictionary", "<</A <</B 1>>"},
        {"body without endobj", "(never ended"},
    };
    for (const auto& c : cases) {
        // The dropped object's bytes are scanned again: a header inside
        // them is found (a dictionary needs no "endobj").
        auto t = scan("%PDF-1.4\n1 0 obj " + c.object + " 3 0 obj <</Inside 1>>");
        EXPECT_FALSE(t.find(1)) << c.name;
        EXPECT_EQ(dict_of(t, 3), "<</Inside 1>>") << c.name;
    }
}

TEST(PdfObjectScan, TheWalkBudgetKeepsHostileScansLinear) {
    // Each header opens a dictionary that never closes: every walk would
    // run to the end of the file.
    std::string file = "%PDF-1.4\n1 0 obj <</Kept 1>> endobj\n";
    // The file is about 289 kB. 20000 walks to its end, half its length on average, would cover
    // some 2.9 GB, while 32 times the size allows about 9 MB.
    for (int i = 0; i < 20000; ++i) file += fmt::format("{} 0 obj << ", i + 2);
    test::LogCapture logs("warn");
    PdfBudget budget(file.size());
    auto t = scan_objects(file, budget);
    EXPECT_EQ(dict_of(t, 1), "<</Kept 1>>");
    // Object 1 stands before the hostile headers and is read before the budget runs out.
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(budget.scan_left, 0u);
    EXPECT_TRUE(budget.was_hit(Bound::ScanWalk));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("object scan walks of 32 times the file size"), std::string::npos) << lines[0];

    // Comments chained after candidate headers cost one lookup each.
    std::string comments = "%PDF-1.4\n";
    // The first "%" makes the rest of the line one comment. Skipping it afresh from each of the
    // 100000 candidates would cover about 15 GB and use up the budget; the line feed then ends it,
    // so object 9 can be read.
    for (int i = 0; i < 100000; ++i) comments += "1 %";
    comments += "\n9 0 obj <</Last 1>> endobj";
    PdfBudget fresh(comments.size());
    auto c = scan_objects(comments, fresh);
    EXPECT_EQ(dict_of(c, 9), "<</Last 1>>");
    EXPECT_FALSE(fresh.was_hit(Bound::ScanWalk));
}

// /N and /First are passed in and may be wrong on purpose, while /Length matches the payload. The
// object stream is number 50; extra holds objects placed before it in the file.
std::string object_stream_file(const std::string& header, const std::string& data, int64_t n, int64_t first,
                               const std::string& extra = "") {
    const std::string payload = header + data;
    return fmt::format("%PDF-1.5\n{}50 0 obj\n<</Type /ObjStm /N {} /First {} /Length {}>>\nstream\n{}\nendstream\nendobj\n",
                       extra, n, first, payload.size(), payload);
}

TEST(PdfObjectStreams, ObjectsAreAddedWhereTheirNumbersAreFree) {
    // Pairs of object number and offset, the offsets counted from /First. Each dictionary takes 8
    // bytes, hence 0, 8 and 16.
    const std::string header = "10 0 11 8 12 16 ";
    const std::string data = "<</A 1>><</B 2>><</C 3>>";
    auto t = scan(object_stream_file(header, data, 3, static_cast<int64_t>(header.size()),
                                     "11 0 obj <</Direct 1>> endobj\n"));
    // A separate step after the scan: it adds the objects packed in object streams to the same
    // table.
    expand_object_streams(t);
    EXPECT_EQ(dict_of(t, 10), "<</A 1>>");
    EXPECT_EQ(dict_of(t, 11), "<</Direct 1>>");  // the direct object wins
    EXPECT_EQ(dict_of(t, 12), "<</C 3>>");
    // An object taken from an object stream has no stream of its own.
    EXPECT_FALSE(t.find(10)->stream);
}

TEST(PdfObjectStreams, CountsFirstAndOffsetsAreChecked) {
    // N 10000 is used, 10001 ignored whole.
    std::string header, data;
    for (int i = 0; i < 10001; ++i) {
        // The offset is the size of the data before this object is appended, so the pair has to be
        // written first.
        header += fmt::format("{} {} ", 1000 + i, data.size());
        data += fmt::format("<</I {}>>", i);
    }
    for (int64_t n : {10000, 10001}) {
        auto t = scan(object_stream_file(header, data, n, static_cast<int64_t>(header.size())));
        expand_object_streams(t);
        // 10000 objects and the object stream itself make 10001. With N at 10001 just the object
        // stream remains.
        EXPECT_EQ(t.size(), n == 10000 ? 10001u : 1u) << n;
    }
    // An unreadable pair ends the list but keeps the pairs before it: 4294967296 does not fit in
    // 32 bits, so object 1 stays and object 3 is lost. Otherwise the smaller of N and the number
    // of pairs counts.
    struct Case {
        std::string name;
        std::string header;
        int64_t n;
        // Added to the true header size, so 0 stands for a correct /First.
        int64_t first_delta;
        // An object ends where the next pair's offset begins. In "1 4 2 0" object 1 would run from
        // 4 back to 0 and is left out, while object 2, the last, runs to the end of the data.
        std::vector<uint32_t> found;
    } cases[] = {
        {"First past the data", "1 0 ", 1, 1000, {}},
        {"negative First", "1 0 ", 1, -100000, {}},
        {"negative N", "1 0 ", -1, 0, {}},
        {"overflowing offset ends the pairs", "1 0 2 4294967296 3 4 ", 3, 0, {1}},
        {"incomplete pair", "1 0 2 ", 3, 0, {1}},
        {"offsets out of order", "1 4 2 0 ", 2, 0, {2}},
        {"fewer pairs than N", "1 0 ", 5, 0, {1}},
        {"more pairs than N", "1 0 2 4 ", 1, 0, {1}},
    };
    for (const auto& c : cases) {
        const std::string body = "<<>><<>><<>>";
        auto t = scan(object_stream_file(c.header, body, c.n, static_cast<int64_t>(c.header.size()) + c.first_delta));
        expand_object_streams(t);
        std::vector<uint32_t> found;
        for (auto& [number, o] : t.objects())
            if (number != 50) found.push_back(number);
        // No case finds more than one object, so the comparison does not depend on the order of
        // the table.
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST(PdfObjectStreams, OverlappingObjectsShareTheStreamsBytes) {
    // Offsets that alternate between the start and the end make each object
    // span the whole data; the table holds views, not copies.
    std::string header;
    const std::string data(100000, 'x');
    // Even object numbers start at 0 and end at the next offset, 99999. Copies for about 5000 of
    // them would take some 500 MB.
    for (int i = 0; i < 10000; ++i) header += fmt::format("{} {} ", i + 1, i % 2 ? 0 : 99999);
    auto t = scan(object_stream_file(header, data, 10000, static_cast<int64_t>(header.size())));
    expand_object_streams(t);
    ASSERT_TRUE(t.find(2));
    EXPECT_EQ(t.find(2)->dict.size(), 99999u);
    // Equal pointers show that both objects refer to the same bytes.
    EXPECT_EQ(t.find(2)->dict.data(), t.find(4)->dict.data());
}

TEST(PdfObjectStreams, TheWritersObjectStreamIsRead) {
    test::PdfWriter w;
    w.use_object_stream(true);
    const uint32_t a = w.add("<< /Type /Catalog /Pages 2 0 R >>");
    const uint32_t b = w.add("[1 0 R (x)]");
    auto t = scan(w.finish(a));
    expand_object_streams(t);
    // The line feed belongs to the text because an object in an object stream reaches to the next
    // offset or the end of the data. The scan would have ended this dictionary at ">>".
    EXPECT_EQ(dict_of(t, a), "<< /Type /Catalog /Pages 2 0 R >>\n");
    EXPECT_EQ(dict_of(t, b), "[1 0 R (x)]\n");
}

}  // namespace
}  // namespace mendrel::runner::pdf
