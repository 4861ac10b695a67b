/*
 * Checks how a test script and the modules it imports are joined into one script: a module's code
 * becomes a function called on the spot whose frozen result holds its exports, and imports become
 * reads from those results. The tests fill an in-memory document set, run the bundler through
 * helpers that expect success or failure, and compare text, line segments, unreachable ranges or
 * errors. Modules must stand before whatever imports them, and replaced statements must keep their
 * line breaks, because segments map joined lines back to a source by start and count alone.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "documents/load/js_module.hpp"
#include "documents/load/document_set.hpp"
#include "documents/kinds/suite_documents.hpp"

using namespace mendrel::documents;
using mendrel::ObjectKind;
using mendrel::json::Json;

namespace {

// Holds the modules one test can import. A module must be entered in both maps: by_name leads from
// kind and name to a path, and by_path from that path to the document.
struct Fixture {
    DocumentSet docs;
    void module(const std::string& name, const std::string& script) {
        kinds::Document d{ObjectKind::TestModule, {}, kinds::TypedBody(kinds::TestModule{script})};
        d.metadata.name = name;
        std::string path = "test-modules/" + name + ".toml";
        // The path is copied here, not moved, since the name index below still needs it.
        docs.by_path[path] = std::make_shared<const LoadedDocument>(LoadedDocument{std::move(d), path, ""});
        docs.by_name[{ObjectKind::TestModule, name}] = path;
    }
};

kinds::Test make_test(std::string script, std::vector<std::string> imports = {}) {
    kinds::Test t;
    t.script = std::move(script);
    t.imports = std::move(imports);
    return t;
}

// For scripts that must bundle. ASSERT macros cannot be used in a function that returns a value,
// so a failure is recorded with the first message and an empty Bundle is returned; the caller's
// comparisons then run on and may fail too.
Bundle bundle_ok(const Fixture& f, const kinds::Test& t) {
    auto r = bundle_test_modules(f.docs, t);
    if (auto* e = std::get_if<ModuleErrors>(&r)) {
        ADD_FAILURE() << (*e)[0].message();
        return {};
    }
    return std::get<Bundle>(r);
}

// The counterpart for scripts that must not bundle: messages come back in the order reported, and
// an unexpected success records a failure and gives an empty list.
std::vector<std::string> bundle_errors(const Fixture& f, const kinds::Test& t) {
    auto r = bundle_test_modules(f.docs, t);
    std::vector<std::string> out;
    if (auto* e = std::get_if<ModuleErrors>(&r))
        for (const auto& err : *e) out.push_back(err.message());
    else ADD_FAILURE() << "bundled";
    return out;
}

// Expected segment for a module: `start` is the 1-based line of the joined text where its code
// begins, `count` the number of its own lines. The test's own segment has nullopt in place of the
// name and path.
LineSegment seg(std::string name, uint32_t start, uint32_t count) {
    return LineSegment{std::make_pair(name, "test-modules/" + name + ".toml"), start, count};
}

}  // namespace

TEST(JsBundle, NoImports) {
    Fixture f;
    auto b = bundle_ok(f, make_test("app.step('a');\nprint(1)\n"));
    EXPECT_EQ(b.text, "app.step('a');\nprint(1)\n");
    EXPECT_EQ(b.segments, (std::vector<LineSegment>{{std::nullopt, 1, 2}}));
    EXPECT_EQ(bundle_ok(f, make_test("")).segments, (std::vector<LineSegment>{{std::nullopt, 1, 0}}));
    EXPECT_FALSE(needs_bundling(make_test("x()")));
    EXPECT_TRUE(needs_bundling(make_test("x()", {"m"})));
    EXPECT_TRUE(needs_bundling(make_test("import a from 'm'")));
    // A script that cannot be scanned, here for an unterminated string, counts as needing bundling
    // although it imports nothing.
    EXPECT_TRUE(needs_bundling(make_test("'open")));
}

TEST(JsBundle, ImportsListOnly) {
    Fixture f;
    f.module("m", "export const a = 1;");
    // A module named only in the imports list is run for its own code; no binding for it is added
    // to the test.
    auto b = bundle_ok(f, make_test("run()", {"m"}));
    EXPECT_EQ(b.text,
              "// -- test-module: m --\nconst __mdr_mod_0 = (() => {\n\"use strict\";\n const a = 1;\n"
              "return Object.freeze({ \"a\": a });\n})();\n// -- test --\nrun()");
    EXPECT_EQ(b.segments, (std::vector<LineSegment>{seg("m", 4, 1), {std::nullopt, 8, 1}}));
}

TEST(JsBundle, OrderAndReplacements) {
    Fixture f;
    f.module("a", "export function helper() { return 1; }\nexport default { x: 1 };\n");
    f.module("b", "import h, { helper } from 'a';\nimport * as all from 'a'\nimport 'a';\nexport { helper as h2 };\n");
    // The import spans three lines, so its one-line replacement is followed by two blank ones.
    // That keeps h2() on the fourth line of the test's segment: 18 + 3 = 21 in the joined text.
    std::string script = "import {\n  h2,\n} from 'b';\nh2();\n";
    auto b = bundle_ok(f, make_test(script));
    // Each kind of import has its own replacement: a default reads `.default`, braces become
    // destructuring, a namespace is the frozen object itself, and a bare import leaves only a
    // comment. An unnamed default export is bound to __mdr_default, and exported names are listed
    // in sorted order.
    std::string want =
        "// -- test-module: a --\n"
        "const __mdr_mod_0 = (() => {\n"
        "\"use strict\";\n"
        " function helper() { return 1; }\n"
        "const __mdr_default = { x: 1 };\n"
        "return Object.freeze({ \"default\": __mdr_default, \"helper\": helper });\n"
        "})();\n"
        "// -- test-module: b --\n"
        "const __mdr_mod_1 = (() => {\n"
        "\"use strict\";\n"
        "const h = __mdr_mod_0.default, { helper } = __mdr_mod_0;\n"
        "const all = __mdr_mod_0;\n"
        "/* import \"a\" */\n"
        "\n"
        "return Object.freeze({ \"h2\": helper });\n"
        "})();\n"
        "// -- test --\n"
        "const { h2 } = __mdr_mod_1;\n\n\nh2();\n";
    EXPECT_EQ(b.text, want);
    EXPECT_EQ(b.segments, (std::vector<LineSegment>{seg("a", 4, 2), seg("b", 11, 4), {std::nullopt, 18, 4}}));
}

