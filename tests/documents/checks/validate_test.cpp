// The validator's entry: the name, owner, directory and label checks every
// kind shares, their order, and the dispatch to the rules of each kind.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/validate.hpp"
#include "documents/checks/check_doc.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

constexpr std::string_view kSecretSpec = "grant = {}";

// Name and owner are pasted into TOML strings as they are, so a quote or backslash in them would
// be read as TOML. labels must open its own [metadata.labels] table; it lands before [spec], after
// the bare keys of metadata.
std::string secret(std::string_view name, std::string_view owner = "team-a", std::string_view labels = "") {
    return "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"" + std::string(name) + "\"\nowner = \"" +
           std::string(owner) + "\"\n" + std::string(labels) + "\n[spec]\ngrant = {}\n";
}

// The issues of the shared checks only (codes of the area "spec").
DocumentIssues shared_only(DocumentIssues issues) {
    // Drops what the rules of a kind add, such as codes starting with "template." or "usage.", so
    // a test of the shared checks does not depend on how complete the body is. The list is taken
    // by value, so the caller's own is untouched.
    std::erase_if(issues, [](const DocumentIssue& i) { return !i.code.starts_with("spec."); });
    return issues;
}

}  // namespace

TEST(ValidateDocumentTest, SecretNames) {
    // Secret names follow their own rule: capitals and underscores are allowed, hyphens and dots
    // are not, and 400 characters still pass. The other kinds turn this round, as the next test
    // shows with Smoke_Check.
    const std::pair<std::string, bool> cases[] = {
        {"Smoke_Check", true}, {"a", true}, {std::string(400, 'A'), true}, {"db_password_2", true},
        {"", false},           {"a-b", false}, {"a.b", false},            {"a b", false},
    };
    for (const auto& [name, ok] : cases) {
        DocumentIssues expected;
        if (!ok)
            expected = expected_issues("secrets/s.toml",
                                       {{"spec.invalid_name", "invalid Secret name \"" + name + "\"", "metadata.name"}});
        EXPECT_EQ(validate_toml("secrets/s.toml", secret(name)), expected) << name;
    }
}

TEST(ValidateDocumentTest, ObjectNames) {
    // The length limit lies between 253 and 254. A letter or digit must stand at both ends, but
    // nothing is asked of the parts between dots, so "a..b" passes.
    const std::pair<std::string, bool> cases[] = {
        {std::string(253, 'a'), true}, {std::string(254, 'a'), false}, {"a..b", true}, {"a-1.b", true},
        {"-a", false}, {"a-", false}, {".a", false}, {"a.", false}, {"Smoke_Check", false}, {"", false},
        {"0", true},
    };
    for (const auto& [name, ok] : cases) {
        std::string text = toml_document("ApprovalPolicy", name, "anyHost = {}");
        DocumentIssues expected;
        if (!ok)
            expected = expected_issues(
                "policies/approval/p.toml",
                {{"spec.invalid_name", "invalid ApprovalPolicy name \"" + name + "\"", "metadata.name"}});
        EXPECT_EQ(validate_toml("policies/approval/p.toml", text), expected) << name;
    }
    // The name is shown in quoted form.
    EXPECT_EQ(shared_only(validate_toml("tests/t.toml", toml_document("Test", "Smoke_Check\\t", "timeout = \"1m\"\nscript = \"s\""))),
              expected_issues("tests/t.toml", {{"spec.invalid_name", R"(invalid Test name "Smoke_Check\t")", "metadata.name"}}));
}

TEST(ValidateDocumentTest, Owners) {
    // A slug has at most 63 characters and may start with a digit. Just the start is barred to a
    // hyphen: "team-" passes and "-team" does not.
    const std::pair<std::string, bool> cases[] = {
        {std::string(63, 'a'), true}, {std::string(64, 'a'), false}, {"team-", true}, {"0team", true},
        {"-team", false}, {"Team", false}, {"", false}, {"team_a", false},
    };
    for (const auto& [owner, ok] : cases) {
        DocumentIssues expected;
        if (!ok)
            expected = expected_issues("secrets/s.toml",
                                       {{"spec.invalid_owner", "owner \"" + owner + "\" is not a team slug", "metadata.owner"}});
        EXPECT_EQ(validate_toml("secrets/s.toml", secret("s", owner)), expected) << owner;
    }
}

