// The preparation of a local run from files: the --env Environment, the
// test-modules folder and its walk, the document set, secrets and the
// prepared run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "agent/local/environment.hpp"
#include "agent/local/local_run.hpp"
#include "agent/local/module_folder.hpp"
#include "agent/local/written_lines.hpp"
#include "agent/local/local_files.hpp"
#include "agent/run/prepared_run.hpp"
#include "core/sha256.hpp"
#include "documents/load/document_set.hpp"
#include "support/env_guard.hpp"

using namespace mendrel::agent;
using mendrel::json::Json;
using mendrel::test::TempFolder;
using mendrel::test::browser_table;
using mendrel::test::environment_doc;
using mendrel::test::module_doc;
using mendrel::test::test_doc;
namespace fs = std::filesystem;
namespace kinds = mendrel::documents::kinds;
using Texts = std::vector<std::string>;

namespace {

// Turns a result into the texts a test compares. A run that was prepared after all yields the
// single text "(prepared)", so a test that expects problems fails with a readable difference
// instead of asking a good result for its error.
Texts failure(const mendrel::Result<std::shared_ptr<const LocalRun>, Texts>& r) {
    return r.ok() ? Texts{"(prepared)"} : r.error();
}

// Builds the Test in memory, so the environment checks run without a Test file. Its one pattern,
// staging-*, decides which environment names are accepted below.
kinds::Test staging_only() {
    kinds::Test t;
    t.timeout = kinds::DurationText::of("60s");
    t.browser = kinds::TestBrowser{};
    t.browser->start_url = kinds::ParamString::text("https://a.example/");
    t.environments = {"staging-*"};
    return t;
}

// Keeps the order of docs, so comparing the returned list checks the order of the walk as well as
// which files were found.
std::vector<std::string> paths_of(const std::vector<std::shared_ptr<const mendrel::documents::LoadedDocument>>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d->path);
    return out;
}

// Restores the working directory.
struct Cwd {
    // The member initializer runs before the constructor's body, so this holds the old directory
    // before the change is made. The working directory belongs to the whole process, and without
    // the destructor later tests would resolve relative paths elsewhere.
    fs::path saved = fs::current_path();
    explicit Cwd(const fs::path& to) { fs::current_path(to); }
    ~Cwd() { fs::current_path(saved); }
};

}  // namespace

// Each case gives the same kind of Test another file. Problems of the environment file carry its
// path in front, while problems of the parameters carry the --param they came from.
TEST(LocalEnvironment, ReadCheckedAndMatched) {
    TempFolder dir;
    auto staging = dir.write("cfg/staging.toml", environment_doc("staging-eu", "region = \"eu\"\n"));
    auto prod = dir.write("prod.toml", environment_doc("prod", ""));
    auto test_kind = dir.write("env.toml", test_doc("t", "x", browser_table()));
    auto no_kind = dir.write("nokind.toml", "apiVersion = \"v1\"\n");
    kinds::Test t = staging_only();

    // The star in staging-* covers the "eu" of staging-eu. The result takes the name from the
    // document's metadata, not from the file name, which is only staging.toml.
    auto ok = resolve_local_environment(t, staging, {});
    ASSERT_TRUE(ok.ok()) << ok.error()[0];
    EXPECT_EQ(ok.value().environment, "staging-eu");

    // Two faults in one call: prod does not match staging-*, and nope is no parameter of the test.
    // The first must not hide the second, and the environment's comes first.
    auto mismatch = resolve_local_environment(t, prod, {{"nope", "1"}});
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(),
              (Texts{prod.string() + ": the test does not run with environment prod (its environments: staging-*)",
                     "--param nope: the test has no parameter nope"}));

    // This file is a proper document of the wrong kind, so the message names the kind that was
    // found.
    auto wrong = resolve_local_environment(t, test_kind, {});
    EXPECT_EQ(wrong.error(), Texts{test_kind.string() + ": is a Test, not an Environment"});

    auto loader = resolve_local_environment(t, no_kind, {});
    ASSERT_FALSE(loader.ok());
    // Only the path in front is fixed here; the wording after it is the loader's and may change
    // without breaking this test.
    for (const auto& m : loader.error()) EXPECT_TRUE(m.starts_with(no_kind.string() + ": ")) << m;

    // A relative path is told back exactly as it was given, not made absolute.
    fs::path missing = "no/such/env.toml";
    auto unread = resolve_local_environment(t, missing, {});
    EXPECT_EQ(unread.error(), Texts{"no/such/env.toml: No such file or directory (os error 2)"});

    // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence, and the
    // quote after it cannot continue one. The text is refused for its encoding, although its TOML
    // would otherwise be well formed.
    auto latin1 = dir.write("latin1.toml", "name = \"\xe9\"\n");
    EXPECT_EQ(resolve_local_environment(t, latin1, {}).error(),
              Texts{latin1.string() + ": stream did not contain valid UTF-8"});

    // A Test that lists no environments can be prepared without an environment file. The result
    // then has no environment name and an empty set of parameters.
    kinds::Test any = staging_only();
    any.environments.clear();
    auto none = resolve_local_environment(any, std::nullopt, {});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().environment);
    EXPECT_TRUE(none.value().params.empty());
}

