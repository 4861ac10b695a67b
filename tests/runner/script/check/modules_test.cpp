// Tests whose script imports test modules: joining errors and findings told
// in the lines of their own part.
#include <gtest/gtest.h>

#include "runner/script/check/modules.hpp"

using namespace mendrel::runner;
using Findings = std::vector<std::string>;

TEST(ModuleFindings, BundleErrorTexts) {
    EXPECT_EQ(describe_bundle_error(bundle::Syntax{3, "unterminated string"}), "line 3: unterminated string");
    EXPECT_EQ(describe_bundle_error(bundle::BadSpecifier{2, "./a\"b.js"}),
              "line 2: module specifier \"./a\\\"b.js\" must be a TestModule name (not a path or URL)");
    EXPECT_EQ(describe_bundle_error(bundle::MissingModule{"login", 4}), "line 4: test module \"login\" does not exist");
    EXPECT_EQ(describe_bundle_error(bundle::MissingModule{"login", std::nullopt}),
              "test module \"login\" does not exist");
    EXPECT_EQ(describe_bundle_error(bundle::Circular{{"a", "b", "a"}}), "circular test module import: a -> b -> a");
    EXPECT_EQ(describe_bundle_error(bundle::ExportOutsideModule{1}),
              "line 1: export statements are only allowed in TestModule scripts");
    EXPECT_EQ(describe_bundle_error(bundle::DuplicateExport{5, "login"}), "line 5: duplicate export \"login\"");
    EXPECT_EQ(describe_bundle_error(bundle::MissingExport{6, "auth", "logout"}),
              "line 6: test module \"auth\" does not export \"logout\"");
    EXPECT_EQ(spec_script_messages({bundle::ExportOutsideModule{1}}),
              Findings{"spec.script line 1: export statements are only allowed in TestModule scripts"});
}

TEST(ModuleFindings, JoiningErrorsAreTheOnlyFindingsInTheirOrder) {
    std::vector<BundleError> errors = {bundle::MissingModule{"b", 2}, bundle::MissingModule{"b", 2},
                                       bundle::Circular{{"a", "a"}}};
    EXPECT_EQ(check_test_with_modules(errors, ScriptCheckLists{}),
              (Findings{"line 2: test module \"b\" does not exist", "line 2: test module \"b\" does not exist",
                        "circular test module import: a -> a"}));
}

TEST(ModuleFindings, FindingsAreToldInTheirOwnPartsLines) {
    // Lines 1-2: module "login" (its lines 1-2); lines 3-5: the test (1-3).
    CombinedScript combined{
        "function login() {\n  fetch(u);\n}\napp.clickOn(x);\nconsole.warn(1); params.region;",
        {CombinedLines{1, 2, std::string("login"), 1}, CombinedLines{3, 3, std::nullopt, 1}}};
    EXPECT_EQ(check_test_with_modules(combined, ScriptCheckLists{{}, {}, false}),
              (Findings{"login line 2: fetch is not available in test scripts",
                        "line 2: app.clickOn is not part of the test API",
                        "line 3: console.warn is not available; use console.log or print",
                        "line 3: params.region is not a parameter of this test"}));
}

TEST(ModuleFindings, RemapLeavesOtherFindingsAlone) {
    std::vector<CombinedLines> map = {CombinedLines{1, 2, std::nullopt, 1}, CombinedLines{3, 2, std::string("m"), 4}};
    EXPECT_EQ(remap_finding_lines({"line 4: x", "line 9: y", "syntax error: z", "line x: w", "line 1: v"}, map),
              (Findings{"m line 5: x", "line 9: y", "syntax error: z", "line x: w", "line 1: v"}));
}

TEST(ModuleFindings, RepeatsAfterRemappingAreReduced) {
    std::vector<CheckFinding> f = {{"a", "c"}, {"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}};
    dedup_findings(f);
    EXPECT_EQ(f, (std::vector<CheckFinding>{{"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}}));
}
