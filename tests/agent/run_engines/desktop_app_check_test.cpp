// The allow-list check of a desktop run's app text.

#include "agent/run_engines/desktop_app_check.hpp"

#include <gtest/gtest.h>

namespace mendrel::agent {
namespace {

desktop::App app(std::string name, std::vector<std::string> aliases = {}) {
    desktop::App a;
    a.name = std::move(name);
    a.title = a.name;
    a.aliases = std::move(aliases);
    a.kind = "exe";
    return a;
}

const std::vector<desktop::App> kApps = {app("Notepad", {"notepad.exe"}), app("Calculator", {"calc"}),
                                         app("SAP Logon", {"sap-logon"}), app("SAP Logon Pad", {"sap-logon-pad"})};

std::string outcome(const std::vector<std::string>& allowed, const desktop::ProfileMap& profiles, std::string text) {
    auto r = check_desktop_app(kApps, allowed, profiles, text);
    if (auto* ok = std::get_if<AppAllowed>(&r)) return "run " + ok->name;
    return std::get<AppRefusal>(r).text;
}

TEST(DesktopAppCheck, AppsByNameCaseAliasAndStar) {
    const desktop::ProfileMap none;
    struct Case {
        std::vector<std::string> allowed;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"*"}, " notepad ", "run Notepad"},
        {{"*"}, "wordpad", "no app \"wordpad\" on this runner (mendrel-agent desktop apps lists them)"},
        {{"*"}, "sap-logon.exe", "run SAP Logon"},
        // An entry differing only in letter case names the same app.
        {{"NOTEPAD"}, "notepad", "run Notepad"},
        // An alias of the entry and the text's own name resolve alike.
        {{"calc"}, "Calculator", "run Calculator"},
        // Refused: the app's name is shown only when the text is not it.
        {{"notepad"}, "calculator", "desktop_apps of this runner does not list \"calculator\""},
        {{"notepad"}, "calc", "desktop_apps of this runner does not list \"calc\" (the app Calculator)"},
        {{}, "Notepad", "desktop_apps of this runner does not list \"Notepad\""},
        {{"ghost", "notepad"}, "notepad", "run Notepad"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.allowed, none, c.text), c.expected) << c.text;
}

TEST(DesktopAppCheck, ProfilesAllowedByNameAppOrTheSameApp) {
    desktop::ProfileMap profiles;
    profiles["Billing"] = desktop::AppProfile{"calc", {}, std::nullopt, {}, {}, false};
    EXPECT_EQ(outcome({}, profiles, "billing"), "run Billing");  // no allow-list: every profile
    EXPECT_EQ(outcome({"BILLING"}, profiles, "billing"), "run Billing");
    EXPECT_EQ(outcome({"Calc"}, profiles, "billing"), "run Billing");
    EXPECT_EQ(outcome({"calculator"}, profiles, "billing"), "run Billing");  // both name Calculator
    EXPECT_EQ(outcome({"notepad"}, profiles, " billing"),
              "desktop_apps of this runner does not list \" billing\" (profile Billing)");
    // The test's text is quoted as it was given.
    EXPECT_EQ(outcome({"notepad"}, profiles, "calc\t"),
              "desktop_apps of this runner does not list \"calc\\t\" (the app Calculator)");
}

}  // namespace
}  // namespace mendrel::agent
