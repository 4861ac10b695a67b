// The user documentation against the program: the API declaration lists the
// operations the script checker knows, every section a program text (or a
// doc) cites exists with that number and subject, every command's help
// names its section, and the README's commands are the ones the scripts run.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/cli.hpp"
#include "agent/cli_tree.hpp"
#include "runner/vocabulary/api_text/script_api_text.hpp"
#include "runner/api/run.hpp"  // the image selector's threshold
#include "documents/script/script_operations.hpp"
#include "support/files.hpp"
#include "support/run_exe.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = MENDREL_SOURCE_DIR;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The operations of the test API, from the one table the checker and the
// dispatcher read: what api.d.ts is held to.
std::set<std::string> test_api_operations() {
    std::set<std::string> out;
    for (const auto& op : mendrel::documents::script_api::kScriptOperations) out.emplace(op.name);
    return out;
}

// The methods `interface App` declares in api.d.ts (inside its namespace).
std::set<std::string> declared_app_methods(const std::string& declaration) {
    std::set<std::string> out;
    bool inside = false;
    static const std::regex method(R"(^    ([A-Za-z]+)\()");
    for (const auto& line : lines_of(declaration)) {
        if (line.starts_with("  interface App {")) {
            inside = true;
            continue;
        }
        if (inside && line.starts_with("  }")) break;
        std::smatch m;
        if (inside && std::regex_search(line, m, method)) out.insert(m[1]);
    }
    return out;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The heading "## 4.2 Title" (any depth) of a section number, or "".
std::string heading_of(const std::string& doc, const std::string& number) {
    const std::regex heading("^#{2,4} " + std::regex_replace(number, std::regex(R"(\.)"), R"(\.)") + " (.+)$");
    for (const auto& line : lines_of(doc)) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) return m[1];
    }
    return "";
}

struct Citation {
    std::string where;   // the file that cites
    std::string doc;     // docs/x.md or catalog/...
    std::string section; // empty when the citation names none
};

// "docs/x.md §N.N" (the sign written as itself or as \u00a7 in C++ source)
// and "catalog/..." in a text; inside a doc (`self`), a bare "§N.N" cites
// that doc itself.
std::vector<Citation> citations_in(const std::string& where, const std::string& text, const std::string& self = "") {
    std::vector<Citation> out;
    static const std::regex cited(R"((docs/[a-z]+\.md)(?: (?:§|\\u00a7)([0-9]+(?:\.[0-9]+)*))?)");
    for (std::sregex_iterator it(text.begin(), text.end(), cited), end; it != end; ++it)
        out.push_back({where, (*it)[1], (*it)[2]});
    static const std::regex catalog(R"(catalog/[A-Za-z0-9_./-]*[A-Za-z0-9_])");
    for (std::sregex_iterator it(text.begin(), text.end(), catalog), end; it != end; ++it)
        out.push_back({where, (*it)[0], ""});
    if (!self.empty()) {
        static const std::regex bare(R"((docs/[a-z]+\.md )?§([0-9]+(?:\.[0-9]+)*))");
        for (std::sregex_iterator it(text.begin(), text.end(), bare), end; it != end; ++it)
            if (!(*it)[1].matched) out.push_back({where, self, (*it)[2]});
    }
    return out;
}

std::vector<Citation> source_citations() {
    std::vector<Citation> out;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".js") continue;
        auto found = citations_in(fs::relative(entry.path(), kRoot).string(), read(entry.path()));
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

void expect_resolves(const Citation& c) {
    const fs::path target = kRoot / c.doc;
    ASSERT_TRUE(fs::is_regular_file(target)) << c.where << " cites " << c.doc << ", which does not exist";
    if (c.section.empty()) return;
    EXPECT_NE(heading_of(read(target), c.section), "")
        << c.where << " cites " << c.doc << " §" << c.section << ", which has no such heading";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

// The words after "mendrel-agent" of a command line, quotes and the
// example's port placeholder taken out.
std::vector<std::string> words(std::string text) {
    for (const char* quote : {"\"", "'"}) text = std::regex_replace(text, std::regex(quote), "");
    text = std::regex_replace(text, std::regex(R"(\$port|PORT)"), "<port>");
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (w != "\\") out.push_back(w);
    return out;
}

}  // namespace

