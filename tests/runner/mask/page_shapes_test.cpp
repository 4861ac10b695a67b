// What masking finds after the generated shapes of a hostile page
// (tests/support/page_shapes.hpp), whose cost bench/browser/redact_whole.cpp
// measures: a value at the documented depth is masked after a prefix of
// every shape, cut at any length (mid-escape too), as it is alone.

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/mask/pass_spelled_stretches.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/views_decoded.hpp"
#include "support/page_shapes.hpp"

namespace mendrel {
namespace {

const std::string kShapedValue = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
const std::string kShapedRest = "z7xK9\xE2\x82\xACpW2mVb4tRn";

TEST(PageShapes, AValueAtTheDocumentedDepthIsMaskedAfterAnyPrefixOfEveryShape) {
    const Secrets s(Secrets::Table{{"pw", kShapedValue}});
    // The value as it stands, one layer of each family, and the deepest
    // the decoders read: three percent layers, two layers of other kinds.
    const std::vector<std::string> values = {
        kShapedValue, "%51" + kShapedRest, "&#81;" + kShapedRest, "\\u0051" + kShapedRest, "%252551" + kShapedRest, "%26%2381%3B" + kShapedRest,
        "\\x2551" + kShapedRest, "\\u0026#81;" + kShapedRest,
    };
    for (const std::string& value : values) ASSERT_EQ(redact_text(s, value), "<secret:pw>") << value;
    for (const auto& shape : test::page_shapes()) {
        const std::string text = test::page_text(shape, 17 * 1024 + 5);
        for (size_t prefix : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{4099}, text.size()}) {
            const std::string before = test::page_text(shape, prefix);
            for (const std::string& value : values) {
                const std::string masked = redact_text(s, before + value + " end");
                EXPECT_TRUE(masked.find("<secret:pw>") != std::string::npos && masked.find("pW2mVb4tRn") == std::string::npos)
                    << shape.name << " after " << before.size() << " bytes: " << value << " -> "
                    << masked.substr(masked.size() > 120 ? masked.size() - 120 : 0);
            }
        }
    }
}

// A window of the decoded views that holds a stretch read in as many ways
// as a stretch is read in (escapes of every family around a MIME word's
// head) and, just after it, a value three layers deep that only a view
// made late reads (by a decoder late in the order, on a view made late):
// the value's views are still made once the other stretch has all its
// readings.
TEST(PageShapes, AValueBesideAStretchReadInAllItsWaysIsMasked) {
    const Secrets s(Secrets::Table{{"pw", kShapedValue}});
    const auto shapes = test::page_shapes();
    const auto all = std::find_if(shapes.begin(), shapes.end(), [](const auto& shape) { return shape.name == "all"; });
    ASSERT_NE(all, shapes.end());
    const std::vector<std::string> deep = {"=3D3D51",        "=3D26#81;",      "&#x26;#x26;#81;",
                                           "&amp;amp;#81;",  "\\x26#x26;#81;", "\\5c 5c 51 "};
    for (size_t prefix : {size_t{5213}, size_t{5260}}) {
        const std::string before = test::page_text(*all, prefix);
        for (const std::string& value : deep) {
            const std::string masked = redact_text(s, before + " " + value + kShapedRest + " end");
            EXPECT_TRUE(masked.ends_with(" <secret:pw> end")) << prefix << ": " << value;
        }
    }
}

// A run of MIME words' heads longer than a stretch the views read as a
// long one (where the pass, once a head's stretch reaches twice as far,
// looks at the heads within it no more): a word whose head and close are
// escaped and whose text is the value is masked wherever in the run it
// stands, and so is the value at the documented depth.
TEST(PageShapes, AValueIsMaskedAnywhereInALongRunOfHeads) {
    const Secrets s(Secrets::Table{{"pw", kShapedValue}});
    // Base64 in a word with an escaped head, which only the decoders read
    // (the pass follows it nowhere), beside what the pass follows.
    const std::vector<std::string> values = {"=%3FUTF-8%3FB%3FUXo3eEs54oKscFcybVZiNHRSbg==%3F=",
                                             "=?UTF-8=3FB=3FYWJRejd4SznigqxwVzJtVmI0dFJu?=",
                                             "=%3FUTF-8%3FQ%3F=51" + kShapedRest + "%3F=", "%252551" + kShapedRest, kShapedValue};
    const auto shapes = test::page_shapes();
    for (const char* name : {"heads", "heads-runs"}) {
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& one) { return one.name == name; });
        ASSERT_NE(shape, shapes.end());
        const std::string run = test::page_text(*shape, 64 * 1024);
        for (size_t at : {size_t{16 * 1024 + 3}, size_t{20000}, size_t{33333}, size_t{50001}, run.size()}) {
            for (const std::string& value : values) {
                const std::string masked = redact_text(s, run.substr(0, at) + " " + value + " " + run.substr(at));
                EXPECT_TRUE(masked.find("<secret:pw>") != std::string::npos && masked.find("pW2mVb4tRn") == std::string::npos)
                    << name << " at " << at << ": " << value;
            }
        }
    }
}

