// Stream filters: the end-of-line trim, Flate with and without the zlib
// header within the per-stream and per-document caps, ASCII hexadecimal,
// unfiltered streams and unknown filters.

#include <gtest/gtest.h>

#include "runner/engines/pdf/filters.hpp"
#include "support/log_capture.hpp"
#include "runner/support/pdf_writer.hpp"
#include "runner/support/png_fixtures.hpp"

namespace mendrel::runner::pdf {
namespace {

std::optional<std::string> decode(std::string_view dict, std::string_view raw) {
    PdfBudget budget;
    return decode_stream_data(dict, raw, budget);
}

std::string zeros_flate(uint64_t count) {
    const test::Bytes z = test::zlib_zeros(count);
    return std::string(z.begin(), z.end());
}

TEST(PdfFilters, FilterNamesAndOrder) {
    const std::string z = test::flate("Hello");
    struct Case {
        std::string name;
        std::string dict;
        std::string raw;
        std::optional<std::string> out;
    } cases[] = {
        {"no filter", "<<>>", "plain", "plain"},
        {"empty array", "<< /Filter [] >>", "plain", "plain"},
        {"short name", "<< /Filter /Fl >>", z, "Hello"},
        {"array of one", "<< /Filter [/FlateDecode] >>", z, "Hello"},
        {"hex then Flate", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", test::pdf_hex(z).substr(1), "Hello"},
        {"hex short name", "<< /Filter /AHx >>", "48656c6c6f>", "Hello"},
        {"LZW", "<< /Filter /LZWDecode >>", "data", std::nullopt},
        {"known then unknown", "<< /Filter [/AHx /RunLengthDecode] >>", "41>", std::nullopt},
        {"misspelt", "<< /Filter /Flatedecode >>", z, std::nullopt},
        {"reference to an array", "<< /Filter 5 0 R >>", "plain", "plain"},
        {"parameters are not read", "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>", z, "Hello"},
        {"raw deflate", "<< /Filter /FlateDecode >>", test::raw_deflate("Hello"), "Hello"},
        {"truncated Flate", "<< /Filter /FlateDecode >>", z.substr(0, z.size() - 6), std::nullopt},
        {"garbage", "<< /Filter /FlateDecode >>", "not compressed at all", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.dict, c.raw), c.out) << c.name;
}

TEST(PdfFilters, TheEndOfLineTrim) {
    EXPECT_EQ(decode("<<>>", "ab\n"), "ab");
    EXPECT_EQ(decode("<<>>", "ab\r\n"), "ab");
    EXPECT_EQ(decode("<<>>", "ab\n\n"), "ab\n");
    EXPECT_EQ(decode("<<>>", "ab\r"), "ab");
    EXPECT_EQ(decode("<<>>", "\n"), "");
    // Ten hex digits give five bytes; what follows ">" is ignored; an odd
    // count pads the last nibble.
    EXPECT_EQ(decode("<< /Filter /AHx >>", "48 65 6C 6C 6F> 21"), "Hello");
    EXPECT_EQ(decode("<< /Filter /AHx >>", "414"), "A@");
    EXPECT_EQ(decode("<< /Filter /AHx >>", ">"), "");
}

TEST(PdfFilters, AFlateStreamWhoseChecksumEndsInALineFeedStillDecodes) {
    // Find data whose compressed form ends in 0x0A: the trim takes that
    // checksum byte, and the untrimmed data is decoded instead.
    std::string data, z;
    for (int i = 0;; ++i) {
        data = "text " + std::to_string(i);
        z = test::flate(data);
        if (z.back() == '\n') break;
    }
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", z), data);
}

TEST(PdfFilters, UnfilteredStreamsUpTo4MiB) {
    EXPECT_EQ(decode("<<>>", std::string(4194304, 'a'))->size(), 4194304u);
    EXPECT_EQ(decode("<<>>", std::string(4194305, 'a')), std::nullopt);
    // Measured before the trim.
    EXPECT_EQ(decode("<<>>", std::string(4194304, 'a') + "\n"), std::nullopt);
}

TEST(PdfFilters, FlateOutputIsCappedPerStreamAndPerDocument) {
    test::LogCapture logs("warn");
    const std::string five_mib = zeros_flate(5ull << 20);
    PdfBudget budget;
    for (int i = 0; i < 4; ++i) {
        auto out = decode_stream_data("<< /Filter /FlateDecode >>", five_mib, budget);
        ASSERT_TRUE(out) << i;
        EXPECT_EQ(out->size(), 4194304u) << i;
    }
    EXPECT_EQ(budget.flate_total, 16777216u);
    EXPECT_EQ(decode_stream_data("<< /Filter /FlateDecode >>", test::flate("x"), budget), std::nullopt);
    // Hex does not count against the budget.
    EXPECT_EQ(decode_stream_data("<< /Filter /AHx >>", "41", budget), "A");
    // One warning per bound, however often it stops a stream.
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("4 MiB of Flate output per stream"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("16 MiB of Flate output per document"), std::string::npos) << lines[1];

    // The last stream gets only what the document has left.
    PdfBudget nearly;
    nearly.flate_total = 16777216 - 10;
    EXPECT_EQ(decode_stream_data("<< /Filter /FlateDecode >>", five_mib, nearly)->size(), 10u);
    EXPECT_EQ(nearly.flate_total, 16777216u);
}

}  // namespace
}  // namespace mendrel::runner::pdf
