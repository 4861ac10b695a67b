// Run holder labels, evidence totals and the live view's steps.

#include <gtest/gtest.h>

#include "runner/run/run_holder.hpp"

namespace mendrel::runner {
namespace {

TEST(RunHolder, Labels) {
    // The name is put in unchanged, so an empty one leaves a label that ends in a space.
    const std::pair<RunHolder, const char*> cases[] = {
        {{"ping", RunKind::monitor}, "monitor ping"},
        {{"nightly", RunKind::manual}, "manual run of nightly"},
        {{"c-17", RunKind::case_run}, "case c-17"},
        {{"explore", RunKind::session}, "exploration session of explore"},
        {{"checkout", RunKind::trial}, "trial run of checkout"},
        {{"", RunKind::trial}, "trial run of "},
    };
    for (const auto& [holder, label] : cases) EXPECT_EQ(holder.label(), label);
}

struct FakeEvidence {
    std::string part;
    std::vector<uint8_t> content;
};
struct FakeResult {
    // This text is large on purpose: the total must still be 0 while there is no evidence, which
    // shows that only evidence content is counted.
    std::string json_text = std::string(5000, 'j');
    std::vector<FakeEvidence> evidence;
};

TEST(RunHolder, EvidenceTotals) {
    FakeResult r;
    EXPECT_EQ(total_evidence_bytes(r), 0u);
    // 10 + 0 + 2048 gives 2058; the part names add nothing.
    r.evidence = {{"a", std::vector<uint8_t>(10)}, {"b", {}}, {"c", std::vector<uint8_t>(2048)}};
    EXPECT_EQ(total_evidence_bytes(r), 2058u);
}

// publish_steps_to_live accepts this type through its members steps, step_started and live, so
// their names have to stay as they are.
struct Recorder {
    std::vector<int> steps;
    std::optional<Clock::time_point> step_started;
    LiveSteps<int>* live = nullptr;
};

TEST(RunHolder, LiveStepsKeepTheLast64) {
    Recorder r;
    for (int i = 0; i < 70; ++i) r.steps.push_back(i);
    publish_steps_to_live(r);  // no live view: nothing to do
    EXPECT_EQ(r.steps.size(), 70u);

    LiveSteps<int> live;
    r.live = &live;
    publish_steps_to_live(r);
    EXPECT_EQ(live.steps().size(), 64u);
    // Of steps 0 to 69 the newest 64 are kept, so 0 to 5 are left out and 6 comes first.
    EXPECT_EQ(live.steps().front(), 6);
    EXPECT_EQ(live.left_out(), 6u);
    EXPECT_FALSE(live.step_started());
    // Publishing replaces what the view held: after shrinking to three steps, left_out goes back
    // to 0 instead of keeping the earlier 6.
    r.steps.resize(3);
    r.step_started = Clock::now();
    publish_steps_to_live(r);
    EXPECT_EQ(live.steps(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(live.left_out(), 0u);
    EXPECT_EQ(live.step_started(), r.step_started);
}

}  // namespace
}  // namespace mendrel::runner
