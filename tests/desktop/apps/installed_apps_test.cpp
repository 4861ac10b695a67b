// The installed apps as the worker lists them: Start-menu shortcuts, App
// Paths and packaged apps, filtered, merged, named and cached; the name
// match; and what a name or a profile resolves to.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "desktop/apps/apps.hpp"
#include "desktop/apps/find_app.hpp"
#include "desktop/apps/installed_apps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::desktop {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::EnvGuard;

// Builds a throwaway system root of program files, shortcuts, registry documents and a desktop
// description, then checks what the app scan, the name lookup and the start-target resolution make
// of it. AppsRoot points the environment at its temporary folder, and its helpers write the
// sources the scan reads. Scans are cached for a minute of the test clock, so a test writes its
// files first and then moves the clock on, by `listed` or by hand, before it looks. Later calls
// without another advance see that same scan, which lets a test compare the records with the
// targets behind them.
class AppsRoot {
public:
    AppsRoot()
        : env_{{"MENDREL_SYSTEM_ROOT", root_.string()},
               {"MENDREL_SIM_DESKTOP", (root_ / "desktop.json").string()},
               {"APPS_BIN", (root_ / "bin").string()}} {
        fs::create_directories(root_ / "bin");
        // A scan made by an earlier test is stale for this one. The clock
        // is taken back after each test, so that scan may lie minutes
        // ahead of this test's start: each root starts an hour later than
        // the one before.
        Clock::advance(std::chrono::hours(++n_));
    }
    const fs::path& root() const { return root_; }

    // An (empty) program file below bin/.
    std::string exe(const std::string& rel) const {
        const fs::path p = root_ / "bin" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        return p.string();
    }
    // `body` is written as it stands: `link` makes a well-formed one, and a test may pass a broken
    // one. `common` chooses the menu of all users over the user's own.
    void shortcut(const std::string& rel, const std::string& body, bool common = false) const {
        const fs::path p = root_ / "Start Menu" / (common ? "All Users" : "User") / "Programs" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
    }
    // An empty argument text or working directory writes no line at all, so the shortcut has none
    // instead of a blank one.
    static std::string link(const std::string& target, const std::string& args = "", const std::string& wd = "") {
        std::string body = "target=" + target + "\n";
        if (!args.empty()) body += "arguments=" + args + "\n";
        if (!wd.empty()) body += "working_dir=" + wd + "\n";
        return body;
    }
    // Writing replaces the whole file, so a test passes all entries for one file in a single call;
    // `description` works the same way.
    void registry(const std::string& file, const Json& doc) const {
        fs::create_directories(root_ / "registry");
        std::ofstream(root_ / "registry" / file) << doc.dump();
    }
    void description(const Json& doc) const { std::ofstream(root_ / "desktop.json") << doc.dump(); }

    // App Paths entries as a registry KEY.
    static Json app_paths(const std::vector<std::pair<std::string, std::string>>& entries) {
        Json keys = Json::array();
        // The value with the empty name is the key's default value, where App Paths holds the
        // program's path.
        for (const auto& [name, value] : entries)
            keys.push_back({{"name", name}, {"values", {{{"name", ""}, {"type", "REG_SZ"}, {"data", value}}}}});
        Json key = {{"name", "App Paths"}, {"subkeys", keys}};
        // The key is wrapped from the inside out, hence the reversed order: the result is
        // Software\Microsoft\Windows\CurrentVersion\App Paths.
        for (const char* part : {"CurrentVersion", "Windows", "Microsoft", "Software"})
            key = {{"name", part}, {"subkeys", {key}}};
        return {{"subkeys", {key}}};
    }

private:
    // Shared by all roots of the test program: the third one made moves the clock on by three
    // hours.
    static inline int n_ = 0;
    test::TempFolder folder_{{.prefix = "mendrel-apps-", .mode = fs::perms(0755)}};
    // Members are initialised in the order declared, and `env_` is built from `root_`, which comes
    // from `folder_`. Reordering these would put an unset path into the environment.
    const fs::path root_ = folder_.path;
    EnvGuard env_;
};