TEST(JsBundle, ReExports) {
    Fixture f;
    f.module("base", "export const x = 1, y = 2;\nexport default 3;\n");
    f.module("mid", "export * from 'base';\nexport { x as z } from 'base';\nexport * as ns from 'base';\n");
    auto b = bundle_ok(f, make_test("import { x, y, z, ns } from 'mid';"));
    // Re-exports create no local bindings in `mid`; they read straight from the object of `base`.
    // The renamed z therefore reads "x", and ns is the whole object.
    EXPECT_NE(b.text.find("return Object.freeze({ \"ns\": __mdr_mod_0, \"x\": __mdr_mod_0[\"x\"], \"y\": "
                          "__mdr_mod_0[\"y\"], \"z\": __mdr_mod_0[\"x\"] });"),
              std::string::npos)
        << b.text;
    // `export *` passes on x and y but not the default, so `mid` has none even though `base` does.
    auto missing = bundle_errors(f, make_test("import d from 'mid';"));
    EXPECT_EQ(missing, (std::vector<std::string>{"line 1: test module \"mid\" does not export \"default\""}));
}

TEST(JsBundle, Cycles) {
    Fixture f;
    f.module("a", "import 'b';");
    f.module("b", "import 'a';");
    // The path starts at the module the test reaches first and ends where it closes, so the same
    // pair reads a -> b -> a here and b -> a -> b below.
    EXPECT_EQ(bundle_errors(f, make_test("import 'a';")),
              (std::vector<std::string>{"circular test module import: a -> b -> a"}));
    EXPECT_EQ(bundle_errors(f, make_test("import 'b';")),
              (std::vector<std::string>{"circular test module import: b -> a -> b"}));
    Fixture self;
    // A re-export counts as an import, so a module that names itself is already a cycle of one.
    self.module("s", "export * from 's';");
    EXPECT_EQ(bundle_errors(self, make_test("", {"s"})),
              (std::vector<std::string>{"circular test module import: s -> s"}));
}

