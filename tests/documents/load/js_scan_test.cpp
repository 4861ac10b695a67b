/*
 * Feeds short JavaScript texts to scan_module and checks the import and export statements it
 * finds: their form, names, offsets, line numbers and error messages. The result is either a
 * ScanResult or a list of errors; scan_ok unwraps the first, scan_errors turns the second into
 * strings, and one_error narrows those to a single message. The exports flag they pass on decides
 * whether export statements are accepted or reported as errors. Offsets count from zero with an
 * exclusive end, and lines count from one.
 */
#include <gtest/gtest.h>

#include "documents/load/js_module.hpp"

using namespace mendrel::documents;

namespace {

ScanResult scan_ok(std::string_view text, bool exports = true) {
    auto r = scan_module(text, exports);
    if (auto* e = std::get_if<ModuleErrors>(&r)) {
        ADD_FAILURE() << (*e)[0].message();
        return {};
    }
    return std::get<ScanResult>(r);
}

std::vector<std::string> scan_errors(std::string_view text, bool exports = true) {
    auto r = scan_module(text, exports);
    std::vector<std::string> out;
    if (auto* e = std::get_if<ModuleErrors>(&r))
        for (const auto& err : *e) out.push_back(err.message());
    return out;
}

std::string one_error(std::string_view text, bool exports = true) {
    auto e = scan_errors(text, exports);
    // Zero errors fail here as well as several, so a text that is wrongly accepted is caught, with
    // the text itself in the failure output.
    if (e.size() != 1) {
        ADD_FAILURE() << e.size() << " errors for " << text;
        return {};
    }
    return e[0];
}

}  // namespace

TEST(JsScan, NotStatements) {
    auto r = scan_ok("import('x'); import.meta.url; a.import; a?.export; x = {import: 1, export: 2};");
    EXPECT_TRUE(r.imports.empty());
    EXPECT_TRUE(r.exports.empty());
    // Statements inside braces, parentheses or brackets are ignored. With exports off, a nested
    // `export` taken for a statement would come back as an error and fail in scan_ok, so this
    // covers the export side too.
    auto nested = scan_ok("function f() { import x from 'm'; export const y = 1; } (export); [import]", false);
    EXPECT_TRUE(nested.imports.empty());
}

TEST(JsScan, ImportForms) {
    auto r = scan_ok(
        "import 'bare'\nimport {} from \"empty\";\nimport d from 'm1';\nimport * as ns from 'm2'\n"
        "import d2, { a, b as c, default as e, } from 'm3';\nimport d3, * as n3 from 'm4';\n");
    ASSERT_EQ(r.imports.size(), 6u);
    EXPECT_EQ(r.imports[0].specifier, "bare");
    EXPECT_TRUE(r.imports[0].bindings.empty());
    // `import 'bare'` is 6 + 1 + 6 = 13 characters; without a semicolon the statement ends right
    // after the specifier and leaves the newline out.
    EXPECT_EQ(r.imports[0].end, 13u);
    EXPECT_TRUE(r.imports[1].bindings.empty());
    EXPECT_EQ(r.imports[1].line, 2u);
    auto& b = r.imports[4].bindings;
    // The default binding comes first, then the braces in source order: d2, a, c, e. The trailing
    // comma adds no fifth binding.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].kind, ImportBinding::Kind::Default);
    EXPECT_EQ(b[0].local, "d2");
    EXPECT_EQ(b[2].imported, "b");
    EXPECT_EQ(b[2].local, "c");
    EXPECT_EQ(b[3].imported, "default");
    EXPECT_EQ(b[3].local, "e");
    EXPECT_EQ(r.imports[5].bindings[1].kind, ImportBinding::Kind::Namespace);
    std::string src = "import d from 'm1';";
    auto one = scan_ok(src);
    EXPECT_EQ(one.imports[0].start, 0u);
    // A closing semicolon belongs to the statement, so here the end is the full 19 characters.
    EXPECT_EQ(one.imports[0].end, src.size());
}