// 61 seconds is just over the cache's minute, so the files written so far are seen.
std::vector<App> listed() {
    Clock::advance(std::chrono::seconds(61));
    return app_records(installed_apps());
}

TEST(InstalledApps, ShortcutsOfInstallersAndNonProgramsAreLeftOut) {
    AppsRoot r;
    const std::string foo = r.exe("foo.exe");
    // The two installers really exist, so their shortcuts cannot be dropped merely for a missing
    // target.
    r.exe("unins000.exe");
    r.exe("Setup.exe");
    std::ofstream(r.root() / "bin" / "readme.txt") << "x";
    r.exe("tools/env.exe");
    r.shortcut("Uninstall Foo.lnk", AppsRoot::link(foo));
    r.shortcut("Foo REPAIR.lnk", AppsRoot::link(foo));
    r.shortcut("Foo Deinstaller.lnk", AppsRoot::link(foo), true);
    // The padded, quoted target still resolves to the plain path of foo.exe.
    r.shortcut("Foo.lnk", AppsRoot::link("  \"" + foo + "\" "));
    r.shortcut("Remove.lnk", AppsRoot::link((r.root() / "bin/unins000.exe").string()));
    r.shortcut("Install.lnk", AppsRoot::link((r.root() / "bin/Setup.exe").string()));
    r.shortcut("Folder.lnk", AppsRoot::link((r.root() / "bin/tools").string()));
    r.shortcut("Doc.lnk", AppsRoot::link((r.root() / "bin/readme.txt").string()));
    r.shortcut("Web.lnk", AppsRoot::link("https://example.com/app.exe"));
    r.shortcut("Gone.lnk", AppsRoot::link((r.root() / "bin/gone.exe").string()));
    r.shortcut("Relative.lnk", AppsRoot::link("bin/foo.exe"));
    r.shortcut("Broken.lnk", "arguments=--x\n");
    // The body is a valid link; the file is passed over for its extension.
    r.shortcut("Not a shortcut.txt", AppsRoot::link(foo));
    // Environment variables stay in shortcuts; five levels down is found.
    r.shortcut("A/B/C/D/E/Env Tool.LNK", AppsRoot::link("%APPS_BIN%/tools/env.exe", "", "%APPS_BIN%"), true);
    // Seven folders down lies beyond the scan's depth, while the entry above is found at five,
    // with its extension in capitals.
    r.shortcut("A/B/C/D/E/F/G/Too Deep.lnk", AppsRoot::link(foo));

    const auto apps = listed();
    ASSERT_EQ(apps.size(), 2u) << Json(to_value(apps[0])).dump();
    // The aliases are the title and the program's file name without extension. The variable in the
    // target is already expanded.
    EXPECT_EQ(apps[0], (App{"env-tool", "Env Tool", {"Env Tool", "env"}, "exe", (r.root() / "bin/tools/env.exe").string()}));
    EXPECT_EQ(apps[1], (App{"foo", "Foo", {"Foo", "foo"}, "exe", foo}));
    const auto targets = installed_apps();
    EXPECT_EQ(std::get<ProgramTarget>(targets[0].target).working_dir, (r.root() / "bin").string());
    EXPECT_EQ(std::get<ProgramTarget>(targets[1].target).working_dir, std::nullopt);
}

