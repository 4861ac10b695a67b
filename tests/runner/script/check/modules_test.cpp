// Tests whose script imports test modules: joining errors and findings told
// in the lines of their own part.
#include <gtest/gtest.h>

#include "runner/script/check/modules.hpp"
#include "spec/load/document_set.hpp"
#include "spec/doc/test.hpp"

using namespace mendrel::runner;
using mendrel::spec::Bundle;
using mendrel::spec::LineSegment;
using mendrel::spec::ModuleError;
using mendrel::spec::ModuleErrors;
using Findings = std::vector<std::string>;

namespace {

std::shared_ptr<const mendrel::spec::LoadedSpec> module_doc(const std::string& name, const std::string& script) {
    namespace doc = mendrel::spec::doc;
    doc::SpecDocument d{mendrel::ObjectKind::TestModule, {}, doc::TypedBody(doc::TestModule{script})};
    d.metadata.name = name;
    // The name goes into both the metadata and the path, so messages and imports in these tests
    // refer to one module.
    return std::make_shared<const mendrel::spec::LoadedSpec>(
        mendrel::spec::LoadedSpec{std::move(d), "test-modules/" + name + ".toml", ""});
}

}  // namespace

TEST(ModuleFindings, JoiningErrorsAreTheOnlyFindingsInTheirOrder) {
    // The repeated error must come out twice, so joining errors are not reduced. The cycle has no
    // line number, and its message therefore starts without a line prefix.
    ModuleErrors errors = {{ModuleError::Kind::MissingModule, "b", {}, {}, 2u},
                           {ModuleError::Kind::MissingModule, "b", {}, {}, 2u},
                           {ModuleError::Kind::Cycle, "", {}, {"a", "a"}, std::nullopt}};
    EXPECT_EQ(check_test_with_modules(errors, ScriptCheckLists{}),
              (Findings{"line 2: test module \"b\" does not exist", "line 2: test module \"b\" does not exist",
                        "circular test module import: a -> a"}));
    // The same kind of error is worded here with a "spec.script" prefix in front of the line.
    EXPECT_EQ(spec_script_messages({{ModuleError::Kind::ExportInTest, "", {}, {}, 1u}}),
              Findings{"spec.script line 1: export statements are only allowed in TestModule scripts"});
}

TEST(ModuleFindings, FindingsAreToldInTheirOwnPartsLines) {
    // Lines 1-2: module "login" (its lines 1-2); lines 3-5: the test (1-3).
    Bundle combined{"function login() {\n  fetch(u);\n}\napp.clickOn(x);\nconsole.warn(1); params.region;",
                    {LineSegment{std::make_pair(std::string("login"), std::string("test-modules/login.toml")), 1, 2},
                     LineSegment{std::nullopt, 3, 3}}};
    // The lists are empty, so params.region counts as unknown. Findings from the module are
    // prefixed with its name, those from the test are not.
    EXPECT_EQ(check_test_with_modules(combined, ScriptCheckLists{{}, {}, false}),
              (Findings{"login line 2: fetch is not available in test scripts",
                        "line 2: app.clickOn is not part of the test API",
                        "line 3: console.warn is not available; use console.log or print",
                        "line 3: params.region is not a parameter of this test"}));
}

TEST(ModuleFindings, RemapLeavesOtherFindingsAlone) {
    std::vector<LineSegment> map = {LineSegment{std::nullopt, 1, 2},
                                    LineSegment{std::make_pair(std::string("m"), std::string("test-modules/m.toml")), 3, 2}};
    EXPECT_EQ(remap_finding_lines({"line 4: x", "line 9: y", "syntax error: z", "line x: w", "line 1: v"}, map),
              (Findings{"m line 2: x", "line 9: y", "syntax error: z", "line x: w", "line 1: v"}));
}

TEST(ModuleFindings, RepeatsAfterRemappingAreReduced) {
    // Only neighbouring repeats are merged, in place. The later {"a", "c"} survives because {"b",
    // "c"} stands between it and the first, which keeps the order of findings intact.
    std::vector<CheckFinding> f = {{"a", "c"}, {"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}};
    dedup_findings(f);
    EXPECT_EQ(f, (std::vector<CheckFinding>{{"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}}));
}

// The bundler's real output: a finding in a module's third line is told in
// that module's lines, one in the test's own second line in the test's.
TEST(ModuleFindings, CheckedThroughTheBundlerInTheirSourceLines) {
    namespace doc = mendrel::spec::doc;
    // The set holds just the module; the test is handed over separately and finds it through its
    // import.
    auto set = mendrel::spec::build_document_set(
        {module_doc("auth", "export function login() {\n  const a = 1;\n  fetch(a);\n}\n")});
    doc::Test test;
    test.script = "import { login } from \"auth\";\napp.clickOn(1);\nlogin();\n";
    test.params["site"] = doc::Param{};
    EXPECT_EQ(check_script_with_modules(set, test),
              (Findings{"auth line 3: fetch is not available in test scripts",
                        "line 2: app.clickOn is not part of the test API"}));

    doc::Test missing;
    missing.script = "import { x } from \"nope\";\n";
    // A failed import gives only the joining error, as there is no combined script to check.
    EXPECT_EQ(check_script_with_modules(set, missing), Findings{"line 1: test module \"nope\" does not exist"});

    // The parameter names come from the keys of test.params, so an entry with a default Param is
    // enough to make "site" known.
    auto lists = script_check_options(test);
    EXPECT_EQ(lists.params, Findings{"site"});
    EXPECT_FALSE(lists.desktop);
}