TEST(Docs, ApiDeclarationListsEveryOperationOfTheTable) {
    const auto declared = declared_app_methods(read(kRoot / "catalog/test/api.d.ts"));
    const auto known = test_api_operations();
    std::set<std::string> missing, extra;
    std::set_difference(known.begin(), known.end(), declared.begin(), declared.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(declared.begin(), declared.end(), known.begin(), known.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty()) << "api.d.ts does not declare: " << joined(missing);
    EXPECT_TRUE(extra.empty()) << "api.d.ts declares what the checker does not know: " << joined(extra);
    // Operations of one kind of test say so in their comment.
    const std::string declaration = read(kRoot / "catalog/test/api.d.ts");
    const auto lines = lines_of(declaration);
    auto comment_of = [&](std::string_view op) {
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].starts_with("    " + std::string(op) + "(")) return lines[i - 1];
        return std::string();
    };
    for (const auto& op : mendrel::documents::script_api::kScriptOperations) {
        if (op.target == mendrel::documents::script_api::OpTarget::Browser) {
            EXPECT_NE(comment_of(op.name).find("Browser tests."), std::string::npos) << op.name;
        }
        if (op.target == mendrel::documents::script_api::OpTarget::Desktop) {
            EXPECT_NE(comment_of(op.name).find("Desktop tests."), std::string::npos) << op.name;
        }
    }
    // The script's other globals.
    for (const char* global : {"declare const app: Mendrel.App;", "declare const params:", "declare function print(",
                               "declare var console: Console;"})
        EXPECT_NE(declaration.find(global), std::string::npos) << global;
}

// The catalog's api.d.ts is the one the build prints from the operations
// table (cmake/api.d.ts.in with each method of App from its row).
TEST(Docs, ApiDeclarationIsTheOnePrintedFromTheTable) {
    const std::string printed = read(fs::path(MENDREL_BINARY_DIR) / "generated/api.d.ts");
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(read(kRoot / "catalog/test/api.d.ts"), printed)
        << "catalog/test/api.d.ts differs from build/generated/api.d.ts: copy the printed one over it";
}

namespace {

// The members `interface <name>` of api.d.ts declares, with those of the
// interface it extends, as "key: type" in order; or those of an inline
// object type ("{ x?: number; y?: number }").
std::vector<std::string> declared_members(const std::string& declaration, const std::string& type) {
    static const std::regex member(R"(^\s*([A-Za-z]+)\??: (.+?)\s*;$)");
    std::vector<std::string> out;
    if (type.starts_with("{")) {
        std::istringstream parts(type.substr(1, type.size() - 2));
        for (std::string part; std::getline(parts, part, ';');) {
            std::smatch m;
            const std::string item = part + ";";
            if (std::regex_search(item, m, member)) out.push_back(std::string(m[1]) + ": " + std::string(m[2]));
        }
        return out;
    }
    static const std::regex head(R"(^  interface ([A-Za-z]+)(?: extends ([A-Za-z]+))? \{$)");
    bool inside = false;
    for (const auto& line : lines_of(declaration)) {
        std::smatch m;
        if (!inside && std::regex_search(line, m, head) && m[1] == type) {
            inside = true;
            if (m[2].matched) out = declared_members(declaration, m[2]);
            continue;
        }
        if (!inside) continue;
        if (line.starts_with("  }")) break;
        if (std::regex_search(line, m, member)) out.push_back(std::string(m[1]) + ": " + std::string(m[2]));
    }
    return out;
}

}  // namespace

// The options object of each operation declares the row's option keys with
// the row's types (a base interface's first).
TEST(Docs, ApiDeclarationOptionsAreTheTablesOptions) {
    const std::string declaration = read(kRoot / "catalog/test/api.d.ts");
    for (const auto& op : mendrel::documents::script_api::kScriptOperations) {
        const auto at = op.options_at();
        if (!at) continue;
        std::vector<std::string> keys;
        for (const auto& o : op.options()) keys.push_back(std::string(o.key) + ": " + std::string(o.type));
        std::vector<std::string> declared = declared_members(declaration, std::string(op.params()[*at].type));
        std::sort(keys.begin(), keys.end());
        std::sort(declared.begin(), declared.end());
        EXPECT_EQ(declared, keys) << op.name << "'s " << op.params()[*at].type;
    }
}

namespace {

// docs/tests.md's calls of the test API ("`app.click(sel, { count, button })`"),
// by operation name; and the names its tables list, one call a row.
struct DocumentedCalls {
    std::map<std::string, std::set<std::string>> calls;
    std::set<std::string> listed;
};

DocumentedCalls documented_calls(const std::string& doc) {
    DocumentedCalls out;
    static const std::regex call(R"(`(app\.([A-Za-z]+)\([^`]*\))`)");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), call); it != std::sregex_iterator(); ++it)
        out.calls[(*it)[2]].insert((*it)[1]);
    static const std::regex row(R"(^\| `app\.([A-Za-z]+)\()");
    for (const auto& line : lines_of(doc)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) out.listed.insert(m[1]);
    }
    return out;
}

}  // namespace