TEST(JsBundle, MissingModulesAndNames) {
    Fixture f;
    EXPECT_EQ(bundle_errors(f, make_test("\n\nimport x from 'nope';")),
              (std::vector<std::string>{"line 3: test module \"nope\" does not exist"}));
    EXPECT_EQ(bundle_errors(f, make_test("x()", {"nope"})),
              (std::vector<std::string>{"test module \"nope\" does not exist"}));
    // The malformed name in the list is reported alone, without the missing `nope` that the script
    // imports.
    EXPECT_EQ(bundle_errors(f, make_test("import x from 'nope';", {"Bad"})),
              (std::vector<std::string>{"line 1: module specifier \"Bad\" must be a TestModule name (not a path or URL)"}));
}

TEST(JsBundle, DuplicateExports) {
    Fixture f;
    f.module("d", "const y = 1;\nexport { y as x };\nexport const x = 2;\n");
    // The line given is that of the second export of the name, not the first.
    EXPECT_EQ(bundle_errors(f, make_test("", {"d"})), (std::vector<std::string>{"line 3: duplicate export \"x\""}));
    Fixture g;
    g.module("m", "export const a = 1; export default 2;");
    // A name brought in by `export *` clashes with a local export of the same name, whereas in
    // ECMAScript modules the local one would win. The default of `m` plays no part, as the star
    // skips it.
    g.module("n", "export * from 'm';\nexport const a = 3;\n");
    EXPECT_EQ(bundle_errors(g, make_test("", {"n"})), (std::vector<std::string>{"line 2: duplicate export \"a\""}));
}

TEST(JsBundle, ScanErrorsOfModules) {
    Fixture f;
    f.module("broken", "'open");
    f.module("one", "import 'broken';");
    f.module("two", "import 'broken';");
    // One broken module reached by two importers is reported once for each, hence the repeated
    // message.
    EXPECT_EQ(bundle_errors(f, make_test("", {"one", "two"})),
              (std::vector<std::string>{"line 1: unterminated string", "line 1: unterminated string"}));
    // The test's own script may import but not export, because nothing can import it.
    EXPECT_EQ(bundle_errors(f, make_test("export const a = 1;")),
              (std::vector<std::string>{"line 1: export statements are only allowed in TestModule scripts"}));
}