TEST(InstalledApps, MergesByCommandLineAndNumbersSlugsAlike) {
    AppsRoot r;
    const std::string notepad = r.exe("notepad.exe");
    const std::string editor = r.exe("editor.exe");
    const std::string tool1 = r.exe("t1/tool.exe"), tool2 = r.exe("t2/tool.exe"), tool3 = r.exe("t3/tool.exe");
    r.shortcut("Note Pad.lnk", AppsRoot::link(notepad));
    // The machine's file holds two registry views, "64" and "32", while the user's file below is
    // one tree. The notepad.exe entry has the same command line as the Note Pad shortcut, so the
    // two become one app under the shortcut's title.
    r.registry("hklm.json", {{"64", AppsRoot::app_paths({{"notepad.exe", notepad}, {"Foo.Exe", tool2}})},
                             {"32", AppsRoot::app_paths({{"bar.exe", tool3}})}});
    // FOO.EXE and Foo.Exe differ in case alone but start different programs, so both stay: one
    // becomes "FOO", the other keeps its full key name "Foo.Exe". The entry for gone.exe has no
    // file behind it and is dropped.
    r.registry("hkcu.json", AppsRoot::app_paths({{"FOO.EXE", tool1}, {"gone.exe", "C:\\gone.exe"}}));
    // The file's description, trimmed, becomes the title in place of the key name bar.exe.
    r.description({{"file_descriptions", {{tool3, "  Bar Tool \n"}}}});
    // The same program with different arguments is two apps. Both titles give the slug "editor",
    // so the second is numbered "editor-2".
    r.shortcut("Editor.lnk", AppsRoot::link(editor, "--two \"a b\""));
    r.shortcut("EDITOR.lnk", AppsRoot::link(editor, "--one"), true);

    const std::vector<App> want{
        {"bar-tool", "Bar Tool", {"Bar Tool", "tool"}, "exe", tool3},
        {"editor", "EDITOR", {"EDITOR", "editor"}, "exe", editor + " --one"},
        {"editor-2", "Editor", {"Editor", "editor"}, "exe", editor + " --two a b"},
        {"foo", "FOO", {"FOO", "tool"}, "exe", tool1},
        {"foo-exe", "Foo.Exe", {"Foo.Exe", "tool"}, "exe", tool2},
        {"note-pad", "Note Pad", {"Note Pad", "notepad"}, "exe", notepad},
    };
    EXPECT_EQ(listed(), want);
    const auto targets = installed_apps();
    // The listed text joins the arguments with spaces and loses the quotes; here "a b" is shown to
    // be still one argument.
    EXPECT_EQ(std::get<ProgramTarget>(targets[2].target).args, (std::vector<std::string>{"--two", "a b"}));
}

TEST(InstalledApps, CodeGetsTheAccessibilityFlagOnce) {
    AppsRoot r;
    const std::string a = r.exe("a/code.exe"), b = r.exe("b/Code.EXE"), c = r.exe("c/code.Exe");
    // The flag is already there and must not be added again. B has no arguments and gets it, while
    // C keeps its lone "x" in the list.
    r.shortcut("Code A.lnk", AppsRoot::link(a, "--force-renderer-accessibility --new-window"));
    r.shortcut("Code B.lnk", AppsRoot::link(b));
    r.shortcut("Code C.lnk", AppsRoot::link(c, "x"));
    const auto apps = listed();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].target, a + " --force-renderer-accessibility --new-window");
    EXPECT_EQ(apps[1].target, b + " --force-renderer-accessibility");
    EXPECT_EQ(apps[2].target, c + " x");

    AppProfile profile;
    profile.args = {"--p"};
    profile.accessibility_args = {"", "--a11y", "--p", "--a11y"};
    // The order is the app's own arguments, the profile's, the extra ones, then the accessibility
    // ones. Of the last, the empty text is dropped, "--p" is already present and "--a11y" goes in
    // once. CODE is recognised without its extension and in capitals, and here the flag is added
    // although other arguments exist.
    EXPECT_EQ(launch_args({"--own"}, "C:\\VS\\CODE", profile, {"--extra"}),
              (std::vector<std::string>{"--own", "--p", "--extra", "--force-renderer-accessibility", "--a11y"}));
}