// Every operation of the table is documented with its signature as the
// table gives it (its arguments and its option keys), and every operation a
// table of docs/tests.md lists is one of the table's.
TEST(Docs, TestsMdDocumentsEveryOperationWithItsSignature) {
    const auto documented = documented_calls(read(kRoot / "docs/tests.md"));
    for (const auto& op : mendrel::documents::script_api::kScriptOperations) {
        const std::string signature = mendrel::runner::documented_call(op);
        auto found = documented.calls.find(std::string(op.name));
        ASSERT_NE(found, documented.calls.end()) << "docs/tests.md does not document app." << op.name;
        EXPECT_TRUE(found->second.count(signature))
            << "docs/tests.md does not document " << signature << "; it has: " << joined(found->second);
    }
    for (const auto& name : documented.listed)
        EXPECT_NE(mendrel::documents::script_api::find_script_operation(name), nullptr)
            << "docs/tests.md lists app." << name << ", which the table does not have";
}

// What every option of every operation means, takes and defaults to is
// written once, in the operations table: the reference's table of options
// is the one printed from it, and the image selector's threshold is told in
// the declarations and the reference as the selector applies it.
TEST(Docs, TheReferencesOptionsAreThoseOfTheTable) {
    const std::string doc = read(kRoot / "docs/tests.md");
    const std::string begin = "<!-- options: printed from the operations table -->\n";
    const std::string end = "<!-- end of options -->";
    const size_t from = doc.find(begin);
    ASSERT_NE(from, std::string::npos) << "docs/tests.md has no line " << begin;
    const size_t to = doc.find(end, from);
    ASSERT_NE(to, std::string::npos) << "docs/tests.md has no line " << end;
    const std::string printed = mendrel::runner::documented_options();
    EXPECT_EQ(doc.substr(from + begin.size(), to - from - begin.size()), printed)
        << "docs/tests.md's table of options differs from the table's; it is:\n" << printed;

    char number[32];
    const auto number_end = std::to_chars(number, number + sizeof number, mendrel::runner::sel::kImageThreshold).ptr;
    const std::string terms = mendrel::runner::option_range_text(mendrel::runner::sel::kImageThresholdRange) +
                              "; default " + std::string(number, number_end) + ".";
    const auto line_with = [](const std::string& text, const std::string& needle) {
        for (const auto& line : lines_of(text))
            if (line.find(needle) != std::string::npos) return line;
        return std::string();
    };
    EXPECT_NE(line_with(doc, "| `{ image: ").find(terms), std::string::npos)
        << "docs/tests.md's image selector does not say " << terms;
    const auto declared = lines_of(read(kRoot / "catalog/test/api.d.ts"));
    bool told = false;
    for (size_t i = 1; i < declared.size() && !told; ++i)
        if (declared[i].find("threshold?: number;") != std::string::npos && declared[i - 2].find("image?: string;") != std::string::npos)
            told = declared[i - 1].find(terms) != std::string::npos;
    EXPECT_TRUE(told) << "api.d.ts's image selector threshold does not say " << terms;
}

namespace {

// The TypeScript compiler scripts/setup installs, found on PATH.
std::string tsc_path() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / "tsc").c_str(), X_OK) == 0) return (fs::path(dir) / "tsc").string();
    return "";
}

// The jsconfig.json docs/tests.md shows: its first indented block that is
// a JSON object with "checkJs".
std::string documented_jsconfig() {
    std::string block;
    bool inside = false;
    for (const auto& line : lines_of(read(kRoot / "docs/tests.md"))) {
        if (!inside && line == "    {") inside = true;
        if (!inside) continue;
        if (!line.starts_with("    ")) {
            if (block.find("\"checkJs\"") != std::string::npos) return block;
            block.clear();
            inside = false;
            continue;
        }
        block += line.substr(4) + "\n";
    }
    return block.find("\"checkJs\"") != std::string::npos ? block : "";
}

