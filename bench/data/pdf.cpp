// The PDF text reader against poppler (on which pdftotext runs), both in
// process, on one 20-page document of about 50 KiB of text: Flate content,
// lines alternating between a WinAnsi font and a two-byte ToUnicode font.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "runner/engines/pdf/pdf_text.hpp"
#include "runner/support/pdf_writer.hpp"

namespace {

const std::string& document() {
    static const std::string doc = [] {
        std::vector<std::string> pages;
        for (int p = 0; p < 20; ++p) {
            std::string content = "BT 72 760 Td\n";
            for (int l = 0; l < 40; ++l) {
                const std::string line =
                    fmt::format("Page {:02} line {:02}: the quick brown fox jumps over the lazy dog {}", p, l, p * l);
                // Td moves relative to the start of the current line, so the steps add up: 760 -
                // 40 * 18 leaves the last line at y = 40, still above the page's origin.
                content += "0 -18 Td\n";
                if (l % 2 == 0) {
                    content += "/F1 10 Tf " + mendrel::test::pdf_literal(line) + " Tj\n";
                } else {
                    // Widening byte by byte gives one code point per character only because the
                    // line is pure ASCII.
                    std::u32string wide(line.begin(), line.end());
                    content += "/F2 10 Tf " + mendrel::test::pdf_hex(mendrel::test::f2_codes(wide)) + " Tj\n";
                }
            }
            pages.push_back(content + "ET\n");
        }
        return mendrel::test::text_document(pages);
    }();
    return doc;
}

void BM_PdfText(benchmark::State& state) {
    const std::string& doc = document();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = mendrel::runner::pdf::pdf_text(doc, 65536);
        // A failed read shows as text_bytes 0 instead of stopping the benchmark.
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.counters["file_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_PdfText)->Unit(benchmark::kMillisecond);

void BM_PdfText_pdftotext(benchmark::State& state) {
    const std::string& doc = document();
    size_t bytes = 0;
    for (auto _ : state) {
        // Poppler reads from the caller's buffer without copying it, so the bytes must outlive the
        // document; the static string does.
        std::unique_ptr<poppler::document> d(
            poppler::document::load_from_raw_data(doc.data(), static_cast<int>(doc.size())));
        std::string text;
        for (int i = 0; i < d->pages(); ++i) {
            std::unique_ptr<poppler::page> page(d->create_page(i));
            // to_utf8 gives a vector of bytes, not a string, hence the append by iterators.
            auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            text.append(utf8.begin(), utf8.end());
        }
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PdfText_pdftotext)->Unit(benchmark::kMillisecond);

}  // namespace