// Each error says which module's script holds it, so that it can be told
// in that module: none for the test's own lines and for a cycle.
TEST(JsBundle, ErrorsNameTheModuleTheyAreIn) {
    using Where = std::optional<std::pair<std::string, std::string>>;
    const auto in = [](const std::string& name) { return Where(std::make_pair(name, "test-modules/" + name + ".toml")); };
    // Keeps only the place of each error, in the order reported. A bundle that succeeds gives an
    // empty list, which none of the expectations below accept.
    const auto where = [](const Fixture& f, const kinds::Test& t) {
        std::vector<Where> out;
        auto r = bundle_test_modules(f.docs, t);
        if (auto* e = std::get_if<ModuleErrors>(&r))
            for (const auto& err : *e) out.push_back(err.module);
        return out;
    };
    Fixture f;
    f.module("broken", "\n'open");
    f.module("one", "import 'broken';\nimport 'gone';");
    f.module("fine", "export const w = 1;");
    f.module("d", "const y = 1;\nexport { y as x };\nexport const x = 2;\nexport { z } from 'fine';\n");
    f.module("loop", "import 'loop';");
    // The walk goes on after a broken module: the scan error belongs to `broken`, and the missing
    // `gone` to `one`, whose script imports it.
    EXPECT_EQ(where(f, make_test("import 'one';")), (std::vector<Where>{in("broken"), in("one")}));
    // Both faults lie in the script of `d`: the second export of x, and the re-export of a z that
    // `fine` lacks. The latter is told in `d`, not in `fine`.
    EXPECT_EQ(where(f, make_test("", {"d"})), (std::vector<Where>{in("d"), in("d")}));
    // Only one error comes back, in the test's own lines; the two faults of `d` seen just above
    // are not reported in this run.
    EXPECT_EQ(where(f, make_test("import { q } from 'd';\nimport 'nope';")), (std::vector<Where>{std::nullopt}));
    EXPECT_EQ(where(f, make_test("import 'loop';")), (std::vector<Where>{std::nullopt}));

    // The code of every module that could be scanned, as the joined script
    // would hold it, whether the joining succeeds or not.
    using Code = std::vector<std::tuple<std::string, std::string, std::string>>;
    // Passes the optional third argument, which is filled even when bundling fails. The check
    // requires that failure, so this helper suits only scripts that do not bundle.
    const auto codes = [&](const kinds::Test& t) {
        std::vector<ModuleCode> modules;
        EXPECT_TRUE(std::holds_alternative<ModuleErrors>(bundle_test_modules(f.docs, t, &modules)));
        Code out;
        for (const auto& m : modules) out.emplace_back(m.name, m.path, m.code);
        return out;
    };
    // `d` stands before `fine`, which it imports, unlike the joined text, where an imported module
    // comes first. The code is already rewritten: `export` is gone but the space after it stays,
    // and the removed export lists leave their line breaks.
    EXPECT_EQ(codes(make_test("", {"d"})), (Code{{"d", "test-modules/d.toml", "const y = 1;\n\n const x = 2;\n\n"},
                                                 {"fine", "test-modules/fine.toml", " const w = 1;"}}));
    // `broken` is left out because it could not be scanned, and `gone` because it does not exist;
    // `one` is still given with its imports replaced.
    EXPECT_EQ(codes(make_test("import 'one';")),
              (Code{{"one", "test-modules/one.toml", "/* import \"broken\" */\n/* import \"gone\" */"}}));
}

TEST(JsBundle, EmptyModuleAndNamedDefault) {
    Fixture f;
    f.module("e", "");
    f.module("n", "export default function go() {}\n");
    // `n` is imported by the script and `e` only listed, and `n` comes first in the result: the
    // script's own imports are placed ahead of the list.
    auto b = bundle_ok(f, make_test("import go from 'n';\ngo();", {"e"}));
    EXPECT_EQ(b.text,
              "// -- test-module: n --\nconst __mdr_mod_0 = (() => {\n\"use strict\";\n function go() {}\n"
              "return Object.freeze({ \"default\": go });\n})();\n"
              "// -- test-module: e --\nconst __mdr_mod_1 = (() => {\n\"use strict\";\n\n"
              "return Object.freeze({  });\n})();\n"
              "// -- test --\nconst go = __mdr_mod_0.default;\ngo();");
    EXPECT_EQ(b.segments, (std::vector<LineSegment>{seg("n", 4, 1), seg("e", 10, 0), {std::nullopt, 14, 2}}));
}

TEST(JsBundle, LineCount) {
    // A line break ends a line rather than starting another: "a" and "a\n" are both one line, and
    // "\n\n" is two.
    EXPECT_EQ(line_count(""), 0u);
    EXPECT_EQ(line_count("a"), 1u);
    EXPECT_EQ(line_count("a\n"), 1u);
    EXPECT_EQ(line_count("a\nb"), 2u);
    EXPECT_EQ(line_count("\n\n"), 2u);
}

