#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/tool_worker.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace asio = boost::asio;

TEST(ClientToolWorker, ToolRequestsOverTheWorkerLink) {
    platform::ignore_sigpipe();
    mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", R"({"ops":{
        "apps":[[{"ok":[{"name":"n","title":"t","aliases":["a"],"kind":"profile","target":"x"}]}],[{"ok":{}}]],
        "open":[[{"echo":true}],[{"fail":"no such app"}]],
        "screenshot":[[{"ok":{"data":"AA==","media_type":"image/png","width":2,"height":3}}]]}})"}};
    mendrel::test::Runtime rt{1};
    auto started = rt.run(desktop::start_worker(std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker", false,
                                                 std::make_shared<desktop::KeptLineMask>()));
    ASSERT_TRUE(started.ok());
    ClientToolWorker worker(std::move(started).value());
    auto apps = rt.run(worker.apps());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].kind, "profile");
    try {
        rt.run(worker.apps());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "desktop worker: unexpected answer: invalid type: map, expected a sequence");
    }
    auto image = rt.run(worker.screenshot());
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.media_type, "image/png");
    try {
        rt.run(worker.open("calc", "inspect"));
        ADD_FAILURE();
    } catch (const Error& e) {
        // the echoed request is no Window
        EXPECT_EQ(e.display(), "desktop worker: unexpected answer: missing field `title`");
    }
    try {
        rt.run(worker.open("calc", "inspect"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "no such app");
    }
}

// The desktop tools read agent.toml at its default place only, and any
// fault of the file leaves the worker without profiles.
TEST(DesktopToolProfiles, OnlyTheDefaultAgentTomlCounts) {
    namespace fs = std::filesystem;
    const mendrel::test::TempFolder folder{"mendrel-profiles-"};
    const fs::path& base = folder.path;
    fs::create_directories(base / "mendrel-agent");
    const fs::path elsewhere = base / "elsewhere.toml";
    {
        std::ofstream(elsewhere) << "[desktop_app_profiles.x]\napp = \"x.exe\"\n";
    }
    mendrel::test::EnvGuard env{{"ProgramData", base.string()}, {"MENDREL_AGENT_CONFIG", elsewhere.string()}};
    EXPECT_FALSE(default_app_profiles());  // no file at the default place
    auto write = [&](const std::string& text) { std::ofstream(base / "mendrel-agent" / "agent.toml") << text; };
    write("server_url = \"https://s\"\n");
    EXPECT_FALSE(default_app_profiles());  // no profiles: no request
    write("[desktop_app_profiles\n");
    EXPECT_FALSE(default_app_profiles());  // a syntax error says nothing
    write("[desktop_app_profiles.b]\napp = \"b.exe\"\n[desktop_app_profiles.a]\napp = \"a.exe\"\nargs = [\"-x\"]\n");
    auto profiles = default_app_profiles();
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 2u);
    EXPECT_EQ(profiles->at("a").args, (std::vector<std::string>{"-x"}));
    EXPECT_EQ(profiles->at("b").app, "b.exe");
}
