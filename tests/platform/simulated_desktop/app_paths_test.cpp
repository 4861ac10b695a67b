#include "platform/simulated_desktop/app_paths.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

using json::Json;

// A registry store whose App Paths keys hold the given entries
// ({"name", "data", "type", "fail"}), per location.
class AppPathsStore {
public:
    AppPathsStore(const Json& user, const Json& machine64, const Json& machine32) {
        env_.set("MENDREL_SYSTEM_ROOT", root_.string());
        env_.set("MENDREL_APP_ROOT", "/opt/apps");
        std::filesystem::create_directories(root_ / "registry");
        std::ofstream(root_ / "registry" / "hkcu.json") << key(user).dump();
        std::ofstream(root_ / "registry" / "hklm.json") << Json{{"64", key(machine64)}, {"32", key(machine32)}}.dump();
    }

private:
    static Json key(const Json& entries) {
        Json apps = Json::array();
        for (const auto& e : entries) {
            Json value{{"name", ""}, {"type", e.value("type", "REG_SZ")}, {"data", e["data"]}};
            if (e.contains("fail")) value["fail"] = e["fail"];
            apps.push_back({{"name", e["name"]}, {"values", Json::array({value})}});
        }
        Json node{{"name", "App Paths"}, {"subkeys", apps}};
        for (const char* part : {"CurrentVersion", "Windows", "Microsoft", "Software"})
            node = Json{{"name", part}, {"subkeys", Json::array({node})}};
        return Json{{"subkeys", Json::array({node})}};
    }
    test::TempFolder folder_{"mendrel-app-paths-"};
    const std::filesystem::path root_ = folder_.path;
    test::EnvGuard env_;
};

TEST(AppPaths, TheFirstLocationWithAPathWins) {
    AppPathsStore store(
        Json::parse(R"([{"name": "blank.exe", "data": "  \"\"  "},
                        {"name": "locked.exe", "data": "/user/locked", "fail": 5},
                        {"name": "mine.exe", "data": "/user/mine"}])"),
        Json::parse(R"([{"name": "blank.exe", "data": "/machine/blank"},
                        {"name": "locked.exe", "data": "/machine/locked"},
                        {"name": "Mine.EXE", "data": "/machine/mine"},
                        {"name": "quoted.exe", "data": "  \"/machine/quoted app\"  "},
                        {"name": "expand.exe", "type": "REG_EXPAND_SZ", "data": "%MENDREL_APP_ROOT%/expand"},
                        {"name": "long.exe", "data": "/machine/long"}])"),
        Json::parse(R"([{"name": "old.exe", "data": "/machine32/old"},
                        {"name": "long.exe", "data": "/machine32/long"}])"));
    EXPECT_EQ(app_paths_lookup("mine.exe"), "/user/mine");
    // An empty value or one that cannot be read passes to the next place.
    EXPECT_EQ(app_paths_lookup("blank.exe"), "/machine/blank");
    EXPECT_EQ(app_paths_lookup("locked.exe"), "/machine/locked");
    EXPECT_EQ(app_paths_lookup("quoted.exe"), "/machine/quoted app");
    EXPECT_EQ(app_paths_lookup("expand.exe"), "/opt/apps/expand");
    // Present only in the 32-bit view.
    EXPECT_EQ(app_paths_lookup("old.exe"), "/machine32/old");
    EXPECT_EQ(app_paths_lookup("none.exe"), std::nullopt);
}

TEST(AppPaths, AValueLargerThanTheBufferIsPassedOver) {
    const std::string huge = "/" + std::string(3000, 'x');  // 6002 bytes as UTF-16 with its NUL
    AppPathsStore store(Json::array({{{"name", "big.exe"}, {"data", huge}}}), Json::array(),
                        Json::array({{{"name", "big.exe"}, {"data", "/small"}}}));
    EXPECT_EQ(app_paths_lookup("big.exe"), "/small");
}

}  // namespace
}  // namespace mendrel::platform