// The "file(line," of each diagnostic tsc printed, in order.
std::vector<std::string> diagnostic_places(const std::string& out) {
    std::vector<std::string> places;
    static const std::regex place(R"(^([^(\s]+\([0-9]+),[0-9]+\): error )");
    for (const auto& line : lines_of(out)) {
        std::smatch m;
        if (std::regex_search(line, m, place)) places.push_back(m[1]);
        else if (!line.empty() && !line.starts_with(" ")) places.push_back("? " + line);
    }
    return places;
}

}  // namespace

// An editor checks a script against api.d.ts with the jsconfig the
// reference shows, with the DOM library loaded (an editor's default) or
// not: the declaration itself has no error, a good script none, and each
// wrong call of a bad script one on its line.
TEST(Docs, TheApiDeclarationTypeChecksBesideTheDomLibrary) {
    const std::string tsc = tsc_path();
    ASSERT_NE(tsc, "") << "tsc is not on PATH: scripts/setup installs it (node-typescript)";
    const std::string jsconfig = documented_jsconfig();
    ASSERT_NE(jsconfig, "") << "docs/tests.md shows no jsconfig.json with checkJs";

    const mendrel::test::TempFolder folder{"mendrel-tsc-"};
    const fs::path& dir = folder.path;
    fs::copy_file(kRoot / "catalog/test/api.d.ts", dir / "api.d.ts");
    std::ofstream(dir / "jsconfig.json") << jsconfig;
    std::ofstream(dir / "good.js") << "// @ts-check\n"
                                      "app.step(\"sign in\");\n"
                                      "app.fill({ role: \"textbox\", name: \"Email\" }, app.secret(\"password\"));\n"
                                      "app.select(\"#size\", 2);\n"
                                      "app.wait(500);\n"
                                      "const answer = app.request(\"GET\", \"https://example.com/\");\n"
                                      "print(answer.status, answer.json(), params.user);\n"
                                      "console.log(new Error(\"x\"));\n"
                                      "/** @type {Mendrel.Response} */\n"
                                      "const same = answer;\n"
                                      "app.screenshot(\"cart\");\n"
                                      // The checkpoints answer what they found.
                                      "const shown = app.expectVisible(\"#ok\");\n"
                                      "print(shown.selector, app.expectUrl(\"/done\").length);\n"
                                      "print(app.expectTable(\"#t\", { minRows: 1 }).rows[0].join(\",\"));\n"
                                      "/** @type {string | boolean} */\n"
                                      "const value = app.expectValue(\"#agree\", true);\n"
                                      "print(value, app.expectImage(null, \"base.png\").mismatchRatio.toFixed(3));\n";
    std::ofstream(dir / "bad.js") << "// @ts-check\n"
                                     "app.wait(\"500\");\n"
                                     "app.screenshot({ fullPage: true });\n"
                                     "app.select(\"#size\", true);\n"
                                     "print(app.expectUrl(\"/done\").rows);\n";
    const std::vector<std::string> expected = {"bad.js(2", "bad.js(3", "bad.js(4", "bad.js(5"};

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"the documented jsconfig", {"-p", "jsconfig.json"}},
        {"beside the DOM library", {"-p", "jsconfig.json", "--lib", "es2020,dom"}},
        // No jsconfig, as an editor opens a lone file: // @ts-check turns
        // the check on.
        {"// @ts-check beside the DOM library",
         {"--noEmit", "--allowJs", "--lib", "es2020,dom", "api.d.ts", "good.js", "bad.js"}},
    };
    for (const auto& c : cases) {
        auto r = mendrel::test::run_program(tsc, c.args, {}, dir.string());
        EXPECT_EQ(diagnostic_places(r.out + r.err), expected) << c.name << ":\n" << r.out << r.err;
        EXPECT_EQ(r.status, 2) << c.name;
    }
}

