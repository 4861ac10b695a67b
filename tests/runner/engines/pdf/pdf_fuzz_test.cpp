// Seeded mutations of the writer's documents, read in a child process whose
// address space is capped: no crash, no more text than the limit, valid
// UTF-8, and the same text when the same bytes are read again.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "runner/engines/pdf/pdf_text.hpp"
#include "runner/support/pdf_writer.hpp"

namespace mendrel::runner::pdf {
namespace {

// Derives 1500 damaged files from four fixture documents and reads each of them twice with
// pdf_text. One generator, started from this seed, makes every choice, so the bytes of a round
// depend on all rounds before it and a failing round is reached again by running from the start.
// The rounds run in the child process of a death test, which caps its own memory first and reports
// through its exit status. The second test reads the fixtures undamaged, which shows that the
// mutations start from documents with text.
constexpr uint64_t kSeed = 0x5eed0f0df;
constexpr int kRounds = 1500;
// The final size of a mutated file. Up to four edits can add to one another, so mutate cuts the
// result once more at the end.
constexpr size_t kMaxFile = 1 << 20;

std::vector<std::string> fixtures() {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back(fmt::format("fixture line {} caf\xe9", i));
    const std::string f2 = test::pdf_hex(test::f2_codes(U"two byte fi codes"));
    const std::vector<std::string> pages = {
        test::lines_content(lines),
        "BT /F2 12 Tf " + f2 + " Tj ET BT /F3 12 Tf 1 0 0 1 72 700 Tm (\x80 it's) Tj 1 0 0 1 72 680 Tm [(a) -300 (b)] TJ ET",
    };
    test::PdfWriter form;
    const uint32_t x = form.reserve();
    // The form's content draws /X, the name under which the page lists the form itself, so a
    // reader has to end a form that contains itself.
    form.set_stream(x, "/Subtype /Form", "BT (form) Tj ET /X Do");
    const uint32_t content = form.add_stream("", "/X Do BT (page) Tj ET");
    const uint32_t page = form.add(fmt::format(
        "<< /Type /Page /Resources << /XObject << /X {} 0 R >> >> /Contents {} 0 R >>", x, content));
    return {
        test::text_document(pages, {false, false}),
        test::text_document(pages, {true, false}),
        test::text_document(pages, {false, true}),
        form.finish(page),
    };
}

class Mutator {
public:
    explicit Mutator(uint64_t seed) : rng_(seed) {}

    std::string mutate(const std::vector<std::string>& sources) {
        std::string bytes = sources[pick(sources.size())];
        const int edits = 1 + static_cast<int>(pick(4));
        // A truncation can leave nothing. The loop then ends, because the edits index into the
        // bytes and need at least one.
        for (int i = 0; i < edits && !bytes.empty(); ++i) edit(bytes, sources);
        if (bytes.size() > kMaxFile) bytes.resize(kMaxFile);
        return bytes;
    }

private:
    // Gives 0 to n - 1. For n = 0 the upper bound would wrap around to the largest size_t, so that
    // case answers 0 without drawing a number.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    void edit(std::string& b, const std::vector<std::string>& sources) {
        static const std::vector<std::string> kTokens = {"obj", "endstream", "<<", "[", "(", " 0 obj ", "endobj",
                                                         "stream\n", ">>", ")", "BT ", " Tj", "/X Do "};
        switch (pick(6)) {
            case 0:  // bit flips
                for (size_t n = 1 + pick(8); n > 0; --n) b[pick(b.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:  // truncation
                b.resize(pick(b.size() + 1));
                break;
            case 2: {  // splice from another fixture
                const std::string& other = sources[pick(sources.size())];
                // The length stays within the rest of the other fixture: from 4000 in a file of
                // 5000 bytes, it is 0 to 1000.
                const size_t from = pick(other.size()), len = pick(std::min<size_t>(other.size() - from, 4096) + 1);
                b.insert(pick(b.size() + 1), other.substr(from, len));
                break;
            }
            case 3: {  // a range repeated
                const size_t from = pick(b.size()), len = 1 + pick(std::min<size_t>(b.size() - from, 256));
                const size_t times = 1 + pick(2000);
                const std::string range = b.substr(from, len);
                std::string repeated;
                for (size_t i = 0; i < times && repeated.size() < kMaxFile; ++i) repeated += range;
                b.insert(from, repeated);
                break;
            }
            case 4: {  // tokens inserted
                for (size_t n = 1 + pick(20); n > 0; --n) b.insert(pick(b.size() + 1), kTokens[pick(kTokens.size())]);
                break;
            }
            default: {  // one token repeated many times
                const std::string& t = kTokens[pick(kTokens.size())];
                std::string run;
                // Half of kMaxFile stops long runs: "endstream" ends after 58255 copies, while
                // 100000 copies of "<<" need just 200000 bytes.
                for (size_t n = 1 + pick(100000); n > 0 && run.size() < kMaxFile / 2; --n) run += t;
                b.insert(pick(b.size() + 1), run);
                break;
            }
        }
    }

    std::mt19937_64 rng_;
};

// 0 when every round held; otherwise the first failing round's number.
int fuzz_rounds() {
    const auto sources = fixtures();
    Mutator mutator(kSeed);
    for (int round = 0; round < kRounds; ++round) {
        const std::string bytes = mutator.mutate(sources);
        // Rounds 0, 3, 6 and so on use the small limit, so 500 of the 1500 rounds test the cut and
        // the rest mostly the parsing.
        const size_t limit = round % 3 == 0 ? 100 : 65536;
        auto first = pdf_text(bytes, limit);
        auto second = pdf_text(bytes, limit);
        const bool ok = first == second && (!first || (first->size() <= limit && utf8::valid(*first)));
        if (!ok) {
            std::cerr << "round " << round << " failed\n";
            // Counted from 1, so that a failure in round 0 differs from success.
            return round + 1;
        }
    }
    return 0;
}

TEST(PdfFuzzDeathTest, MutatedDocumentsStayWithinTheirBounds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto read_with_capped_memory = [] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // RLIMIT_AS counts address space already mapped, so the cap is the present size, in pages
        // from statm, plus 768 MiB.
        const rlim_t limit = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (768ull << 20);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        // The status is reduced to 0 or 1 because an exit status keeps 8 bits: a result of 256
        // would read as 0.
        _exit(fuzz_rounds() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(read_with_capped_memory(), ::testing::ExitedWithCode(0), "");
}

TEST(PdfFuzz, TheFixturesHaveText) {
    for (const auto& f : fixtures()) EXPECT_TRUE(pdf_text(f, 65536)) << f.substr(0, 200);
}

}  // namespace
}  // namespace mendrel::runner::pdf
