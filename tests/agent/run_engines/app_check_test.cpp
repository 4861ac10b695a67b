// The allow-list check of a run's app over a worker's app list: every rule
// of desktop_apps and desktop_app_profiles with the refusals as runs report
// them, and the usable app names the desktop status keeps.

#include <gtest/gtest.h>

#include "agent/run_engines/desktop_engine.hpp"
#include "support/env_guard.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using json::Json;

// Every app gets the kind "exe" and a target made from its name, because the cases differ only in
// name, title and aliases.
Json app(std::string name, std::string title, std::vector<std::string> aliases) {
    return Json{{"name", name}, {"title", title}, {"aliases", aliases}, {"kind", "exe"}, {"target", "C:/" + name}};
}

// A stand-in worker that answers `apps` with `answer`.
class AppsWorker {
public:
    explicit AppsWorker(Json answer) {
        Json ops = Json::object();
        ops["apps"] = Json::array({Json::array({Json{{"ok", std::move(answer)}}})});
        Json script = Json::object();
        script["ops"] = std::move(ops);
        test::EnvGuard env{{"MENDREL_STAND_IN", script.dump()}};
        auto started = rt.run(desktop::start_worker(std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker", false,
                                                     std::make_shared<desktop::KeptLineMask>()));
        // A gtest fatal assertion cannot be used in a constructor, so a failed start is recorded
        // here and leaves client null. Each test therefore asserts on client before it uses the
        // worker.
        if (!started.ok()) ADD_FAILURE() << desktop::link_failure_text(started.error());
        else client = started.value();
    }
    ~AppsWorker() {
        if (client) desktop::end_worker(*client);
    }
    // Declared before client, so it is destroyed after it: the client never outlives the runtime
    // it was started on. The tests run their checks on this same runtime.
    test::Runtime rt;
    std::shared_ptr<desktop::WorkerClient> client;
};

// Both profiles are present whatever apps are listed. Their spellings differ on purpose: "orders"
// starts winword by its bare name, while "Notes" has a capital and starts notepad.exe with the
// extension, so the cases also cover letter case and ".exe".
std::shared_ptr<Engines> engines_with(std::vector<std::string> apps) {
    EnginesSettings s;
    s.desktop_mode.kind = DesktopMode::User{"tester", false};
    s.desktop_apps = std::move(apps);
    s.desktop_app_profiles["orders"] = desktop::AppProfile{"winword"};
    s.desktop_app_profiles["Notes"] = desktop::AppProfile{"notepad.exe"};
    return Engines::create(std::move(s));
}

// Folds both alternatives into one string so a table row can hold either. The "refused: " prefix
// keeps a refusal from being taken for an admitted name.
std::string outcome(const std::variant<std::string, AppRefusal>& checked) {
    if (auto* refusal = std::get_if<AppRefusal>(&checked)) return "refused: " + refusal->text;
    return std::get<std::string>(checked);
}