// A test that imports a module, drafted as the reference says (the script
// importing the module by its name, the module beside it as a .js file),
// type-checks with the documented jsconfig, with the DOM library or not;
// a wrong call inside the module is still found.
TEST(Docs, ATestImportingAModuleTypeChecks) {
    const std::string tsc = tsc_path();
    ASSERT_NE(tsc, "") << "tsc is not on PATH: scripts/setup installs it (node-typescript)";
    const std::string jsconfig = documented_jsconfig();
    ASSERT_NE(jsconfig, "") << "docs/tests.md shows no jsconfig.json with checkJs";

    const mendrel::test::TempFolder folder{"mendrel-tsc-modules-"};
    const fs::path& dir = folder.path;
    fs::copy_file(kRoot / "catalog/test/api.d.ts", dir / "api.d.ts");
    std::ofstream(dir / "jsconfig.json") << jsconfig;
    std::ofstream(dir / "test.js") << "import { login, logout } from \"login\";\n"
                                      "app.step(\"sign in\");\n"
                                      "login(params.email, app.secret(\"password\"));\n"
                                      "logout();\n";
    std::ofstream(dir / "login.js") << "export function login(user, password) {\n"
                                       "  app.fill({ role: \"textbox\", name: \"Email\" }, user);\n"
                                       "  app.fill({ role: \"textbox\", name: \"Password\" }, password);\n"
                                       "}\n"
                                       "export function logout() {\n"
                                       "  app.click({ role: \"button\", name: \"Sign out\" });\n"
                                       "}\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "jsconfig.json"},
                                                                   {"-p", "jsconfig.json", "--lib", "es2020,dom"}}) {
        auto r = mendrel::test::run_program(tsc, args, {}, dir.string());
        EXPECT_EQ(diagnostic_places(r.out + r.err), std::vector<std::string>{}) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // The module's own calls are checked as the script's are.
    std::ofstream(dir / "login.js", std::ios::app) << "export function pause() {\n  app.wait(\"500\");\n}\n";
    auto r = mendrel::test::run_program(tsc, {"-p", "jsconfig.json"}, {}, dir.string());
    EXPECT_EQ(diagnostic_places(r.out + r.err), std::vector<std::string>{"login.js(9"}) << r.out << r.err;
}

TEST(Docs, TheReferenceDescribesEveryOperation) {
    const std::string reference = read(kRoot / "docs/tests.md");
    for (const auto& op : test_api_operations())
        EXPECT_NE(reference.find("app." + op + "("), std::string::npos) << "docs/tests.md never shows app." << op;
}

TEST(Docs, EverySectionTheProgramCitesExists) {
    const auto cited = source_citations();
    for (const auto& c : cited) expect_resolves(c);
    // The citations the program's texts make, with what each section is about.
    struct Subject {
        std::string doc, section, heading_word;
    };
    const std::vector<Subject> subjects = {
        {"docs/tests.md", "4.2", "untrusted desktops"}, {"docs/tests.md", "7.1", "live views"},
        {"docs/tests.md", "9.2", "exploration"},        {"docs/usage.md", "4", "usage worker"},
        {"docs/operations.md", "11", "agent.toml"},
    };
    for (const auto& s : subjects) {
        const bool found = std::any_of(cited.begin(), cited.end(), [&](const Citation& c) {
            return c.doc == s.doc && c.section == s.section;
        });
        EXPECT_TRUE(found) << "no program text cites " << s.doc << " §" << s.section << " any more";
        EXPECT_NE(lower(heading_of(read(kRoot / s.doc), s.section)).find(s.heading_word), std::string::npos)
            << s.doc << " §" << s.section << " is not about " << s.heading_word;
    }
    EXPECT_TRUE(std::any_of(cited.begin(), cited.end(),
                            [](const Citation& c) { return c.doc == "catalog/test/api.d.ts"; }));
}

TEST(Docs, EverySectionTheDocsCiteExists) {
    for (const char* doc : {"docs/tests.md", "docs/operations.md", "docs/usage.md"})
        for (const auto& c : citations_in(doc, read(kRoot / doc), doc)) expect_resolves(c);
    for (const char* other : {"README.md", "catalog/test/api.d.ts", "examples/smoke/test.toml", ".gitignore",
                              "examples/desktop/test.toml"})
        for (const auto& c : citations_in(other, read(kRoot / other))) expect_resolves(c);
}

TEST(Docs, EveryCommandsHelpNamesItsSection) {
    // Each command names its section at the end of its help, or in its
    // description where that already does.
    std::vector<std::vector<std::string>> paths;
    auto walk = [&](auto& self, const mendrel::agent::cli_tree::Cmd& cmd, std::vector<std::string> path) -> void {
        if (!path.empty()) paths.push_back(path);
        for (const auto& sub : cmd.subs) {
            auto next = path;
            next.push_back(sub.name);
            self(self, sub, next);
        }
    };
    walk(walk, mendrel::agent::cli_tree::tree(), {});
    paths.push_back({});
    // The names a help uses beyond its options ("`mendrelctl …`", "the Tests
    // page") are explained in the docs.
    auto flat = [](const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); };
    const std::string docs = flat(read(kRoot / "docs/tests.md") + read(kRoot / "docs/operations.md") +
                                  read(kRoot / "docs/usage.md"));
    static const std::regex named(R"(`([^`]+)`|\bthe ([A-Z][A-Za-z]* page)\b)");
    for (auto path : paths) {
        std::vector<std::string> args = {"mendrel-agent"};
        args.insert(args.end(), path.begin(), path.end());
        args.push_back("--help");
        auto outcome = mendrel::agent::parse_args(args, [](std::string_view) { return std::nullopt; });
        ASSERT_TRUE(std::holds_alternative<mendrel::agent::ParseExit>(outcome));
        const std::string help = std::get<mendrel::agent::ParseExit>(outcome).text;
        auto cited = citations_in("help", help);
        std::string shown;
        for (const auto& p : path) shown += p + " ";
        EXPECT_FALSE(cited.empty()) << "`" << shown << "--help` names no doc section";
        for (const auto& c : cited) expect_resolves(c);
        const std::string text = flat(help);
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
            const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            EXPECT_NE(docs.find(name), std::string::npos) << "`" << shown << "--help` names " << name
                                                          << ", which no doc explains";
        }
    }
}

