// Trimming a trial run's evidence: every document kept, the last screenshot
// only, the newest frames within 3 MiB, and the references renumbered.

#include <gtest/gtest.h>

#include "runner/orchestration/exploration_entry.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Each test builds a RunResult by hand, passes it to trim_trial_evidence, which changes it in
// place, and checks what is left. item makes the evidence: non-empty data becomes the bytes and
// the size argument is then ignored, otherwise the bytes are that many 'x' characters. kinds
// reduces the result to its order of kinds, so one comparison shows both what was kept and that
// the order held.
Evidence item(EvidenceKind kind, size_t bytes = 1, std::string data = "") {
    Evidence e;
    e.kind = kind;
    e.part = std::string(evidence_kind_word(kind));
    e.bytes = data.empty() ? std::string(bytes, 'x') : std::move(data);
    return e;
}

std::vector<EvidenceKind> kinds(const RunResult& r) {
    std::vector<EvidenceKind> out;
    for (const auto& e : r.evidence) out.push_back(e.kind);
    return out;
}

TEST(TrialEvidence, OnlyTheLastScreenshotStays) {
    RunResult r;
    r.evidence = {item(EvidenceKind::Screenshot), item(EvidenceKind::Snapshot), item(EvidenceKind::Screenshot),
                  item(EvidenceKind::Console), item(EvidenceKind::Screenshot)};
    Step a;
    a.evidence = {0, 1};
    Step b;
    // Index 9 is past the five items, so it is removed like a reference to a trimmed one. Items 1,
    // 3 and 4 stay and become 0, 1 and 2, which turns {2, 3, 4, 9} into {1, 2}.
    b.evidence = {2, 3, 4, 9};
    r.steps = {a, b};
    trim_trial_evidence(r);
    EXPECT_EQ(kinds(r), (std::vector<EvidenceKind>{EvidenceKind::Snapshot, EvidenceKind::Console,
                                                   EvidenceKind::Screenshot}));
    EXPECT_EQ(r.steps[0].evidence, (std::vector<uint64_t>{0}));
    EXPECT_EQ(r.steps[1].evidence, (std::vector<uint64_t>{1, 2}));

    // A run without evidence, whose step refers to nothing, must pass through unchanged.
    RunResult empty;
    empty.steps = {Step{}};
    trim_trial_evidence(empty);
    EXPECT_TRUE(empty.evidence.empty());
    EXPECT_TRUE(empty.steps[0].evidence.empty());
}

TEST(TrialEvidence, TheNewestFramesWithinThreeMiB) {
    const size_t mib = 1 << 20;
    struct Case {
        std::vector<size_t> frames;  // oldest first
        std::vector<bool> kept;
    };
    // The limit is inclusive: three frames of 1 MiB fit exactly, while one extra byte pushes out
    // the third newest. Keeping stops at the first frame that does not fit, so in the third case
    // the older 1 MiB frame goes too, though it would fit alone.
    const Case cases[] = {
        {{mib, mib, mib, mib, mib, mib}, {false, false, false, true, true, true}},
        {{mib, mib, mib, mib, mib + 1, mib}, {false, false, false, false, true, true}},
        {{mib, 3 * mib + 1}, {false, false}},
        {{10, 20}, {true, true}},
    };
    for (const auto& c : cases) {
        RunResult r;
        for (size_t n : c.frames) r.evidence.push_back(item(EvidenceKind::Frame, n));
        trim_trial_evidence(r);
        size_t expected = 0;
        for (bool k : c.kept) expected += k;
        // This must stop the test on a mismatch, since the loop below indexes the evidence by the
        // expected count.
        ASSERT_EQ(r.evidence.size(), expected);
        size_t at = 0;
        for (size_t i = 0; i < c.frames.size(); ++i)
            if (c.kept[i]) { EXPECT_EQ(r.evidence[at++].bytes.size(), c.frames[i]); }
    }
}

TEST(TrialEvidence, TraceReferencesFollowTheFrames) {
    const size_t mib = 1 << 20;
    RunResult r;
    r.evidence = {item(EvidenceKind::Frame, 2 * mib), item(EvidenceKind::Screenshot),
                  item(EvidenceKind::Frame, 2 * mib), item(EvidenceKind::Screenshot)};
    // Frame 0 is trimmed and 40 does not exist, so both read "dropped"; 2 becomes 0. Values that
    // are not whole, non-negative numbers stay as written, and so does the "dropped" count.
    Json trace = {{"dropped", 0},
                  {"entries",
                   Json::array({Json{{"frame", 0}}, Json{{"frame", 2}}, Json{{"frame", "x"}}, Json{{"frame", -1}},
                                Json{{"frame", 1.5}}, Json{{"frame", 40}}, Json{{"op", "click"}}})}};
    r.evidence.push_back(item(EvidenceKind::Trace, 0, json::write(trace)));
    // A trace that does not parse is kept byte for byte.
    r.evidence.push_back(item(EvidenceKind::Trace, 0, "{not json"));
    trim_trial_evidence(r);
    EXPECT_EQ(kinds(r), (std::vector<EvidenceKind>{EvidenceKind::Frame, EvidenceKind::Screenshot,
                                                   EvidenceKind::Trace, EvidenceKind::Trace}));
    EXPECT_EQ(r.evidence[2].bytes,
              R"({"dropped":0,"entries":[{"frame":"dropped"},{"frame":0},{"frame":"x"},{"frame":-1},{"frame":1.5},{"frame":"dropped"},{"op":"click"}]})");
    EXPECT_EQ(r.evidence[3].bytes, "{not json");
}

}  // namespace
}  // namespace mendrel::runner