TEST(RunAppCheck, TheAllowListTable) {
    // calc and calc-2 share their title and alias, which makes "calculator" ambiguous. The single
    // quoted name in the refusal therefore stands for two apps.
    AppsWorker worker{Json::array({app("notepad", "Notepad", {"Notepad", "notepad"}),
                                   app("winword", "Microsoft Word", {"Word", "winword"}),
                                   app("calc", "Calculator", {"calc"}), app("calc-2", "Calculator", {"calc"})})};
    ASSERT_TRUE(worker.client);
    struct Case {
        std::vector<std::string> desktop_apps;
        std::string text;
        std::string want;
    };
    // An admitted text comes back in the configured spelling: "notes" matches the profile Notes,
    // whose notepad.exe is on the list as NOTEPAD.EXE, and yields "Notes". With "*" the text comes
    // back as typed. An allow-list refusal quotes the text with its spaces, as in "  NotePad ",
    // while the lookup's refusal quotes it trimmed: " paint " becomes "paint".
    const std::vector<Case> cases = {
        // Profiles: admitted by "*", their name or app, the app they start
        // or an empty list; refused naming the profile.
        {{}, "orders", "orders"},
        {{"notepad"}, " ORDERS ", "refused: desktop_apps of this runner does not list \" ORDERS \" (profile orders)"},
        {{"ORDERS"}, "orders", "orders"},
        {{"WinWord"}, "orders", "orders"},
        {{"Microsoft Word"}, "orders", "orders"},
        {{"calc", "NOTEPAD.EXE"}, "notes", "Notes"},
        // Listed apps: admitted by "*" or an entry naming the same app.
        {{}, "notepad", "refused: desktop_apps of this runner does not list \"notepad\""},
        {{"notepad"}, "  NotePad ", "notepad"},
        {{"winword"}, "  NotePad ", "refused: desktop_apps of this runner does not list \"  NotePad \""},
        {{"notepad"}, "Word", "refused: desktop_apps of this runner does not list \"Word\" (the app winword)"},
        {{"Word"}, "Microsoft Word", "winword"},
        {{"notepad"}, "WinWord.EXE", "refused: desktop_apps of this runner does not list \"WinWord.EXE\" (the app winword)"},
        {{"winword"}, "WinWord.EXE", "winword"},
        // The lookup's own refusals.
        {{"*"}, "calculator", "calculator"},
        {{"calc"}, "calculator", "refused: \"calculator\" names several apps: calc, calc-2"},
        {{"calc"}, " paint ", "refused: no app \"paint\" on this runner (mendrel-agent desktop apps lists them)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Engines are made anew for each row, since a check replaces the app names they keep. The
        // worker is shared, as its list is the same for all rows.
        auto engines = engines_with(c.desktop_apps);
        EXPECT_EQ(outcome(worker.rt.run(check_run_app(*engines, worker.client, c.text))), c.want);
    }
}

TEST(RunAppCheck, TheUsableNamesFollowEachListing) {
    AppsWorker worker{Json::array({app("notepad", "Notepad", {"Notepad", "notepad"}),
                                   app("winword", "Microsoft Word", {"Word", "winword"})})};
    ASSERT_TRUE(worker.client);
    // No app in the worker's list is called "missing", so this entry must add nothing to the names
    // expected below.
    auto engines = engines_with({"notepad", "missing"});
    // "Word" is an alias of winword, which neither entry names, so the check refuses after the
    // listing has been read.
    auto checked = worker.rt.run(check_run_app(*engines, worker.client, "Word"));
    EXPECT_TRUE(std::holds_alternative<AppRefusal>(checked));
    // Replaced even though the check refused: notepad's names, and the
    // profile whose app is notepad.
    EXPECT_EQ(desktop_engine_snapshot(*engines).app_names,
              (std::vector<std::string>{"Notepad", "Notes", "notepad"}));

    // "*" asks nothing and keeps the names.
    auto any = engines_with({"*"});
    // Seeded by hand: with "*" no listing is read, so a check that replaced the names would show
    // up as a change from "kept".
    any->set_app_names({"kept"});
    EXPECT_EQ(outcome(worker.rt.run(check_run_app(*any, worker.client, "whatever it is"))), "whatever it is");
    EXPECT_EQ(desktop_engine_snapshot(*any).app_names, std::vector<std::string>{"kept"});
}

TEST(RunAppCheck, AnAnswerThatIsNoListRefusesAndKeepsTheNames) {
    // An object where an array of apps is expected: the request itself succeeds, and only reading
    // its answer fails.
    AppsWorker worker{Json{{"name", "notepad"}}};
    ASSERT_TRUE(worker.client);
    auto engines = engines_with({"notepad"});
    // Seeded so that the last expectation can tell names left alone from names cleared by the
    // failed listing.
    engines->set_app_names({"before"});
    EXPECT_EQ(outcome(worker.rt.run(check_run_app(*engines, worker.client, "notepad"))),
              "refused: listing the apps: unexpected answer: invalid type: map, expected a sequence");
    EXPECT_EQ(desktop_engine_snapshot(*engines).app_names, std::vector<std::string>{"before"});
}

TEST(RunAppCheck, AllowedNamesAreSortedWithoutDuplicates) {
    // The first app carries "Notepad" as both title and alias, and it must come out once. The
    // second has an empty title, which must not appear as a name.
    std::vector<desktop::App> apps{{"notepad", "Notepad", {"Notepad", "np"}, "exe", "x"},
                                   {"winword", "", {"winword"}, "exe", "y"}};
    desktop::ProfileMap profiles;
    profiles["orders"] = desktop::AppProfile{"winword"};
    profiles["other"] = desktop::AppProfile{"calc"};
    // "np" brings in all the names of notepad, and "WINWORD" matches winword despite its case.
    // "unknown" adds nothing. The profile "other" starts calc, which is neither installed nor
    // listed, so only "*" admits it. Capitals sort before small letters, which puts "Notepad"
    // first.
    EXPECT_EQ(allowed_app_names(apps, {"np", "WINWORD", "unknown", "*"}, profiles),
              (std::vector<std::string>{"Notepad", "notepad", "np", "orders", "other", "winword"}));
    // Without "*" and winword, neither profile has an entry that admits it, so both drop out.
    EXPECT_EQ(allowed_app_names(apps, {"np"}, profiles), (std::vector<std::string>{"Notepad", "notepad", "np"}));
}

}  // namespace
}  // namespace mendrel::agent