// The text of a section, from its heading up to the next heading of the
// same depth or a shallower one; "" when there is no such section.
static std::string section_text(const std::string& doc, const std::string& number) {
    const std::regex heading("^(#{2,4}) " + std::regex_replace(number, std::regex(R"(\.)"), R"(\.)") + " .+$");
    std::string out;
    size_t depth = 0;
    for (const auto& line : lines_of(doc)) {
        std::smatch m;
        if (depth == 0) {
            if (std::regex_match(line, m, heading)) depth = m[1].length();
            continue;
        }
        const size_t hashes = line.find_first_not_of('#');
        if (hashes != std::string::npos && hashes >= 2 && hashes <= depth && line[hashes] == ' ') break;
        out += line + "\n";
    }
    return out;
}

TEST(Docs, EveryCommandsSectionTellsOfTheCommand) {
    // The section a command's help ends with speaks of that command by the
    // words one types ("desktop reconnect", "test run"); a section that
    // exists but is about something else sends its reader nowhere.
    auto walk = [&](auto& self, const mendrel::agent::cli_tree::Cmd& cmd, const std::string& typed) -> void {
        const auto cited = citations_in("help", cmd.doc);
        if (!typed.empty() && cited.size() == 1 && !cited[0].section.empty()) {
            const std::string text = section_text(read(kRoot / cited[0].doc), cited[0].section);
            EXPECT_NE(text.find(typed), std::string::npos)
                << "`" << typed << " --help` cites " << cited[0].doc << " \u00a7" << cited[0].section
                << ", which does not tell of `" << typed << "`";
        }
        for (const auto& sub : cmd.subs) self(self, sub, typed.empty() ? sub.name : typed + " " + sub.name);
    };
    walk(walk, mendrel::agent::cli_tree::tree(), "");
}

TEST(Docs, TheReadmesCommandsAreTheOnesTheScriptsRun) {
    const auto readme = lines_of(read(kRoot / "README.md"));
    // The first two commands: the example on a fresh machine, then every test.
    std::vector<std::string> commands;
    for (const auto& line : readme)
        if (line.starts_with("    ") && line.find_first_not_of(' ') == 4) commands.push_back(line.substr(4));
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "scripts/example");
    EXPECT_EQ(commands[1], "scripts/test");
    EXPECT_TRUE(fs::exists(kRoot / "scripts/example"));
    EXPECT_NE(read(kRoot / ".ci/run").find("exec scripts/test"), std::string::npos) << "CI no longer runs scripts/test";

    // The test run the README shows is the one scripts/example makes, with
    // the secret variable of the example's Secret.
    const std::string script = read(kRoot / "scripts/example");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(args=\(([^)]*)\))")));
    const auto example = words(m[1]);
    ASSERT_TRUE(commands[2].starts_with("mendrel-agent ")) << commands[2];
    EXPECT_EQ(words(commands[2].substr(14)), example);

    const std::string test = read(kRoot / "examples/smoke/test.toml");
    ASSERT_TRUE(std::regex_search(test, m, std::regex(R"(secretRef = "([A-Za-z0-9_]+)\")")));
    std::string variable = "MENDREL_SECRET_" + std::string(m[1]);
    std::transform(variable.begin(), variable.end(), variable.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_NE(script.find("export " + variable + "="), std::string::npos) << variable;
    EXPECT_NE(read(kRoot / "README.md").find(variable), std::string::npos) << variable;
    EXPECT_NE(read(kRoot / "docs/tests.md").find(variable), std::string::npos) << variable;
}
