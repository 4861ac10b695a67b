// Tests whose script imports test modules: joining errors and findings told
// in the lines of their own part.
#include <gtest/gtest.h>

#include "runner/engines/script/check/known_modules.hpp"
#include "documents/load/document_set.hpp"
#include "documents/kinds/suite_documents.hpp"

using namespace mendrel::runner;
using mendrel::documents::Bundle;
using mendrel::documents::LineSegment;
using mendrel::documents::ModuleError;
using mendrel::documents::ModuleErrors;
using Findings = std::vector<std::string>;

namespace {

std::shared_ptr<const mendrel::documents::LoadedDocument> module_doc(const std::string& name, const std::string& script) {
    namespace kinds = mendrel::documents::kinds;
    kinds::Document d{mendrel::ObjectKind::TestModule, {}, kinds::TypedBody(kinds::TestModule{script})};
    d.metadata.name = name;
    return std::make_shared<const mendrel::documents::LoadedDocument>(
        mendrel::documents::LoadedDocument{std::move(d), "test-modules/" + name + ".toml", ""});
}

}  // namespace

TEST(ModuleFindings, JoiningErrorsAreTheOnlyFindingsInTheirOrder) {
    ModuleErrors errors = {{ModuleError::Kind::MissingModule, "b", {}, {}, 2u},
                           {ModuleError::Kind::MissingModule, "b", {}, {}, 2u},
                           {ModuleError::Kind::Cycle, "", {}, {"a", "a"}, std::nullopt}};
    EXPECT_EQ(check_test_with_modules(errors, {}, ScriptCheckLists{}),
              (Findings{"line 2: test module \"b\" does not exist", "line 2: test module \"b\" does not exist",
                        "circular test module import: a -> a"}));
    EXPECT_EQ(script_field_messages({{ModuleError::Kind::ExportInTest, "", {}, {}, 1u}}),
              Findings{"spec.script line 1: export statements are only allowed in TestModule scripts"});
}

