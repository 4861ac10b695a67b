// Run holder labels and evidence totals.

#include <gtest/gtest.h>

#include "runner/vocabulary/control/run_holder.hpp"

namespace mendrel::runner {
namespace {

TEST(RunHolder, Labels) {
    const std::pair<RunHolder, const char*> cases[] = {
        {{"ping", RunKind::monitor}, "monitor ping"},
        {{"nightly", RunKind::manual}, "manual run of nightly"},
        {{"c-17", RunKind::case_run}, "case c-17"},
        {{"explore", RunKind::session}, "exploration session of explore"},
        {{"checkout", RunKind::trial}, "trial run of checkout"},
        {{"", RunKind::trial}, "trial run of "},
    };
    // An empty name is not replaced by anything: the label then ends with the space after "of".
    for (const auto& [holder, label] : cases) EXPECT_EQ(holder.label(), label);
}

// total_evidence_bytes() accepts these plain structs, so the test needs no real run result.
struct FakeEvidence {
    std::string part;
    std::vector<uint8_t> content;
};
struct FakeResult {
    // Large on purpose: the total must be 0 while there is no evidence, so this text may not be
    // counted.
    std::string json_text = std::string(5000, 'j');
    std::vector<FakeEvidence> evidence;
};

TEST(RunHolder, EvidenceTotals) {
    FakeResult r;
    EXPECT_EQ(total_evidence_bytes(r), 0u);
    r.evidence = {{"a", std::vector<uint8_t>(10)}, {"b", {}}, {"c", std::vector<uint8_t>(2048)}};
    // 10 + 0 + 2048: only contents count, not the part names.
    EXPECT_EQ(total_evidence_bytes(r), 2058u);
}

}  // namespace
}  // namespace mendrel::runner