TEST(JsScan, ImportErrors) {
    EXPECT_EQ(one_error("import d, e from 'm'"),
              "line 1: expected import bindings ({ ... }, * as ns, or default identifier)");
    EXPECT_EQ(one_error("import d 'm'"), "line 1: expected 'from' in import statement");
    EXPECT_EQ(one_error("\nimport d from m"), "line 2: expected module name string after 'from'");
    EXPECT_EQ(one_error("import { 'a' } from 'm'"), "line 1: expected exported name in import { ... }");
    EXPECT_EQ(one_error("import { a as } from 'm'"), "line 1: expected local identifier after 'as'");
    EXPECT_EQ(one_error("import { a b } from 'm'"), "line 1: expected ',' or '}' in import { ... }");
    EXPECT_EQ(one_error("import * from 'm'"), "line 1: expected 'as' after '*' in import statement");
    EXPECT_EQ(one_error("import * as 'x' from 'm'"), "line 1: expected identifier after '* as'");
    EXPECT_EQ(one_error("import"), "line 1: expected import bindings ({ ... }, * as ns, or default identifier)");
    EXPECT_EQ(one_error("import { a"), "line 1: expected ',' or '}' in import { ... }");
    EXPECT_EQ(one_error("import x from './lib.js'"),
              "line 1: module specifier \"./lib.js\" must be a TestModule name (not a path or URL)");
    EXPECT_EQ(one_error("import x from 'Lib'"),
              "line 1: module specifier \"Lib\" must be a TestModule name (not a path or URL)");
}

TEST(JsScan, ExportForms) {
    std::string src =
        "export const { a, b: [c, ...d], [k]: e, 'q': f } = obj, g = 1;\n"
        "export function h() {}\nexport class K {}\nexport default function named() {}\n"
        "export { h as hh, K, };\nexport { x as y } from 'other'\nexport * as all from 'other';\n"
        "export * from 'other'\nexport {}\n";
    auto r = scan_ok(src);
    ASSERT_EQ(r.exports.size(), 9u);
    EXPECT_EQ(r.exports[0].form, ExportForm::Declaration);
    // Only the names that get bound are listed, in source order. From `b: [c, ...d]` come c and d
    // but not the property b; `[k]: e` gives e, and `'q': f` gives f. The initialiser `obj` is
    // skipped, and the comma after it opens a second declarator, g.
    EXPECT_EQ(r.exports[0].names, (std::vector<std::string>{"a", "c", "d", "e", "f", "g"}));
    // The span is just the keyword `export`, six characters, so the declaration itself lies
    // outside it.
    EXPECT_EQ(r.exports[0].end, 6u);
    EXPECT_EQ(r.exports[1].names, (std::vector<std::string>{"h"}));
    EXPECT_EQ(r.exports[2].names, (std::vector<std::string>{"K"}));
    EXPECT_EQ(r.exports[3].form, ExportForm::DefaultNamed);
    EXPECT_EQ(r.exports[3].name, "named");
    EXPECT_EQ(src.substr(r.exports[3].start, r.exports[3].end - r.exports[3].start), "export default");
    EXPECT_EQ(r.exports[4].form, ExportForm::List);
    EXPECT_EQ(r.exports[4].pairs, (std::vector<std::pair<std::string, std::string>>{{"h", "hh"}, {"K", "K"}}));
    EXPECT_EQ(src[r.exports[4].end - 1], ';');
    EXPECT_EQ(r.exports[5].form, ExportForm::ListFrom);
    EXPECT_EQ(r.exports[5].specifier, "other");
    EXPECT_EQ(r.exports[6].form, ExportForm::NamespaceFrom);
    EXPECT_EQ(r.exports[6].alias, "all");
    EXPECT_EQ(r.exports[7].form, ExportForm::AllFrom);
    EXPECT_EQ(r.exports[8].form, ExportForm::List);
    EXPECT_TRUE(r.exports[8].pairs.empty());

    auto defaults = scan_ok("export default async function f() {}\nexport default function () {}\nexport default { a: 1 }\n");
    // A name is not enough for DefaultNamed: `async function f` is classed as an expression, like
    // the unnamed function and the object.
    for (const auto& e : defaults.exports) EXPECT_EQ(e.form, ExportForm::DefaultExpression);

    // The newline ends the declaration because `foo` cannot continue `5`, so foo is not taken as a
    // name.
    auto multi = scan_ok("export let x = 5\nfoo()\n");
    ASSERT_EQ(multi.exports.size(), 1u);
    EXPECT_EQ(multi.exports[0].names, (std::vector<std::string>{"x"}));
    // A leading `+` continues the initialiser across the newline: y is part of the value, and the
    // comma after it starts the next name, z.
    auto cont = scan_ok("export let x = 5\n+ y, z\n");
    EXPECT_EQ(cont.exports[0].names, (std::vector<std::string>{"x", "z"}));
}