TEST(ModuleFindings, FindingsAreToldInTheirOwnPartsLines) {
    // Lines 1-2: module "login" (its lines 1-2); lines 3-5: the test (1-3).
    Bundle combined{"function login() {\n  fetch(u);\n}\napp.clickOn(x);\nconsole.warn(1); params.region;",
                    {LineSegment{std::make_pair(std::string("login"), std::string("test-modules/login.toml")), 1, 2},
                     LineSegment{std::nullopt, 3, 3}}};
    EXPECT_EQ(check_test_with_modules(combined, {}, ScriptCheckLists{{}, {}, false}),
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
    std::vector<CheckFinding> f = {{"a", "c"}, {"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}};
    dedup_findings(f);
    EXPECT_EQ(f, (std::vector<CheckFinding>{{"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}}));
}

// The bundler's real output: a finding in a module's third line is told in
// that module's lines, one in the test's own second line in the test's.
TEST(ModuleFindings, CheckedThroughTheBundlerInTheirSourceLines) {
    namespace kinds = mendrel::documents::kinds;
    auto set = mendrel::documents::build_document_set(
        {module_doc("auth", "export function login() {\n  const a = 1;\n  fetch(a);\n}\n")});
    kinds::Test test;
    test.script = "import { login } from \"auth\";\napp.clickOn(1);\nlogin();\n";
    test.params["site"] = kinds::Param{};
    EXPECT_EQ(check_script_with_modules(set, test),
              (Findings{"auth line 3: fetch is not available in test scripts",
                        "line 2: app.clickOn is not part of the test API"}));

    kinds::Test missing;
    missing.script = "import { x } from \"nope\";\n";
    EXPECT_EQ(check_script_with_modules(set, missing), Findings{"line 1: test module \"nope\" does not exist"});

    auto lists = script_check_options(test);
    EXPECT_EQ(lists.params, Findings{"site"});
    EXPECT_FALSE(lists.desktop);
}

// A module's faults are told in the module, in its own lines: a syntax
// error in its code (never as the joined script's error on lines the
// joining added, nor as the exports its scan then missed), the scanner's
// own messages, a duplicate export. The test's own faults stay the test's.
TEST(ModuleFindings, AModulesFaultsAreToldInTheModule) {
    namespace kinds = mendrel::documents::kinds;
    struct Case {
        const char* module;
        const char* test;
        std::vector<std::string> starts;  // each finding begins so
    };
    const Case cases[] = {
        // A block never closed: the error stands on the module's last line.
        {"export function checkPrices() {\n  if (x) {\n    y();\n}\n", "import { checkPrices } from \"shop\";\n",
         {"shop line 4: syntax error: "}},
        // A broken line before an export the test imports: the syntax
        // error, not the missing export.
        {"export function a() {\n  return (1;\n}\nexport function checkPrices() {}\n",
         "import { checkPrices } from \"shop\";\ncheckPrices();\n", {"shop line 2: syntax error: "}},
        {"export function f(a, , b) {}\n", "import { f } from \"shop\";\n", {"shop line 1: syntax error: "}},
        {"export const list = [1,\n  2;\n", "import { list } from \"shop\";\n", {"shop line 2: syntax error: "}},
        // The hint at await comes with the module's syntax error.
        {"export function g() {\n  await x(;\n}\n", "import { g } from \"shop\";\n",
         {"shop line 2: syntax error: ", "shop line 2: the test API is synchronous"}},
        // What the scanner finds keeps its words and its line.
        {"\nconst s = `open\n", "import { s } from \"shop\";\n", {"shop line 2: unterminated template literal"}},
        {"const s = 'open\n';\n", "import { s } from \"shop\";\n", {"shop line 1: unterminated string"}},
        {"export function* gen() {}\n", "import { gen } from \"shop\";\n",
         {"shop line 1: expected identifier in exported declaration"}},
        {"export const x = 1;\nconst y = 2;\nexport { y as x };\n", "import { x } from \"shop\";\n",
         {"shop line 3: duplicate export \"x\""}},
        // The module is sound: the test's own faults are the test's.
        {"export const x = 1;\n", "import { x } from \"shop\";\nif (x {\n", {"line 2: syntax error: "}},
        {"export const x = 1;\n", "import { y } from \"shop\";\n", {"line 1: test module \"shop\" does not export \"y\""}},
    };
    for (const auto& c : cases) {
        auto set = mendrel::documents::build_document_set({module_doc("shop", c.module)});
        kinds::Test test;
        test.script = c.test;
        const auto findings = check_script_with_modules(set, test);
        ASSERT_EQ(findings.size(), c.starts.size()) << c.module << ::testing::PrintToString(findings);
        for (size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE(findings[i].starts_with(c.starts[i])) << c.module << ": " << findings[i];
    }
}

// With the modules' first lines in their files, a module's fault names the
// file and the file's line, whichever stage found it.
TEST(ModuleFindings, AModulesFaultsNameItsFileAndLine) {
    namespace kinds = mendrel::documents::kinds;
    const ModuleFirstLines first{{"test-modules/shop.toml", 8}};
    kinds::Test test;
    test.script = "import { checkPrices } from \"shop\";\n";
    for (const auto& [script, start] :
         std::vector<std::pair<std::string, std::string>>{
             {"export function checkPrices() {\n  {\n", "test-modules/shop.toml:9: syntax error: "},
             {"export const checkPrices = 1;\nexport { checkPrices };\n",
              "test-modules/shop.toml:9: duplicate export \"checkPrices\""},
             {"export const checkPrices = `\n", "test-modules/shop.toml:8: unterminated template literal"}}) {
        std::vector<mendrel::documents::ModuleCode> modules;
        auto set = mendrel::documents::build_document_set({module_doc("shop", script)});
        auto bundled = mendrel::documents::bundle_test_modules(set, test, &modules);
        const auto findings = check_test_with_modules(bundled, modules, script_check_options(test), &first);
        ASSERT_EQ(findings.size(), 1u) << script << ::testing::PrintToString(findings);
        EXPECT_TRUE(findings[0].starts_with(start)) << findings[0];
    }
}

// Every line a finding names is a line of the script that holds it, for
// each kind of fault wherever it stands: the test's first line after its
// imports, its last line, the end of its text (a call never closed), a
// module's first and last lines and its end.
TEST(ModuleFindings, EveryKindOfFaultIsToldOnALineOfItsOwnScript) {
    namespace kinds = mendrel::documents::kinds;
    const std::string sound = "export function f() {\n  app.step('in');\n}\n";
    struct Case {
        const char* where;
        std::string module;
        std::string test;
        std::string start;  // the finding begins so
    };
    const std::string imports = "import { f } from \"shop\";\n";
    const Case cases[] = {
        // Syntax errors.
        {"after the imports", sound, imports + "let x = ;\nf();\n", "line 2: syntax error: "},
        {"the test's last line", sound, imports + "f();\nlet x = ;", "line 3: syntax error: "},
        {"the end of the test", sound, imports + "f();\nprint(\"a\"\n", "line 4: syntax error: "},
        {"the end of a one-line test", sound, imports + "print(\"a\"", "line 2: syntax error: "},
        {"a module's first line", "export function f(a, , b) {}\n", imports + "f();\n", "shop line 1: syntax error: "},
        {"a module's end", "export function f() {\n  app.step('in');\n", imports + "f();\n", "shop line 2: syntax error: "},
        // The checker's findings.
        {"after the imports", sound, imports + "fetch(1);\nf();\n", "line 2: fetch is not available"},
        {"the test's last line", sound, imports + "f();\nfetch(1);", "line 3: fetch is not available"},
        {"a module's first line", "export function f() { fetch(1); }\n", imports + "f();\n",
         "shop line 1: fetch is not available"},
        {"a module's last line", "export function f() {\n}\nfetch(1);", imports + "f();\n",
         "shop line 3: fetch is not available"},
        // The scanner's.
        {"the end of the test", sound, imports + "f();\nconst s = `open\n", "line 3: unterminated template literal"},
        {"a module's end", "export const s = `open\n", "import { s } from \"shop\";\n",
         "shop line 1: unterminated template literal"},
        // The joining's.
        {"the imports", sound, "import { g } from \"shop\";\n", "line 1: test module \"shop\" does not export \"g\""},
        {"after the imports", sound, imports + "import { h } from \"none\";\n", "line 2: test module \"none\" does not exist"},
    };
    for (const auto& c : cases) {
        auto set = mendrel::documents::build_document_set({module_doc("shop", c.module)});
        kinds::Test test;
        test.script = c.test;
        const auto findings = check_script_with_modules(set, test);
        ASSERT_FALSE(findings.empty()) << c.where << ": " << c.test;
        EXPECT_TRUE(findings[0].starts_with(c.start)) << c.where << ": " << ::testing::PrintToString(findings);
    }
}