// Whether `stretches` (in order, apart) cover `begin` to `end`.
bool covered(const std::vector<Stretch>& stretches, size_t begin, size_t end) {
    return std::any_of(stretches.begin(), stretches.end(),
                       [&](const Stretch& s) { return s.begin <= begin && end <= s.end; });
}

// The pass read in parts at once finds what one reading of the whole text
// finds: on every shape, with values written across each part's start (a
// value's first byte in one part, the rest in the next, whatever the parts
// before read of the bytes there).
TEST(PageShapes, APassReadInPartsFindsWhatOneReadingOfTheWholeFinds) {
    std::vector<std::string> forms;
    for (const auto& [name, value] : test::page_secrets(8))
        for (auto& form : secret_text_forms(value)) forms.push_back(std::move(form));
    for (auto& form : secret_text_forms(kShapedValue)) forms.push_back(std::move(form));
    const SpellingTrie trie(std::move(forms));
    const std::vector<std::string> values = {"%252551" + kShapedRest, "&#81;" + kShapedRest, "=%3FUTF-8%3FQ%3F=51" + kShapedRest + "%3F=",
                                             "\\u0051" + kShapedRest, kShapedValue};
    const std::vector<size_t> parts = {2, 3, 5, 8};
    constexpr size_t kBytes = 96 * 1024;
    for (const auto& shape : test::page_shapes()) {
        std::string text = test::page_text(shape, kBytes);
        text.resize(kBytes, ' ');
        // Each part's nominal start falls inside a value.
        std::vector<std::pair<size_t, size_t>> placed;
        size_t which = 0;
        for (size_t p : parts)
            for (size_t i = 1; i < p; ++i) {
                const std::string& value = values[which++ % values.size()];
                const size_t at = kBytes / p * i - value.size() / 2;
                text.replace(at, value.size(), value);
                placed.emplace_back(at, at + value.size());
            }
        const std::vector<Stretch> whole = stretches_that_may_spell(text, trie);
        for (size_t p : parts) {
            const std::vector<Stretch> parted = stretches_that_may_spell(text, trie, {}, p);
            for (const auto& [begin, end] : placed)
                EXPECT_TRUE(covered(parted, begin, end)) << shape.name << " in " << p << " parts: " << begin;
            for (const Stretch& s : whole)
                EXPECT_TRUE(covered(parted, s.begin, s.end))
                    << shape.name << " in " << p << " parts: " << s.begin << " to " << s.end;
        }
    }
}

// The decoded views read in parts at once find each value where the views
// of the whole text, read in turn, find it: the same places of the same
// forms, on the shapes whose views cost most. Where the stretches join
// into one window as long as the text (MIME words' heads everywhere), its
// pieces are read in parts too, not all in one.
TEST(PageShapes, ViewsReadInPartsFindWhatTheViewsOfTheWholeFind) {
    const std::vector<std::string> forms = secret_text_forms(kShapedValue);
    const SpellingTrie trie{std::vector<std::string>(forms)};
    const std::vector<std::string> values = {"%252551" + kShapedRest, "&#81;" + kShapedRest, "=51" + kShapedRest,
                                             "\\u0051" + kShapedRest, "\\51 " + kShapedRest, kShapedValue};
    size_t reach = 0;
    for (const auto& form : forms) reach = std::max(reach, form.size());
    for (const char* name : {"all", "quoted", "mime", "css-runs", "heads"}) {
        const auto shapes = test::page_shapes();
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.name == name; });
        ASSERT_NE(shape, shapes.end());
        std::string text;
        for (size_t i = 0; text.size() < 1536 * 1024; ++i)
            text += test::page_text(*shape, 4000 + i % 7, static_cast<uint32_t>(i)) + values[i % values.size()];
        using Found = std::tuple<uint32_t, uint32_t, size_t>;  // from, to, form
        std::set<size_t> parts_read;
        auto found_in = [&](size_t parts) {
            std::vector<std::set<Found>> found(parts);
            const ViewSearch search{reach, &trie, {}, parts};
            parts_read.clear();
            std::mutex read;
            for_each_decoded_view(text, search, [&](size_t part, const DecodedView& view) {
                {
                    const std::lock_guard lock(read);
                    parts_read.insert(part);
                }
                for (size_t f = 0; f < forms.size(); ++f)
                    for (size_t at = view.text.find(forms[f]); at != std::string::npos; at = view.text.find(forms[f], at + 1))
                        found[part].emplace(view.from[at], view.to[at + forms[f].size() - 1], f);
            });
            std::set<Found> all;
            for (const auto& part : found) all.insert(part.begin(), part.end());
            return all;
        };
        const std::set<Found> whole = found_in(1);
        EXPECT_GE(whole.size(), text.size() / 4100 * 5 / 6) << name;
        EXPECT_EQ(found_in(3), whole) << name;
        EXPECT_EQ(parts_read.size(), 3u) << name;
        EXPECT_EQ(found_in(8), whole) << name;
        EXPECT_EQ(parts_read.size(), 8u) << name;
    }
}

}  // namespace
}  // namespace mendrel