TEST(JsScan, ExportErrors) {
    // The message depends on where the text stops: after `[a,` another element is due and the
    // pattern is unterminated, while after `[a` a comma or bracket is due. In `export * as from
    // 'x'` the word `from` is taken as the alias, so the string after it is where `from` is found
    // missing.
    struct Case {
        const char* src;
        const char* message;
    } cases[] = {
        {"export async function f() {}", "line 1: unsupported export syntax"},
        {"export 'x'", "line 1: unsupported export syntax"},
        {"export", "line 1: unsupported export syntax"},
        {"export ;", "line 1: unsupported export syntax"},
        {"export function* gen() {}", "line 1: expected identifier in exported declaration"},
        {"export const {} = o", "line 1: expected binding name in export declaration"},
        {"export const {1: a} = o", "line 1: expected property name in destructuring pattern"},
        {"export const 5 = o", "line 1: expected identifier or destructuring pattern"},
        {"export const [a b] = o", "line 1: expected ',' or ']' in destructuring pattern"},
        {"export const [a,", "line 1: unterminated destructuring array pattern"},
        {"export const [a", "line 1: expected ',' or ']' in destructuring pattern"},
        {"export const {a,", "line 1: unterminated destructuring object pattern"},
        {"export const {", "line 1: unterminated destructuring object pattern"},
        {"export const {'a' b} = o", "line 1: expected ':' after string property in destructuring"},
        {"export const {[k] b} = o", "line 1: expected ':' after computed property in destructuring"},
        {"export const {a b} = o", "line 1: expected ',' or '}' in destructuring pattern"},
        {"export { 'a' }", "line 1: expected identifier in export { ... }"},
        {"export { a as }", "line 1: expected identifier after 'as' in export { ... }"},
        {"export { a b }", "line 1: expected ',' or '}' in export { ... }"},
        {"export { a } from b", "line 1: expected module name string after 'from'"},
        {"export * as from 'x'", "line 1: expected 'from' in export * statement"},
        {"export * as 'n' from 'x'", "line 1: expected identifier after 'export * as'"},
        {"export * 'x'", "line 1: expected 'from' in export * statement"},
        {"export * from x", "line 1: expected module name string after 'from'"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_error(c.src), c.message) << c.src;
}

TEST(JsScan, ExportsInTestScript) {
    auto errs = scan_errors("export const a = 1;\nlet b;\nexport default 2;\nimport x from 'Bad';", false);
    EXPECT_EQ(errs, (std::vector<std::string>{
                        "line 1: export statements are only allowed in TestModule scripts",
                        "line 3: export statements are only allowed in TestModule scripts",
                        "line 4: module specifier \"Bad\" must be a TestModule name (not a path or URL)"}));
    EXPECT_EQ(scan_errors("import d, e from 'm'\nexport x\n'unterminated"),
              (std::vector<std::string>{"line 3: unterminated string"}));
    EXPECT_EQ(scan_errors("import d, e from 'm'\nimport {} from 'ok'\nexport x"),
              (std::vector<std::string>{
                  "line 1: expected import bindings ({ ... }, * as ns, or default identifier)",
                  "line 3: unsupported export syntax"}));
}
