#include "usage/installed_products.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::usage {
namespace {

using nlohmann::json;

// A system root whose registry holds the given uninstall entries per view.
class Registry {
public:
    Registry() {
        env_.set("MENDREL_SYSTEM_ROOT", root_.string());
    }

    static json entry(std::string key, std::vector<json> values) { return {{"name", key}, {"values", values}}; }
    static json sz(std::string name, std::string data, const char* type = "REG_SZ") {
        return {{"name", name}, {"type", type}, {"data", data}};
    }
    static json dword(std::string name, uint32_t n) { return {{"name", name}, {"type", "REG_DWORD"}, {"data", n}}; }

    void write(std::vector<json> view64, std::vector<json> view32 = {}, json extra64 = json::object()) {
        auto uninstall = [](std::vector<json> entries, json extra) {
            json key = {{"name", "Uninstall"}, {"subkeys", entries}};
            key.update(extra);
            return json{{"subkeys", {{{"name", "SOFTWARE"}, {"subkeys", {{{"name", "Microsoft"}, {"subkeys", {{{"name", "Windows"}, {"subkeys", {{{"name", "CurrentVersion"}, {"subkeys", {key}}}}}}}}}}}}}}};
        };
        json store = {{"64", uninstall(view64, extra64)}, {"32", uninstall(view32, json::object())}};
        std::filesystem::create_directories(root_ / "registry");
        std::ofstream(root_ / "registry" / "hklm.json") << store.dump();
    }

private:
    test::TempFolder folder_{"mendrel-reg-"};
    const std::filesystem::path root_ = folder_.path;
    test::EnvGuard env_;
};

using R = Registry;

ProductMap map(documents::UnmappedMode mode = documents::UnmappedMode::drop) {
    return compile_products({{"Editor", {"editor*"}}, {"Office", {"*office*"}}}, mode);
}

TEST(Installed, ListsDistinctProductVersionPairsOfBothViews) {
    R r;
    r.write({R::entry("{A}", {R::sz("DisplayName", "  Editor Pro "), R::sz("DisplayVersion", "9.1")}),
             R::entry("{B}", {R::sz("DisplayName", "EDITOR lite"), R::sz("DisplayVersion", " 10.0 ", "REG_EXPAND_SZ")}),
             R::entry("{C}", {R::sz("DisplayName", "My Office"), R::dword("SystemComponent", 2)}),
             R::entry("{D}", {R::sz("DisplayName", "Unknown tool"), R::sz("DisplayVersion", "1")})},
            {R::entry("{A32}", {R::sz("DisplayName", "Editor Pro"), R::sz("DisplayVersion", "9.1")})});
    std::vector<InstalledProduct> want = {{"Editor", "10.0"}, {"Editor", "9.1"}, {"Office", ""}};
    EXPECT_EQ(installed_products(map()), want);
    EXPECT_EQ(platform::registry::open_keys(), 0u);
}

TEST(Installed, HiddenAndUnnamedEntriesAreLeftOut) {
    R r;
    r.write({R::entry("{A}", {R::sz("DisplayName", "Editor"), R::dword("SystemComponent", 1)}),
             R::entry("{B}", {R::sz("DisplayName", "Editor"), R::sz("ParentKeyName", "Base")}),
             R::entry("{C}", {R::sz("DisplayName", " \t ")}),
             R::entry("{D}", {R::sz("DisplayName", "Editor " + std::string(1100, 'x'))}),
             R::entry("{E}", {R::dword("DisplayName", 7)}),
             R::entry("{F}", {R::sz("DisplayName", "Editor"), R::sz("ParentKeyName", "  ")})});
    EXPECT_EQ(installed_products(map()), (std::vector<InstalledProduct>{{"Editor", ""}}));
}

TEST(Installed, UnmappedApplicationsCountAsOtherWhenBucketed) {
    R r;
    r.write({R::entry("{A}", {R::sz("DisplayName", "Tool"), R::sz("DisplayVersion", "2")}),
             R::entry("{B}", {R::sz("DisplayName", "Editor"), R::sz("DisplayVersion", "1")})});
    EXPECT_EQ(installed_products(compile_products({}, documents::UnmappedMode::drop)), std::vector<InstalledProduct>{});
    EXPECT_EQ(installed_products(compile_products({}, documents::UnmappedMode::bucket)),
              (std::vector<InstalledProduct>{{"other", "1"}, {"other", "2"}}));
}

TEST(Installed, FailuresHideWhatCannotBeRead) {
    R r;
    json failing_enum = R::entry("{B}", {R::sz("DisplayName", "Office")});
    failing_enum["fail_enum"] = 5;
    json failing_value = R::entry("{V}", {R::sz("DisplayName", "Editor"), R::sz("DisplayVersion", "3")});
    failing_value["values"][1]["fail"] = 5;
    r.write({failing_value, failing_enum, R::entry("{C}", {R::sz("DisplayName", "Editor X"), R::sz("DisplayVersion", "4")})},
            {R::entry("{D}", {R::sz("DisplayName", "Office"), R::sz("DisplayVersion", "5")})});
    // The enumeration of the 64-bit view stops at {B}; the 32-bit view is read.
    EXPECT_EQ(installed_products(map()), (std::vector<InstalledProduct>{{"Editor", ""}, {"Office", "5"}}));
}

TEST(Installed, AViewThatCannotBeOpenedContributesNothing) {
    R r;
    r.write({R::entry("{A}", {R::sz("DisplayName", "Editor")})},
            {R::entry("{D}", {R::sz("DisplayName", "Office"), R::sz("DisplayVersion", "5")})}, {{"fail_open", 5}});
    EXPECT_EQ(installed_products(map()), (std::vector<InstalledProduct>{{"Office", "5"}}));
    EXPECT_EQ(platform::registry::open_keys(), 0u);
}

TEST(Installed, NoStoreListsNothing) {
    R r;
    EXPECT_TRUE(installed_products(map(documents::UnmappedMode::bucket)).empty());
}

}  // namespace
}  // namespace mendrel::usage