// The places are the test file's own folder and the four above it, nearest first: here tests, e,
// d, c and b. The working directory comes after them, so the two checks for "nothing found" also
// need the tests to be started from a directory that has no test-modules folder.
TEST(LocalModules, FolderFoundInTheNearestOfFivePlaces) {
    TempFolder dir;
    auto file = dir.write("a/b/c/d/e/tests/smoke.toml", "x");
    EXPECT_FALSE(find_test_modules_folder(file));
    fs::create_directories(dir.path / "a/test-modules");  // the sixth place: not looked at
    EXPECT_FALSE(find_test_modules_folder(file));
    fs::create_directories(dir.path / "a/b/c/test-modules");
    // c is the fourth place. The expected path goes through canonical because the folder is
    // returned with its links resolved, and the temporary folder's own path may contain one.
    EXPECT_EQ(find_test_modules_folder(file), fs::canonical(dir.path / "a/b/c/test-modules"));
    fs::create_directories(dir.path / "a/b/c/d/e/test-modules");
    // Both c and e now have the folder. e is the second place and c the fourth, so the nearer one
    // wins.
    EXPECT_EQ(find_test_modules_folder(file), fs::canonical(dir.path / "a/b/c/d/e/test-modules"));
    // A file, not a folder, is passed over.
    dir.write("a/b/c/d/e/tests/test-modules", "");
    EXPECT_EQ(find_test_modules_folder(file), fs::canonical(dir.path / "a/b/c/d/e/test-modules"));

    // The working directory's folder when none of the five has one.
    TempFolder other;
    auto lone = other.write("p/q/smoke.toml", "x");
    // w stands beside p, not above the test file, so only the working directory can lead to this
    // folder.
    fs::create_directories(other.path / "w/test-modules");
    // Declared after other, so it is destroyed first and the process has left w before other goes
    // out of scope.
    Cwd cwd(other.path / "w");
    // Found through the working directory, the folder comes back as the plain relative path,
    // unlike the canonical paths above.
    EXPECT_EQ(find_test_modules_folder(lone), fs::path("test-modules"));
}