TEST(ValidateDocumentTest, Directories) {
    // message is empty for a path that is accepted; otherwise it is the full text of the one
    // finding expected.
    struct Case {
        std::string kind, path;
        std::optional<std::string> message;
    };
    // The path is compared as text from its start, slash included: "tests" alone fails, a capital
    // fails, and "./secrets/c.toml" fails because the leading "./" is not removed. Directories
    // further down are free.
    const Case cases[] = {
        {"Test", "tests/checkout.toml", std::nullopt},
        {"Test", "tests/web/checkout.toml", std::nullopt},
        {"Test", "Tests/checkout.toml", "a Test must live under tests/"},
        {"Test", "test/checkout.toml", "a Test must live under tests/"},
        {"Test", "tests", "a Test must live under tests/"},
        {"Environment", "envs/prod.toml", "a Environment must live under environments/"},
        {"RolloutPolicy", "policies/rollout/p.toml", std::nullopt},
        {"RolloutPolicy", "policies/p.toml", "a RolloutPolicy must live under policies/rollout/"},
        {"DataStream", "streams/s.toml", std::nullopt},
        {"DataStream", "datastreams/s.toml", "a DataStream must live under streams/"},
        {"Secret", "secrets/a/b/c.toml", std::nullopt},
        {"Secret", "./secrets/c.toml", "a Secret must live under secrets/"},
    };
    // One body for each kind named in the cases. A case with a new kind needs an entry here, as
    // bodies.at throws for a missing one.
    const std::map<std::string, std::string> bodies = {
        {"Test", "timeout = \"1m\"\nscript = \"s\""},
        {"Environment", ""},
        {"RolloutPolicy", "appliesTo = { agentKinds = [\"telegraf\"] }\nstages = []"},
        {"DataStream", "signal = \"metrics\""},
        {"Secret", std::string(kSecretSpec)},
    };
    for (const auto& c : cases) {
        DocumentIssues expected;
        // A wrong directory concerns the file and not a key in it, so the issue carries no field.
        if (c.message) expected = expected_issues(c.path, {{"spec.wrong_directory", *c.message, std::nullopt}});
        EXPECT_EQ(shared_only(validate_toml(c.path, toml_document(c.kind, "x", bodies.at(c.kind)))), expected)
            << c.kind << " " << c.path;
    }
}

TEST(ValidateDocumentTest, Labels) {
    // In the label text below, the literal is broken before the b of "nbsp" because a C++ hex
    // escape takes in all hex digits that follow, and b is one; joined, it would no longer be the
    // byte A0.
    const std::string path = "secrets/s.toml";
    // Keys in byte order; a bad key's value is not tested; a good key with a
    // bad value is one issue.
    std::string labels =
        "[metadata.labels]\n\"Zone\" = \"x\"\n\"app\" = \"line\\nfeed\"\n\"bad key\" = \"ok\"\n"
        "\"tier\" = \"eu-west\"\n\"empty\" = \"\"\n\"long\" = \"" + std::string(257, 'v') + "\"\n"
        "\"wide\" = \"" + [] { std::string s; for (int i = 0; i < 256; ++i) s += "\xC3\xA9"; return s; }() + "\"\n"
        "\"nbsp\" = \"a\xC2\xA0" "b\"\n\"c1\" = \"a\xC2\x85\"\n\"x-\" = \"v\"\n";
    // Labels missing from this list passed. "wide" holds 256 two-byte characters, 512 bytes, and
    // is accepted while 257 ASCII letters are not, so the limit counts characters. A no-break
    // space and an empty value are fine; a line feed and U+0085 are refused as control characters.
    // "x-" fails by its key, which may not end in a hyphen.
    EXPECT_EQ(validate_toml(path, secret("s", "team-a", labels)),
              expected_issues(path, {
                                        {"spec.invalid_label", R"(invalid label "Zone")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "app")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "bad key")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "c1")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "long")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "x-")", "metadata.labels"},
                                    }));
}

TEST(ValidateDocumentTest, SharedChecksRunInOrderAndAllReport) {
    const std::string path = "test/x.toml";
    std::string text = "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"a-b\"\nowner = \"-t\"\n"
                       "[metadata.labels]\n\"B\" = \"1\"\n\"a\" = \"\\u0000\"\n[spec]\ngrant = {}\n";
    // No shared check stops the ones after it. "B" comes before "a" since capitals are lower in
    // byte order.
    EXPECT_EQ(validate_toml(path, text),
              expected_issues(path, {
                                        {"spec.invalid_name", R"(invalid Secret name "a-b")", "metadata.name"},
                                        {"spec.invalid_owner", R"(owner "-t" is not a team slug)", "metadata.owner"},
                                        {"spec.wrong_directory", "a Secret must live under secrets/", std::nullopt},
                                        {"spec.invalid_label", R"(invalid label "B")", "metadata.labels"},
                                        {"spec.invalid_label", R"(invalid label "a")", "metadata.labels"},
                                    }));
}

TEST(ValidateDocumentTest, KindsWithoutRulesPassOnGoodMetadata) {
    // An empty list here means that Secret adds nothing of its own once its metadata is good,
    // which is what lets the name and owner tests compare the full list without shared_only.
    EXPECT_EQ(validate_toml("secrets/s.toml", secret("s")), DocumentIssues{});
    EXPECT_EQ(validate_toml("policies/approval/p.toml",
                            toml_document("ApprovalPolicy", "p", "anyHost = {}\nrequireExternalRef = true")),
              DocumentIssues{});
}

TEST(ValidateDocumentTest, TemplateAndTargetsReachTheirRules) {
    // The metadata and path are good, so the single finding can come only from the template rules;
    // that shows the dispatch reached them.
    EXPECT_EQ(validate_toml("templates/t.toml", toml_document("Template", "t", "agentKind = \"telegraf\"")),
              expected_issues("templates/t.toml",
                              {{"template.no_instances", "a template needs at least one instance", "spec.instances"}}));
    // The same for Targets: max = 0 is just below the allowed range, and the rest of the body adds
    // no finding.
    EXPECT_EQ(validate_toml("targets/t.toml", toml_document("Targets", "t", "max = 0\nsource = { connection = \"ib\" }")),
              expected_issues("targets/t.toml", {{"targets.max", "max is 1 to 20000", "spec.max"}}));
}
