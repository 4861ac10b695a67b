// The rules of RolloutPolicy and Placement documents, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/policy_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Reads a RolloutPolicy or Placement fragment into its typed body, runs the check for that kind
// and compares the resulting rows, in order, with the expected ones. Fixed keys are put in front
// of each fragment, so a case spells out just the part under test.
std::vector<Row> rollout_issues(const std::string& spec) {
    // These keys come before the fragment because it may open [[spec.stages]], after which bare
    // keys belong to the stage.
    auto body = documents::testing::read_body<kinds::RolloutPolicy>("RolloutPolicy", "appliesTo = { agentKinds = [\"telegraf\"] }\n" + spec);
    DocumentIssues issues;
    check_rollout_policy(body, "policies/rollout/r.toml", issues);
    return documents::testing::rows(issues, "policies/rollout/r.toml");
}

std::vector<Row> placement_issues(const std::string& spec) {
    auto body = documents::testing::read_body<kinds::Placement>("Placement", "count = 1\namong = { matchLabels = { a = \"b\" } }\n" + spec);
    DocumentIssues issues;
    check_placement(body, "placements/p.toml", issues);
    return documents::testing::rows(issues, "placements/p.toml");
}

// All three guardrails report this same row, so the number of rows, not their text, shows how many
// are out of range.
const Row kRange{"rollout.guardrail_range", "guardrails are ratios between 0 and 1", "spec.guardrails"};
// Each use adds another stage named s, and keys appended after it, such as bakeTime, belong to
// that latest stage.
const std::string kPolicyStage = "[[spec.stages]]\nname = \"s\"\nselector = { matchLabels = { a = \"b\" } }\n";

}  // namespace

TEST(RolloutPolicyChecks, StagesAndGuardrails) {
    // Both ends of the guardrail range are allowed: 0.0 and 1.0 pass, -0.01 and 1.5 fail. Missing
    // stages do not stop the guardrail check. Of the four bake times, "soon" and "1 h" fail, the
    // absent one and "1h" pass; the issues carry no field, so the message is what identifies them.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"stages = []\nguardrails = { minInSyncRatio = 1.5 }",
         {{"rollout.no_stages", "a RolloutPolicy needs at least one stage", "spec.stages"}, kRange}},
        {"guardrails = { minInSyncRatio = 0.0, maxHealthRegression = 1.0 }\n" + kPolicyStage, {}},
        {"guardrails = { minInSyncRatio = -0.01, maxHealthRegression = 1.5, maxNotReporting = 2.0 }\n" + kPolicyStage,
         {kRange, kRange, kRange}},
        {"guardrails = {}\n" + kPolicyStage + "bakeTime = \"soon\"\n" + kPolicyStage + kPolicyStage + "bakeTime = \"1 h\"\n" + kPolicyStage + "bakeTime = \"1h\"",
         {{"spec.invalid_duration", "invalid bakeTime \"soon\"", "-"}, {"spec.invalid_duration", "invalid bakeTime \"1 h\"", "-"}}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(rollout_issues(spec), want) << spec;
}

TEST(PlacementChecks, LabelGraceAndSpread) {
    const Row one{"placement.label", "label sets exactly one key", "spec.label"};
    // Two keys break the count rule, and each key is still judged: Zone is reported as well,
    // region is not. A value may be empty or 256 characters long, but 257 or a line break makes
    // the label invalid, and the message names the key, not the value. A key of 129 characters
    // fails too. When both are wrong, grace is reported before spread, although spread is written
    // first.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"label = {}", {one}},
        {"label = { region = \"eu\", Zone = \"a\" }", {one, {"placement.label", "invalid label \"Zone\"", "spec.label"}}},
        {"label = { team = \"a\\nb\" }", {{"placement.label", "invalid label \"team\"", "spec.label"}}},
        {"label = { team = \"" + std::string(257, 'x') + "\" }", {{"placement.label", "invalid label \"team\"", "spec.label"}}},
        {"label = { team = \"" + std::string(256, 'x') + "\" }", {}},
        {"label = { team = \"\" }", {}},
        {"label = { \"-team\" = \"a\" }", {{"placement.label", "invalid label \"-team\"", "spec.label"}}},
        {"label = { \"" + std::string(129, 'k') + "\" = \"a\" }", {{"placement.label", "invalid label \"" + std::string(129, 'k') + "\"", "spec.label"}}},
        {"label = { t = \"a\" }\nspread = \"topology/zone\"\ngrace = \"10m\"", {}},
        {"label = { t = \"a\" }\nspread = \"Zone\"\ngrace = \"later\"",
         {{"spec.invalid_duration", "invalid grace \"later\"", "spec.grace"},
          {"placement.spread", "invalid spread key \"Zone\"", "spec.spread"}}},
        {"label = { t = \"a\" }\nspread = \"zone-\"", {{"placement.spread", "invalid spread key \"zone-\"", "spec.spread"}}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(placement_issues(spec), want) << spec;
}