TEST(LocalModules, WalkOrderPathsAndProblems) {
    TempFolder dir;
    fs::path root = dir.path / "test-modules";
    dir.write("test-modules/b.toml", module_doc("b", "export const b = 1;\n"));
    dir.write("test-modules/auth/login.toml", module_doc("login", "export const l = 1;\n"));
    dir.write("test-modules/a.toml", module_doc("a", "export const a = 1;\n"));
    // The suffix is matched with its case, so .TOML is passed over like .js. The contents of both
    // files are not valid TOML, so reading either would add a third message and break the count
    // below.
    dir.write("test-modules/LOGIN.TOML", "ignored");
    dir.write("test-modules/login.js", "ignored");
    dir.write("test-modules/c/bad.toml", "not toml at all =");
    dir.write("test-modules/t.toml", test_doc("t", "x", browser_table()));
    std::vector<std::shared_ptr<const mendrel::documents::LoadedDocument>> docs;
    Texts messages;
    load_test_modules(root, root, docs, messages);
    // The files were written in another order, so this order comes from the walk. The paths start
    // at the folder's own name, without the temporary folder in front.
    EXPECT_EQ(paths_of(docs), (Texts{"test-modules/a.toml", "test-modules/auth/login.toml", "test-modules/b.toml"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("test-modules/c/bad.toml: line 1: ")) << messages[0];
    EXPECT_EQ(messages[1], "test-modules/t.toml: a Test must live under tests/");
}

// Links to folders are followed, whether they lead outside the folder or back into it, so the walk
// has to know which folders it has already entered.
TEST(LocalModules, AFolderLinkBackUpTheTreeIsEnteredOnce) {
    TempFolder dir;
    fs::path root = dir.path / "test-modules";
    dir.write("test-modules/a.toml", module_doc("a", "export const a = 1;\n"));
    dir.write("test-modules/sub/s.toml", module_doc("s", "export const s = 1;\n"));
    // Followed blindly, this link would list a.toml again as test-modules/sub/loop/a.toml, then
    // once more a level deeper, and so on.
    fs::create_directory_symlink(root, root / "sub/loop");
    // A link may be made before its target exists; the write on the next line brings the target
    // into being. Its document is listed under the link's name, linked/x.toml, not under shared.
    fs::create_directory_symlink(dir.path / "shared", root / "linked");
    dir.write("shared/x.toml", module_doc("x", "export const x = 1;\n"));
    std::vector<std::shared_ptr<const mendrel::documents::LoadedDocument>> docs;
    Texts messages;
    load_test_modules(root, root, docs, messages);
    EXPECT_EQ(paths_of(docs),
              (Texts{"test-modules/a.toml", "test-modules/linked/x.toml", "test-modules/sub/s.toml"}));
    EXPECT_TRUE(messages.empty());
}

// The set keeps one document for each path, and a lookup by kind and name answers with the lowest
// path of that name, whatever order the documents were given in.
TEST(LocalModules, DocumentSetIndexesTheFirstInPathOrder) {
    // Makes loaded documents without files, so a test can give two documents one name or even one
    // path, which a real folder could not do.
    auto module = [](std::string path, std::string name) {
        kinds::Document d{mendrel::ObjectKind::TestModule, {}, kinds::TypedBody(kinds::TestModule{path})};
        d.metadata.name = std::move(name);
        return std::make_shared<const mendrel::documents::LoadedDocument>(mendrel::documents::LoadedDocument{std::move(d), path, ""});
    };
    // z.toml comes before a.toml on purpose, so a lookup that took the first one given would
    // return the wrong file. k.toml is given twice under different names.
    auto set = mendrel::documents::build_document_set({module("test-modules/z.toml", "m"), module("test-modules/a.toml", "m"),
                                                  module("test-modules/k.toml", "k"),
                                                  module("test-modules/k.toml", "k2")});
    // Four documents but three paths: the second k.toml takes the place of the first. That is why
    // k2 is found below and k is not.
    EXPECT_EQ(set.by_path.size(), 3u);
    EXPECT_EQ(set.find(mendrel::ObjectKind::TestModule, "m")->path, "test-modules/a.toml");
    EXPECT_EQ(set.find(mendrel::ObjectKind::TestModule, "k2")->path, "test-modules/k.toml");
    EXPECT_EQ(set.find(mendrel::ObjectKind::TestModule, "k"), nullptr);
    // The kind is part of the lookup, so a module named m does not answer for a Test named m.
    EXPECT_EQ(set.find(mendrel::ObjectKind::Test, "m"), nullptr);
    // A pair holds the path that the lookup returns and then the one it passes over. The replaced
    // k.toml is no duplicate, since its two documents share a path and not a name.
    EXPECT_EQ(set.duplicates,
              (std::vector<std::pair<std::string, std::string>>{{"test-modules/a.toml", "test-modules/z.toml"}}));
}

// Prepares a Test without modules, whose script is kept byte for byte, and pins the limits that a
// local run gets.
TEST(LocalRunPreparation, ScriptHashAndBounds) {
    TempFolder dir;
    std::string script = "app.step('one', () => {});\n";
    // A Test given by its file need not live under tests/, unlike one met in the walk of the
    // modules folder.
    auto file = dir.write("anywhere/my.test.toml", test_doc("smoke", script, browser_table()));
    // The secrets file does not exist. That is no problem here, because this test names no secret.
    auto r = run_local_test(file, dir.path / "missing-secrets.toml", std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error()[0];
    const LocalRun& run = *r.value();
    EXPECT_EQ(run.name, "smoke");
    EXPECT_EQ(run.script, script);
    EXPECT_EQ(run.script_hash, mendrel::sha256_hex(script));
    // Two separate limits: 90 seconds is the test's own timeout, 600 seconds is the bound that
    // goes with a local run.
    EXPECT_EQ(run.timeout, std::chrono::seconds(90));
    EXPECT_EQ(run.bounds.timeout, std::chrono::seconds(600));
    EXPECT_EQ(run.bounds.max_actions, 4096u);
    EXPECT_EQ(run.bounds.cleanup_actions, 512u);
    EXPECT_EQ(run.bounds.max_output, 262144u);
    EXPECT_FALSE(run.monitor);
    EXPECT_EQ(run.revision, 0);
    // std::get throws when the target holds another alternative, so this line also checks that a
    // browser was chosen.
    EXPECT_EQ(std::get<mendrel::documents::Browser>(run.target).start_url, "http://127.0.0.1/");
    // Checked here with the test's lists, so the run does not check it again.
    EXPECT_TRUE(run.script_checked);
}

// The same test, written as a Test file for `test run` and delivered by the
// service with its parameters filled in, becomes the same run; only what
// the caller decides (bounds, monitor, revision, the script's check and
// lines) differs.
TEST(LocalRunPreparation, TheWrittenAndTheDeliveredTestPrepareAlike) {
    TempFolder dir;
    const std::string script = "app.step('open', () => {});\n";
    const std::string browser =
        "[spec.browser]\nstartUrl = { param = \"host\", format = \"https://{}/login\" }\nlocale = \"de-DE\"\n"
        "viewport = { width = 800, height = 600 }\ngeolocation = { latitude = 1.5, longitude = 2.5 }\n"
        "permissions = [\"geolocation\"]\n";
    const std::string tail = "[spec.params.host]\ntype = \"string\"\ndefault = \"app.example\"\n"
                             "[spec.params.count]\ntype = \"integer\"\ndefault = 3\n" + browser;
    // The evidence key is passed apart from the tail because the tail opens tables of its own, and
    // in TOML a key written after a table's header belongs to that table.
    auto file = dir.write("t.toml", test_doc("alike", script, "evidence = \"always\"\n", tail));
    auto local = run_local_test(file, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(local.ok()) << local.error()[0];

    mendrel::documents::MendrelAgentTest delivered;
    delivered.name = "alike";
    delivered.timeout = "90s";
    delivered.browser = Json{{"startUrl", "https://app.example/login"},
                             {"locale", "de-DE"},
                             {"viewport", {{"width", 800}, {"height", 600}}},
                             {"geolocation", {{"latitude", 1.5}, {"longitude", 2.5}}},
                             {"permissions", {"geolocation"}}};
    delivered.script = script;
    delivered.script_hash = mendrel::sha256_hex(script);
    delivered.params = {{"count", 3}, {"host", "app.example"}};
    delivered.evidence = mendrel::documents::EvidenceMode::always;
    // The delivered test is given the local bounds, which is why the action limits can be compared
    // at the end.
    auto service = prepare_test_run(delivered, delivered.timeout, 0, nullptr, std::nullopt,
                                    mendrel::runner::local_run_bounds());
    ASSERT_TRUE(service.ok()) << service.error();

    const LocalRun& a = *local.value();
    const PreparedRun& b = *service.value();
    EXPECT_EQ(std::get<mendrel::documents::Browser>(a.target), std::get<mendrel::documents::Browser>(b.target));
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.script, b.script);
    EXPECT_EQ(a.script_hash, b.script_hash);
    EXPECT_EQ(a.timeout, b.timeout);
    EXPECT_EQ(a.timeout, std::chrono::seconds(90));
    EXPECT_EQ(a.params, b.params);
    // Compared with written values too, since two runs that had both lost their parameters would
    // still equal each other.
    EXPECT_EQ(a.params, (Json{{"count", 3}, {"host", "app.example"}}));
    EXPECT_EQ(a.environment, b.environment);
    EXPECT_EQ(a.evidence, b.evidence);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.secrets.known, b.secrets.known);
    EXPECT_EQ(a.bounds.max_actions, b.bounds.max_actions);
}

// An import is answered from the modules folder and the module's script is put into the run's
// script, so what runs is no longer the text of the Test file.
TEST(LocalRunPreparation, ModulesJoinedAndRehashed) {
    TempFolder dir;
    dir.write("p/test-modules/auth.toml", module_doc("auth", "export function login() { return 1; }\n"));
    auto file = dir.write("p/tests/t.toml",
                          test_doc("t", "import { login } from \"auth\";\nlogin();\n", browser_table()));
    auto r = run_local_test(file, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error()[0];
    EXPECT_NE(r.value()->script.find("// -- test-module: auth --"), std::string::npos);
    // The hash is taken after the joining. A hash of the script as written in the Test file would
    // not match the text that is run.
    EXPECT_EQ(r.value()->script_hash, mendrel::sha256_hex(r.value()->script));
    EXPECT_TRUE(r.value()->script_checked);

    // The joined script's findings name the module's file and the line of
    // that file (its script starts on the file's line 8).
    dir.write("p/test-modules/bad.toml", module_doc("bad", "export function get() {\n  fetch('x');\n}\n"));
    auto uses_bad = dir.write("p/tests/u.toml", test_doc("u", "import { get } from \"bad\";\nget();\n", browser_table()));
    EXPECT_EQ(failure(run_local_test(uses_bad, std::nullopt, std::nullopt, {})),
              Texts{"spec.script test-modules/bad.toml:9: fetch is not available in test scripts"});
    // So does a module's syntax error.
    dir.write("p/test-modules/broken.toml", module_doc("broken", "export function f() {\n  return (1;\n}\n"));
    auto uses_broken =
        dir.write("p/tests/b.toml", test_doc("b", "import { f } from \"broken\";\nf();\n", browser_table()));
    // bad.toml is still in the folder, yet only one problem comes back: the checks of a script
    // cover the modules that the test imports, not the whole folder.
    auto broken = failure(run_local_test(uses_broken, std::nullopt, std::nullopt, {}));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(broken[0].starts_with("spec.script test-modules/broken.toml:9: syntax error: ")) << broken[0];

    // q has no modules folder in or above it, and the one in p is not on the way up. The missing
    // module is told at the test's own import, by the script's line.
    auto lone = dir.write("q/t.toml", test_doc("t", "import { x } from \"gone\";\n", browser_table()));
    EXPECT_EQ(failure(run_local_test(lone, std::nullopt, std::nullopt, {})),
              Texts{"spec.script line 1: test module \"gone\" does not exist"});
}

// A module's faults are told in its file at the file's line (its script
// starts on the file's line 8), never on the test's lines: a block never
// closed, a line broken before the export the test imports (not that
// export's absence), a duplicate export, the scanner's own message.
TEST(LocalRunPreparation, AModulesFaultsNameItsFileAndLine) {
    TempFolder dir;
    const auto test_file = dir.write(
        "p/tests/t.toml", test_doc("t", "import { checkPrices } from \"shop-helpers\";\ncheckPrices();\n", browser_table()));
    const std::string at = "spec.script test-modules/shop-helpers.toml:";
    const std::pair<const char*, std::string> cases[] = {
        {"export function checkPrices() {\n  if (x) {\n    y();\n}\n", at + "11: syntax error: "},
        {"export function a() {\n  return (1;\n}\nexport function checkPrices() {}\n", at + "9: syntax error: "},
        {"export function checkPrices(a, {) {}\n", at + "8: syntax error: "},
        {"export const checkPrices = 1;\nexport { checkPrices };\n", at + "9: duplicate export \"checkPrices\""},
        {"export function* checkPrices() {}\n", at + "8: expected identifier in exported declaration"},
        {"export function checkPrices() {\n  return 'open\n}\n", at + "9: unterminated string"},
    };
    for (const auto& [script, text] : cases) {
        // Writes over the same module file in each round. The Test file stays as it is, so the
        // module alone accounts for the difference in the answers.
        dir.write("p/test-modules/shop-helpers.toml", module_doc("shop-helpers", script));
        const auto texts = failure(run_local_test(test_file, std::nullopt, std::nullopt, {}));
        // Exactly one text: a broken module must not also bring a second complaint about the
        // import that depends on it.
        ASSERT_EQ(texts.size(), 1u) << script << ::testing::PrintToString(texts);
        EXPECT_TRUE(texts[0].starts_with(text)) << script << ": " << texts[0];
    }
}

// The file's line on which a spec file's script starts.
TEST(LocalRunPreparation, TheScriptsFirstLineInItsFile) {
    struct Case {
        const char* text;
        uint32_t line;
    };
    // Lines count from 1. A line break directly after the opening quotes, LF or CRLF, moves the
    // start to the next line; text that follows the quotes at once starts on the quotes' own line.
    // A byte order mark or a dotted key does not change the count. Without a script, or with text
    // that does not parse, the answer is 1.
    const Case cases[] = {
        {"[spec]\nscript = '''\nprint(1)\n'''\n", 3},  // the line break after the quotes is dropped
        {"[spec]\nscript = \"\"\"\r\nprint(1)\"\"\"\n", 3},
        {"[spec]\nscript = '''print(1)\nprint(2)'''\n", 2},
        {"\n\n[spec]\ntimeout = \"5s\"\nscript = \"print(1)\"\n", 5},
        {"spec.script = '''\nx\n'''\n", 2},
        {"\xEF\xBB\xBF[spec]\nscript = '''\nx\n'''\n", 3},
        {"[spec]\ntimeout = \"5s\"\n", 1},  // no script
        {"= broken", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(script_first_line(c.text), c.line) << c.text;
}

// The file's line of each line of a script, by the string form it is
// written in.
TEST(LocalRunPreparation, EachScriptLinesFileLineByItsStringForm) {
    struct Case {
        const char* text;
        mendrel::runner::FileLines lines;
    };
    const Case cases[] = {
        // A basic string: every escaped line break stays on its line.
        {"[spec]\nscript = \"a\\nb\\n\\nc\"\n", {2, 2, 2, 2}},
        {"[spec]\nscript = \"a\\u000Ab\\U0000000Ac \\\\n \\\" d\"\n", {2, 2, 2}},
        {"[spec]\nscript = 'a\\nb'\n", {2}},  // a literal string has no escapes
        // Multi-line: its line breaks are file lines; a line-ending
        // backslash joins the lines after it into the line it ends.
        {"[spec]\nscript = \"\"\"\na \\\n   b\nc\\nd\n\"\"\"\n", {3, 5, 5, 6}},
        {"[spec]\nscript = \"\"\"a \\  \r\n\r\n  b\r\nc\"\"\"\n", {2, 5}},
        {"[spec]\nscript = '''\na \\\nb\n'''\n", {3, 4, 5}},
        {"[spec]\ntimeout = \"5s\"\n", {}},  // no script
    };
    for (const auto& c : cases) EXPECT_EQ(script_file_lines(c.text), c.lines) << c.text;
}

// Every line of the joined script is told in the file it stands in: a
// module's under its path in the folder, the test's under FILE as given.
TEST(LocalRunPreparation, TheJoinedScriptsLinesKeepTheirFiles) {
    TempFolder dir;
    const std::string module_script = "export function login() {\n  app.step('in');\n  return 1;\n}\n";
    const std::string module_text = module_doc("auth", module_script);
    dir.write("p/test-modules/sub/auth.toml", module_text);
    const std::string test_script = "import { login } from \"auth\";\n\nlogin();\n";
    const std::string test_text = test_doc("t", test_script, browser_table());
    auto file = dir.write("p/tests/t.toml", test_text);
    auto r = run_local_test(file, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error()[0];
    const LocalRun& run = *r.value();
    // Asks for the first lines instead of writing them as numbers, so the expectations below
    // follow the layout that the document helpers produce.
    const uint32_t module_first = script_first_line(module_text);
    const uint32_t test_first = script_first_line(test_text);

    // Find each line by its text in the joined script.
    auto run_line_of = [&](std::string_view text) {
        size_t at = run.script.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        return static_cast<uint32_t>(1 + std::count(run.script.begin(), run.script.begin() + at, '\n'));
    };
    auto step_at = run.lines.place(run_line_of("app.step('in')"));
    ASSERT_TRUE(step_at);
    EXPECT_EQ(step_at->file, "test-modules/sub/auth.toml");
    // line counts within the script that the author wrote and file_line within the file around it.
    // The step is the module's second script line, so its file line is one after the first.
    EXPECT_EQ(step_at->line, 2u);
    EXPECT_EQ(step_at->file_line, module_first + 1);
    auto call_at = run.lines.place(run_line_of("login();"));
    ASSERT_TRUE(call_at);
    EXPECT_EQ(call_at->file, file.string());
    EXPECT_EQ(call_at->line, 3u);
    EXPECT_EQ(call_at->file_line, test_first + 2);
    EXPECT_FALSE(run.lines.place(run_line_of("return Object.freeze"))) << "the joining's own line has no place";

    // Without modules the script runs as written, its lines in FILE.
    const std::string plain_text = test_doc("plain", "app.step('a');\nprint(1);\n", browser_table());
    auto plain = dir.write("q/plain.toml", plain_text);
    auto p = run_local_test(plain, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(p.ok()) << p.error()[0];
    // where gives the place as one text, the file and its line with a colon between them. print(1)
    // is the second script line, hence the first line plus 1.
    EXPECT_EQ(p.value()->lines.where(2), plain.string() + ":" + std::to_string(script_first_line(plain_text) + 1));
}

// Two module files of one name: neither is chosen, both are named.
TEST(LocalRunPreparation, TwoModulesOfOneNameAreRefused) {
    TempFolder dir;
    dir.write("p/test-modules/a.toml", module_doc("auth", "export const who = 'a';\n"));
    dir.write("p/test-modules/b/auth.toml", module_doc("auth", "export const who = 'b';\n"));
    dir.write("p/test-modules/c.toml", module_doc("auth", "export const who = 'c';\n"));
    dir.write("p/test-modules/other.toml", module_doc("other", "export const x = 1;\n"));
    // The test imports only "other", so the name auth is refused although nothing asks for it. The
    // file that is first in path order is the one each later file is compared with, which gives
    // two messages for three files.
    auto file = dir.write("p/t.toml", test_doc("t", "import { x } from \"other\";\nprint(x);\n", browser_table()));
    EXPECT_EQ(failure(run_local_test(file, std::nullopt, std::nullopt, {})),
              (Texts{"test-modules/b/auth.toml: test module \"auth\" is also defined in test-modules/a.toml",
                     "test-modules/c.toml: test module \"auth\" is also defined in test-modules/a.toml"}));
}

// Each secretRef is looked up in the secrets file first and then in the variable named
// MENDREL_SECRET_ plus the reference in capitals, so Api_Key is read from MENDREL_SECRET_API_KEY.
TEST(LocalRunPreparation, SecretsFromTheFileThenTheEnvironment) {
    TempFolder dir;
    std::string secrets = "[spec.secrets]\nkey = { secretRef = \"db_pass\" }\nother = { secretRef = \"Api_Key\" }\n"
                          "third = { secretRef = \"third\" }\n";
    auto file = dir.write("t.toml", test_doc("t", "x", browser_table(), secrets));
    auto secrets_file = dir.write("s.toml", "third = \"from-file\"\n");
    mendrel::test::EnvGuard env{{"MENDREL_SECRET_DB_PASS", ""},
                                   {"MENDREL_SECRET_API_KEY", "ae"},
                                   {"MENDREL_SECRET_THIRD", "from-env"}};
    auto r = run_local_test(file, secrets_file, std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error()[0];
    // The values are kept under the test's own names, such as other, not under the references.
    // third is in both places, and the file's value wins.
    EXPECT_EQ(r.value()->secrets.known,
              (std::map<std::string, std::string>{{"key", ""}, {"other", "ae"}, {"third", "from-file"}}));

    env.set("MENDREL_SECRET_DB_PASS", std::nullopt);
    // The byte FF cannot occur in UTF-8, so this variable gives no usable value and is told in the
    // same words as one that is not set. third raises nothing, as the file still has it.
    env.set("MENDREL_SECRET_API_KEY", "\xff");
    EXPECT_EQ(failure(run_local_test(file, secrets_file, std::nullopt, {})),
              (Texts{"secret db_pass: not in --secrets and MENDREL_SECRET_DB_PASS is not set",
                     "secret Api_Key: not in --secrets and MENDREL_SECRET_API_KEY is not set"}));
    // Only the letters a to z change.
    EXPECT_EQ(secret_variable_suffix("db-pass"), "DB-PASS");
    // The two bytes of the first letter pass through unchanged, and only the ASCII letters after
    // them become capitals.
    EXPECT_EQ(secret_variable_suffix("\xc3\xa4rger"), "\xc3\xa4RGER");

    // A number is not accepted as a secret's value. The secrets file's own problem is then the
    // only one told, although the variables of the two other secrets still give nothing.
    auto broken = dir.write("broken.toml", "third = 5\n");
    auto bad = failure(run_local_test(file, broken, std::nullopt, {}));
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(bad[0].starts_with(broken.string() + ": ")) << bad[0];
}

// A script or a --param that holds a secret's value is told about with the
// value masked, in the script's own findings, a module's and the
// parameters': they come before the run, but leave the agent as its texts do.
TEST(LocalRunPreparation, AFindingThatQuotesASecretsValueIsMasked) {
    const std::string value = "Zq8vK2mW7xR4pL9t";
    const std::string at = "spec.script test-modules/m.toml:8: ";
    // told is the beginning that the one expected text must have. The mask carries the test's own
    // name k when the Test file loads, and the secrets file's name shop_key when it does not.
    const struct {
        std::string script, module, told;
        ParamOverrides params;
        std::string spec;  // more of the Test's spec: a problem there stops it loading
    } cases[] = {
        {"print(params." + value + ");\n", "", "spec.script line 1: params.<secret:k> is not a parameter of this test"},
        {"app." + value + "();\n", "", "spec.script line 1: app.<secret:k> is not part of the test API"},
        {"app.upload('#f', '" + value + ".txt');\n", "", "spec.script line 1: <secret:k>.txt is not one of the test's files"},
        {"import { f } from \"m\";\nf();\n", "export function f() { app." + value + "(); }\n",
         at + "app.<secret:k> is not part of the test API"},
        {"import { f } from \"m\";\nf();\n", "export function f() { return (" + value + ";\n}\n", at + "syntax error: "},
        {"print(params.n);\n", "", "--param n: \"<secret:k>\" is not an integer", {{"n", value}}},
        {"print(params.n);\n", "", "--param <secret:k>: the test has no parameter <secret:k>", {{value, "1"}}},
        // The file does not load, so its secrets are not known: every value
        // --secrets gives masks what it tells, by that file's names.
        {"print(1);\n", "", "default of q: \"<secret:shop_key>\" is not one of a (spec.params.q)", {},
         "[spec.params.q]\ntype = \"string\"\ndefault = \"" + value + "\"\nvalues = [\"a\"]\n"},
        {"print(1);\n", "", "file name \"<secret:shop_key>?.txt\" has '?'", {},
         "[spec.files]\n\"" + value + "?.txt\" = { text = \"x\" }\n"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a module written for one case cannot be found by the
        // next.
        TempFolder dir;
        if (!c.module.empty()) dir.write("p/test-modules/m.toml", module_doc("m", c.module));
        const auto file = dir.write("p/t.toml", test_doc("t", c.script,
                                                         browser_table("{ param = \"site\", format = \"http://{}/\" }"),
                                                         "[spec.params.site]\ntype = \"string\"\n"
                                                         "[spec.params.n]\ntype = \"integer\"\ndefault = 1\n"
                                                         "[spec.secrets]\nk = { secretRef = \"shop_key\" }\n" + c.spec));
        const auto secrets = dir.write("s.toml", "shop_key = \"" + value + "\"\n");
        ParamOverrides params = c.params;
        // site has no default and the browser's start URL is built from it, so every case must
        // give it; otherwise a missing parameter would add a problem of its own.
        params.push_back({"site", "127.0.0.1:8080"});
        const auto texts = failure(run_local_test(file, secrets, std::nullopt, params));
        ASSERT_EQ(texts.size(), 1u) << c.script << ::testing::PrintToString(texts);
        EXPECT_TRUE(texts[0].starts_with(c.told)) << c.script << ": " << texts[0];
        // Looks for the first six characters only, so a text that held just a cut-off piece of the
        // value would be caught as well.
        EXPECT_EQ(texts[0].find(value.substr(0, 6)), std::string::npos) << texts[0];
    }
}

// A Test file that does not load names no secret, so a value a
// MENDREL_SECRET_ variable gives masks what it tells too (by the
// variable's name), an empty one nothing.
TEST(LocalRunPreparation, AProblemOfAFileThatDoesNotLoadIsMaskedWithTheValuesTheEnvironmentGives) {
    const std::string value = "Wm4tQ8zR2vK7xP5n";
    mendrel::test::EnvGuard env{{"MENDREL_SECRET_SHOP_KEY", value}, {"MENDREL_SECRET_EMPTY", ""}};
    TempFolder dir;
    const auto file = dir.write("p/t.toml", test_doc("t", "print(1);\n", browser_table(),
                                                     "[spec.params.q]\ntype = \"string\"\ndefault = \"" + value +
                                                         "\"\nvalues = [\"a\"]\n"));
    // The mask says SHOP_KEY in capitals, as the variable is spelled, where a value from the
    // secrets file is masked under shop_key as that file writes it.
    EXPECT_EQ(failure(run_local_test(file, std::nullopt, std::nullopt, {})),
              Texts{"default of q: \"<secret:SHOP_KEY>\" is not one of a (spec.params.q)"});
}

// Problems of the given Test file itself come without its path in front, unlike those of an
// environment or secrets file.
TEST(LocalRunPreparation, FileProblems) {
    TempFolder dir;
    EXPECT_EQ(failure(run_local_test(dir.path / "none.toml", std::nullopt, std::nullopt, {})),
              Texts{"No such file or directory (os error 2)"});
    // The document is a complete Monitor, so what is refused is its kind and not a missing field.
    // The words are those of the folder rule for Monitors.
    auto monitor = dir.write("m.toml",
                             "apiVersion = \"v1\"\nkind = \"Monitor\"\n[metadata]\nname = \"m\"\nowner = \"qa\"\n"
                             "[spec]\ntest = \"t\"\ninterval = \"5m\"\nselector = {}\n");
    EXPECT_EQ(failure(run_local_test(monitor, std::nullopt, std::nullopt, {})),
              Texts{"a Monitor must live under monitors/"});
    // Without modules a finding is told by the line of the script, not the line of the file, so
    // the first script line is 1 wherever it stands in c.toml.
    auto checked = dir.write("c.toml", test_doc("c", "fetch('x');\n", browser_table()));
    EXPECT_EQ(failure(run_local_test(checked, std::nullopt, std::nullopt, {})),
              Texts{"spec.script line 1: fetch is not available in test scripts"});
}