TEST(InstalledApps, PackagedAppsProfilesAndTheMinuteCache) {
    AppsRoot r;
    const std::string foo = r.exe("foo.exe");
    r.shortcut("Foo.lnk", AppsRoot::link(foo));
    // The padded name is trimmed. The other two are not listed: one id has no "!", the other
    // contains a backslash.
    r.description({{"packaged_apps",
                    {{{"name", " Photos "}, {"id", "Microsoft.Photos_8wekyb3d8bbwe!App"}},
                     {{"name", "No Bang"}, {"id", "Something_abc"}},
                     {{"name", "Slash"}, {"id", "a\\b!c"}}}}});
    // "FOO" matches the installed Foo whatever the case and adds no second entry, nor does it
    // change the target. "!!!" has nothing a slug could be made of and is left out. "My Tool"
    // comes after the installed apps.
    ProfileMap profiles{{"FOO", {.app = "elsewhere.exe"}},
                        {"!!!", {.app = "x"}},
                        {"My Tool", {.app = "C:\\tools\\my.exe"}}};
    const std::vector<App> want{
        {"foo", "Foo", {"Foo", "foo"}, "exe", foo},
        {"photos", "Photos", {"Photos"}, "packaged", "Microsoft.Photos_8wekyb3d8bbwe!App"},
        {"my-tool", "My Tool", {"My Tool", "C:\\tools\\my.exe"}, "profile", "C:\\tools\\my.exe"},
    };
    Clock::advance(std::chrono::seconds(61));
    EXPECT_EQ(list_apps(profiles), want);

    // Within the minute the list stays as scanned; after it, it is new.
    r.shortcut("Bar.lnk", AppsRoot::link(foo, "--bar"));
    Clock::advance(std::chrono::seconds(59));
    EXPECT_EQ(app_records(installed_apps()).size(), 2u);
    // The list is read anew once a minute has passed since the scan; the look at 59 seconds did
    // not prolong it.
    Clock::advance(std::chrono::seconds(1));
    EXPECT_EQ(app_records(installed_apps()).size(), 3u);
}

TEST(InstalledApps, EnvironmentExpansionAndDescriptions) {
    EnvGuard env{{"MENDREL_X", "value"}};
    // Variable names match in any case. An unknown one keeps its percent signs, and so does a
    // percent sign without a partner.
    EXPECT_EQ(expand_env_text("%mendrel_x%/%NOT_SET_ANYWHERE%/100%"), "value/%NOT_SET_ANYWHERE%/100%");
    // The first percent sign stays as text and the second opens the name.
    EXPECT_EQ(expand_env_text("%%MENDREL_X%"), "%value");
    AppsRoot r;
    // A description of blanks counts as none, and one with a NUL inside ends there: the 9
    // characters give "Tool".
    r.description({{"file_descriptions", {{"/p/a.exe", "  \t"}, {"/p/b.exe", std::string("Tool\0junk", 9)}}}});
    EXPECT_EQ(file_description("/p/a.exe"), std::nullopt);
    EXPECT_EQ(file_description("/p/b.exe"), "Tool");
    EXPECT_EQ(file_description("/p/c.exe"), std::nullopt);
}

TEST(FindApp, NamesTitlesAliasesAndProgramNames) {
    // "calc" is the name of one app, an alias of two and, in capitals, the title of a third, so a
    // query for it shows which kind of match wins.
    const std::vector<App> apps{
        {"notepad", "Notepad", {"Notepad", "notepad"}, "exe", "n"},
        {"calc", "Calculator", {"Calculator", "calc"}, "exe", "c"},
        {"calc-2", "Calculator", {"Calculator", "calc"}, "exe", "c2"},
        {"editor", "CALC", {"CALC", "editor"}, "exe", "e"},
    };
    struct Case {
        std::string query;
        std::string found;  // the name, or the error text
    };
    // The name beats titles and aliases, so "CALC" finds calc. "calculator" is the title of two
    // apps and gives an error naming both instead of a pick. An ".exe" ending is ignored, but
    // ".exe" alone finds nothing. The error quotes the trimmed query, with quotes, backslashes and
    // control characters escaped.
    const Case cases[] = {
        {"CALC", "calc"},
        {"  notepad\t", "notepad"},
        {"NOTEPAD.EXE", "notepad"},
        {"Notepad.Exe", "notepad"},
        {"calculator", "\"calculator\" names several apps: calc, calc-2"},
        {"Editor.exe", "editor"},
        {".exe", "no app \".exe\" on this runner (mendrel-agent desktop apps lists them)"},
        {" nothing ", "no app \"nothing\" on this runner (mendrel-agent desktop apps lists them)"},
        {"a\"b\\c\td", "no app \"a\\\"b\\\\c\\td\" on this runner (mendrel-agent desktop apps lists them)"},
        {"x\x01", "no app \"x\\u{1}\" on this runner (mendrel-agent desktop apps lists them)"},
    };
    for (const auto& c : cases) {
        auto found = find_app(apps, c.query);
        // A lookup gives an app or an error text; folding both into one string lets a single table
        // cover hits and failures.
        const std::string got =
            std::holds_alternative<App>(found) ? std::get<App>(found).name : std::get<std::string>(found);
        EXPECT_EQ(got, c.found) << c.query;
    }
}