// The code of an exported function no script imports and its module never
// names: where the joined text holds it, for each such function.
TEST(JsBundle, ExportedFunctionsNothingImportsAreUnreachable) {
    using Texts = std::vector<std::string>;
    // Two independent functions that tell themselves apart by the step they record; many cases
    // below vary only who imports them.
    const std::string two = "export function a() { app.step('A'); }\nexport function b() { app.step('B'); }\n";
    // `unreachable` lists the expected source text of the functions rather than offsets, in the
    // order they stand in the joined script.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> modules;
        std::string test;
        std::vector<std::string> imports;
        Texts unreachable;
    };
    // A function is reported only if none of its exported names is imported and its module does
    // not name it outside its own body, so a recursive call does not count as a use. A namespace
    // import, `export *` or an eval in the module suppresses the report, since a name could then
    // be reached without being written. Unexported helpers and arrow functions are not reported
    // even when unused.
    const Case cases[] = {
        {"one of two imported", {{"m", two}}, "import { a } from 'm';\na();", {}, {"function b() { app.step('B'); }"}},
        {"both imported", {{"m", two}}, "import { a, b } from 'm';", {}, {}},
        {"a namespace reads every export", {{"m", two}}, "import * as m from 'm';", {}, {}},
        {"loaded for its own code", {{"m", two}}, "run();", {"m"},
         {"function a() { app.step('A'); }", "function b() { app.step('B'); }"}},
        {"called by the function imported",
         {{"m", "export function a() { b(); }\nexport function b() { app.step('B'); }\n"}}, "import { a } from 'm';",
         {}, {}},
        {"named by the module's top level", {{"m", two + "globalThis.later = b;\n"}}, "import { a } from 'm';", {}, {}},
        {"its own name inside it only",
         {{"m", "export function a() {}\nexport function r(n) { if (n) r(n - 1); app.step('R'); }\n"}},
         "import { a } from 'm';", {}, {"function r(n) { if (n) r(n - 1); app.step('R'); }"}},
        {"a listed generator", {{"m", "function* g() { app.step('G'); }\nexport function a() {}\nexport { g };\n"}},
         "import { a } from 'm';", {}, {"function* g() { app.step('G'); }"}},
        {"braces in its parameters and body",
         {{"m", "export function a() {}\nexport function p(o = { x: 1 }) { if (o) { app.step(`P ${o.x}`); } }\n"}},
         "import { a } from 'm';", {}, {"function p(o = { x: 1 }) { if (o) { app.step(`P ${o.x}`); } }"}},
        {"a default not imported",
         {{"m", "export default function d() { app.step('D'); }\nexport function e() {}\n"}},
         "import { e } from 'm';", {}, {"function d() { app.step('D'); }"}},
        {"a default imported", {{"m", "export default function d() {}\nexport function e() { app.step('E'); }\n"}},
         "import d from 'm';", {}, {"function e() { app.step('E'); }"}},
        {"one of a function's names imported",
         {{"m", "function h() { app.step('H'); }\nexport { h as g, h as k };\n"}}, "import { g } from 'm';", {}, {}},
        {"no name of a listed function imported",
         {{"m", "function h() { app.step('H'); }\nexport function a() {}\nexport { h as g };\n"}},
         "import { a } from 'm';", {}, {"function h() { app.step('H'); }"}},
        {"a helper the module does not export", {{"m", "function h() { app.step('H'); }\nexport function a() {}\n"}},
         "import { a } from 'm';", {}, {}},
        {"imported by another module",
         {{"m", two}, {"n", "import { b } from 'm';\nexport function f() { b(); }\n"}}, "import { f } from 'n';", {},
         {"function a() { app.step('A'); }"}},
        {"re-exported by name", {{"m", two}, {"n", "export { b } from 'm';\n"}}, "import { b } from 'n';", {},
         {"function a() { app.step('A'); }"}},
        {"re-exported whole", {{"m", two}, {"n", "export * from 'm';\n"}}, "import { b } from 'n';", {}, {}},
        {"code that evaluates text", {{"m", two + "eval('b()');\n"}}, "import { a } from 'm';", {}, {}},
        {"an exported arrow function", {{"m", "export function a() {}\nexport const f = () => app.step('F');\n"}},
         "import { a } from 'm';", {}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (const auto& [name, script] : c.modules) f.module(name, script);
        auto b = bundle_ok(f, make_test(c.test, c.imports));
        Texts got;
        // Ranges are byte offsets into the joined text with the end excluded. When `two` is only
        // listed, the three lines before its code take 24 + 29 + 14 = 67 bytes and the space left
        // by `export` one more, so function a is 68 to 99, a substring of 31.
        for (const auto& [from, to] : b.unreachable) got.push_back(b.text.substr(from, to - from));
        EXPECT_EQ(got, c.unreachable) << c.what;
    }
}
