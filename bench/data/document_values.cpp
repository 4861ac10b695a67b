// TOML text to canonical text on a 1 MiB spec document, and glob matching.
// Peers: toml11's reader for the parse step alone, libc fnmatch for globs.

#include <fnmatch.h>

#include <sstream>

#include <benchmark/benchmark.h>
#include <toml.hpp>

#include "core/glob.hpp"
#include "documents/canonical.hpp"
#include "documents/comments.hpp"
#include "documents/parse.hpp"
#include "documents/toml.hpp"

using namespace mendrel;
using namespace mendrel::documents;

namespace {

// A Suite with many cases, just under the 1 MiB limit and the key limit.
const std::string& big_document() {
    static const std::string doc = [] {
        std::string d = "apiVersion = \"v1\"\nkind = \"Suite\"\n\n[metadata]\nname = \"big\" # the suite\n\n[spec]\ntests = [\"a\", \"b\"]\n";
        // The padding makes each case 652 to 661 bytes long, so roughly 1590 cases fill the
        // document. A shorter filler would fit more cases, and with them more keys, into the same
        // size.
        std::string filler(560, 'x');
        for (int i = 0;; ++i) {
            std::string c = "\n# case " + std::to_string(i) + "\n[[spec.cases]]\nname = \"case-" + std::to_string(i) +
                            "\"\nparams = { x = " + std::to_string(i) + ", y = [1.5, -2, true], note = \"" + filler +
                            "\" }\n";
            // Tested before appending, so the text never passes 1048576 bytes and ends after a
            // whole case, which keeps it valid TOML.
            if (d.size() + c.size() > 1048576) break;
            d += c;
        }
        return d;
    }();
    return doc;
}

void BM_TomlToCanonical(benchmark::State& state) {
    const std::string& text = big_document();
    for (auto _ : state) {
        auto tree = parse_document_toml(text);
        // The comments are collected from the text and handed over beside the tree, so the figure
        // covers parsing, collecting and writing. std::get throws if parsing gave anything but a
        // tree, so a rejected document is not timed as if it had been written.
        auto canonical = write_canonical_document(std::get<json::Json>(tree), ObjectKind::Suite, collect_document_comments(text));
        benchmark::DoNotOptimize(canonical);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlToCanonical)->Unit(benchmark::kMillisecond);

void BM_TomlParse(benchmark::State& state) {
    const std::string& text = big_document();
    // Spelled out in full because this toml namespace and toml11's global one are both visible
    // here, and a bare toml would be ambiguous.
    for (auto _ : state) benchmark::DoNotOptimize(mendrel::documents::toml::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParse)->Unit(benchmark::kMillisecond);

void BM_TomlParse_toml11(benchmark::State& state) {
    const std::string& text = big_document();
    for (auto _ : state) {
        // Parsing uses up the stream, so each iteration needs a new one, and copying the text into
        // it counts in this time.
        std::istringstream in(text);
        benchmark::DoNotOptimize(::toml::parse(in, "big.toml"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParse_toml11)->Unit(benchmark::kMillisecond);

const std::vector<std::pair<std::string, std::string>>& glob_cases() {
    // The first, third and fourth pairs match; the second fails at its ending. In the third, the
    // question mark takes 1, the set takes b and the last star takes yz. The fifth text has no d,
    // so it cannot match, but its 200 letters a offer a backtracking matcher many places to try.
    static const std::vector<std::pair<std::string, std::string>> cases = {
        {"*.example.com", "www.shop.example.com"},
        {"*.example.com", "www.example.org"},
        {"file?.[a-c]x*", "file1.bxyz"},
        {"[!a-m]*-prod-*", "web-prod-eu-1"},
        {"*a*b*c*d*", std::string(200, 'a') + "bcx"},
    };
    return cases;
}

void BM_GlobMatch(benchmark::State& state) {
    std::vector<std::pair<GlobPattern, std::string>> compiled;
    // Compiled ahead of the loop, so only matching is timed; BM_GlobCompile times the other half.
    for (const auto& [p, t] : glob_cases()) compiled.emplace_back(GlobPattern::compile(p), t);
    for (auto _ : state)
        for (const auto& [g, t] : compiled) benchmark::DoNotOptimize(glob_is_match(g, t));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * compiled.size()));
}
BENCHMARK(BM_GlobMatch);

// fnmatch takes the pattern as text on each call, so there is no compile step to leave out. With
// flags 0 a star also matches slashes and leading dots.
void BM_GlobMatch_fnmatch(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [p, t] : glob_cases()) benchmark::DoNotOptimize(fnmatch(p.c_str(), t.c_str(), 0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glob_cases().size()));
}
BENCHMARK(BM_GlobMatch_fnmatch);

void BM_GlobCompile(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [p, t] : glob_cases()) benchmark::DoNotOptimize(GlobPattern::compile(p));
}
BENCHMARK(BM_GlobCompile);

}  // namespace