TEST(ResolveStartTarget, ProfilesProgramsAndInstalledApps) {
    AppsRoot r;
    const std::string editor = r.exe("My Editor.exe");
    r.shortcut("Editor.lnk", AppsRoot::link(editor, "--from-shortcut", "%APPS_BIN%"));
    r.description({{"packaged_apps", {{{"name", "Photos"}, {"id", "Ph_pub!App"}}}}});
    Clock::advance(std::chrono::seconds(61));

    // A profile naming a program file by a quoted path with a variable.
    AppProfile direct;
    // Blanks, quotes, a variable and a space inside the path all have to be handled before the
    // file is found.
    direct.app = " \"%APPS_BIN%/My Editor.exe\" ";
    direct.args = {"--p"};
    direct.working_dir = "%APPS_BIN%";
    direct.child_processes = {"helper.exe"};
    auto t = std::get<StartTarget>(resolve_start_target("Daily Notes", direct, {"--extra"}));
    // With a program file as target, name and title come from the profile, and the file name
    // supplies an alias: "My Editor.exe" becomes "my-editor".
    EXPECT_EQ(t.name, "daily-notes");
    EXPECT_EQ(t.title, "Daily Notes");
    EXPECT_EQ(t.aliases, (std::vector<std::string>{"Daily Notes", "my-editor"}));
    EXPECT_EQ(t.kind, "exe");
    EXPECT_EQ(t.target, (std::variant<ProgramTarget, PackagedTarget>(
                            ProgramTarget{editor, {"--p", "--extra"}, (r.root() / "bin").string()})));
    EXPECT_EQ(t.command_line, editor + " --p --extra");
    EXPECT_EQ(t.child_processes, direct.child_processes);

    // A profile naming an installed app: its arguments come after the
    // shortcut's; the asked name becomes an alias.
    AppProfile named;
    named.app = "EDITOR";
    t = std::get<StartTarget>(resolve_start_target("notes", named, {"--x"}));
    // Here the installed entry gives the name, not the profile.
    EXPECT_EQ(t.name, "editor");
    EXPECT_EQ(t.command_line, editor + " --from-shortcut --x");
    EXPECT_EQ(t.aliases, (std::vector<std::string>{"Editor", "my-editor", "notes"}));

    AppProfile blank;
    // An app called Editor is installed, but a blank target is an error and does not fall back to
    // it.
    blank.app = "  ";
    EXPECT_EQ(std::get<std::string>(resolve_start_target("Editor", blank, {})),
              "profile \"Editor\" has an empty app target");
    AppProfile missing;
    // A path without a file behind it ends as a failed name lookup, with the path as the name.
    missing.app = (r.root() / "bin/missing.exe").string();
    EXPECT_EQ(std::get<std::string>(resolve_start_target("x", missing, {})),
              "no app \"" + missing.app + "\" on this runner (mendrel-agent desktop apps lists them)");

    // Without a profile: the installed entry, extra arguments appended; a
    // packaged app ignores them.
    t = std::get<StartTarget>(resolve_start_target("my-editor.exe", std::nullopt, {"--y"}));
    EXPECT_EQ(std::get<ProgramTarget>(t.target).args, (std::vector<std::string>{"--from-shortcut", "--y"}));
    t = std::get<StartTarget>(resolve_start_target("photos", std::nullopt, {"--y"}));
    // The command line is the bare id, without the "--y" that was asked for.
    EXPECT_EQ(t.command_line, "Ph_pub!App");
    EXPECT_EQ(std::get<PackagedTarget>(t.target).app_user_model_id, "Ph_pub!App");
}

}  // namespace
}  // namespace mendrel::desktop
