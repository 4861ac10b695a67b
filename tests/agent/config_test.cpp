#include "agent/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::agent;
using mendrel::test::EnvGuard;

namespace {

const std::vector<std::string> kDefaultBypass = {"localhost", "127.0.0.0/8", "::1"};

std::string failure(FileConfig f, ConfigOverrides o) {
    try {
        validate_config(std::move(f), std::move(o));
    } catch (const Error& e) {
        return e.display();
    }
    return "(passed)";
}

ConfigOverrides with_url() {
    ConfigOverrides o;
    o.server_url = "https://s";
    return o;
}

class ConfigTest : public ::testing::Test {
protected:
    EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                 {"http_proxy", std::nullopt},  {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},
                 {"ProgramData", "/pd"},        {"MENDREL_AGENT_CONFIG", std::nullopt}};
};

}  // namespace

TEST_F(ConfigTest, DefaultsWithOnlyAServerUrl) {
    auto c = validate_config(FileConfig{}, with_url());
    EXPECT_EQ(c.server_url, "https://s");
    EXPECT_EQ(c.concurrency, 2u);
    EXPECT_EQ(c.case_concurrency, 2u);
    EXPECT_EQ(c.explore_sessions, 0u);
    EXPECT_FALSE(c.explore_desktop);
    EXPECT_TRUE(c.live_view);
    EXPECT_EQ(c.state_dir, Path("/pd/mendrel-agent"));
    EXPECT_EQ(c.proxy.bypass, kDefaultBypass);
    EXPECT_FALSE(c.proxy.https || c.proxy.http);
    EXPECT_FALSE(c.enrollment_token || c.desktop_user || c.chromium);
}

TEST_F(ConfigTest, ChecksInOrder) {
    auto file_with = [](auto fn) {
        FileConfig f;
        fn(f);
        return f;
    };
    struct Case {
        FileConfig file;
        ConfigOverrides o;
        std::string error;
    };
    ConfigOverrides zero_conc = with_url();
    zero_conc.concurrency = 0;
    ConfigOverrides zero_case = with_url();
    zero_case.case_concurrency = 0;
    ConfigOverrides explore0 = with_url();
    explore0.explore = true;
    explore0.explore_sessions = 0;
    ConfigOverrides blank_user_explore_desktop = with_url();
    blank_user_explore_desktop.desktop_user = "   ";
    blank_user_explore_desktop.explore = true;
    blank_user_explore_desktop.explore_desktop = true;
    ConfigOverrides user_no_apps = with_url();
    user_no_apps.desktop_user = "tester";
    ConfigOverrides explore_desktop_off = with_url();
    explore_desktop_off.desktop_user = "tester";
    explore_desktop_off.desktop_apps = "calc";
    explore_desktop_off.explore_desktop = true;
    ConfigOverrides bad_proxy = with_url();
    bad_proxy.proxy = "https://user:hunter2@p:1";

    const std::string not_set = "server_url is not set (config file, --server-url or MENDREL_SERVER_URL)";
    const std::string not_http = "server_url must be an http(s) URL";
    const std::string explore_desktop_msg =
        "explore_desktop needs explore = true and desktop_user: it explores the apps of the desktop that runs "
        "desktop tests";
    std::vector<Case> cases = {
        {FileConfig{}, ConfigOverrides{}, not_set},
        {file_with([](FileConfig& f) { f.concurrency = 3; }), ConfigOverrides{}, not_set},
        {file_with([](FileConfig& f) { f.server_url = "ftp://x"; }), ConfigOverrides{}, not_http},
        {file_with([](FileConfig& f) { f.server_url = "HTTPS://x"; }), ConfigOverrides{}, not_http},
        {file_with([](FileConfig& f) { f.server_url = "https:/x"; }), ConfigOverrides{}, not_http},
        {FileConfig{}, zero_conc, "concurrency must be at least 1"},
        {FileConfig{}, zero_case, "case_concurrency must be at least 1"},
        {FileConfig{}, explore0, "explore_sessions must be at least 1"},
        {file_with([](FileConfig& f) { f.chromium_args = {"--remote-debugging-port=9", "--proxy-server=x"}; }),
         with_url(),
         "chromium_args sets a proxy (--proxy-server=x): runs go through the runner's guard proxy; set the upstream "
         "proxy with proxy (and no_proxy)"},
        {file_with([](FileConfig& f) { f.chromium_args = {"-proxy-pac-url=http://x/p.pac"}; }), with_url(),
         "chromium_args sets a proxy (-proxy-pac-url=http://x/p.pac): runs go through the runner's guard proxy; set "
         "the upstream proxy with proxy (and no_proxy)"},
        {file_with([](FileConfig& f) { f.chromium_args = {"--remote-debugging-pipe"}; }), with_url(),
         "chromium_args opens DevTools (--remote-debugging-pipe): the runner speaks to the browser over its pipes "
         "only, so that no other process can drive it"},
        {FileConfig{}, bad_proxy, "proxy https://user:***@p:1: only http:// proxies are supported"},
        {file_with([](FileConfig& f) {
             f.desktop_app_profiles["b"] = AppProfile{" "};
             f.desktop_app_profiles["a"] = AppProfile{""};
         }),
         with_url(), "desktop_app_profiles.a: app must not be empty"},
        {FileConfig{}, user_no_apps,
         "desktop_user is set but desktop_apps lists no app (names from `mendrel-agent desktop apps`, or \"*\")"},
        {FileConfig{}, blank_user_explore_desktop, explore_desktop_msg},
        {FileConfig{}, explore_desktop_off, explore_desktop_msg},
    };
    for (auto& c : cases) EXPECT_EQ(failure(std::move(c.file), std::move(c.o)), c.error);

    FileConfig http_only;
    http_only.server_url = "http://";
    EXPECT_EQ(validate_config(http_only, ConfigOverrides{}).server_url, "http://");
}

TEST_F(ConfigTest, MergeRules) {
    FileConfig f;
    f.server_url = "https://file";
    f.concurrency = 0;
    f.explore = true;
    f.no_sandbox = true;
    f.desktop_apps = {" a "};
    f.desktop_user = "fileuser";
    f.live_view = false;
    f.desktop_spare = {"keep.exe"};
    f.desktop_auto_reconnect = true;
    f.allow_admin_desktop_user = true;
    f.chromium = "/file/chrome";
    ConfigOverrides o;
    o.concurrency = 3;  // the file's 0 is not used
    o.desktop_apps = " x, ,y ,";
    auto c = validate_config(f, o);
    EXPECT_EQ(c.server_url, "https://file");
    EXPECT_EQ(c.concurrency, 3u);
    EXPECT_EQ(c.explore_sessions, 2u);
    EXPECT_TRUE(c.no_sandbox);
    EXPECT_EQ(c.desktop_apps, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(c.desktop_user, "fileuser");
    EXPECT_FALSE(c.live_view);
    EXPECT_EQ(c.desktop_spare, std::vector<std::string>{"keep.exe"});
    EXPECT_TRUE(c.desktop_auto_reconnect && c.allow_admin_desktop_user);
    EXPECT_EQ(c.chromium, Path("/file/chrome"));

    // Without the override the file's list stays untrimmed.
    FileConfig g = f;
    g.concurrency.reset();
    EXPECT_EQ(validate_config(g, ConfigOverrides{}).desktop_apps, std::vector<std::string>{" a "});

    // Exploration off: any configured count is ignored.
    ConfigOverrides off = with_url();
    off.explore_sessions = 0;
    EXPECT_EQ(validate_config(FileConfig{}, off).explore_sessions, 0u);
    ConfigOverrides on = with_url();
    on.explore = true;
    EXPECT_EQ(validate_config(FileConfig{}, on).explore_sessions, 2u);

    // A desktop user with one profile and no apps passes.
    ConfigOverrides user = with_url();
    user.desktop_user = " u ";
    FileConfig profiles;
    profiles.desktop_app_profiles["p"] = AppProfile{"p.exe"};
    EXPECT_EQ(validate_config(profiles, user).desktop_user, " u ");
}

TEST_F(ConfigTest, EnrollmentToken) {
    const mendrel::test::TempFolder folder{"mendrel-config-token-"};
    const std::filesystem::path& dir = folder.path;
    std::ofstream(dir / "token") << "mde_abc\n";
    std::ofstream(dir / "blank") << " \n\t";
    FileConfig f;
    f.server_url = "https://s";
    f.enrollment_token_file = dir / "token";
    EXPECT_EQ(validate_config(f, ConfigOverrides{}).enrollment_token, "mde_abc");
    f.enrollment_token_file = dir / "blank";
    EXPECT_FALSE(validate_config(f, ConfigOverrides{}).enrollment_token);
    f.enrollment_token_file = dir / "missing";
    EXPECT_EQ(failure(f, ConfigOverrides{}), (dir / "missing").string() + ": No such file or directory (os error 2)");
    // The file's token wins and the token file is never opened.
    f.enrollment_token = " mde_direct ";
    EXPECT_EQ(validate_config(f, ConfigOverrides{}).enrollment_token, " mde_direct ");
    // An empty option leaves no token at all.
    ConfigOverrides empty;
    empty.enrollment_token = "";
    EXPECT_FALSE(validate_config(f, empty).enrollment_token);
}

TEST_F(ConfigTest, ProxySettings) {
    env.set("HTTPS_PROXY", "http://envproxy:8080");
    env.set("NO_PROXY", "internal, ,.corp");
    // No proxy configured: the environment's.
    auto c = validate_config(FileConfig{}, with_url());
    ASSERT_TRUE(c.proxy.https);
    EXPECT_EQ(c.proxy.https->host, "envproxy");
    EXPECT_EQ(c.proxy.https->port, 8080);
    EXPECT_FALSE(c.proxy.http);
    EXPECT_EQ(c.proxy.bypass, (std::vector<std::string>{"internal", ".corp", "localhost", "127.0.0.0/8", "::1"}));

    // A configured proxy: the environment is not read at all.
    ConfigOverrides o = with_url();
    o.proxy = "http://u:p@cfg:3128";
    auto d = validate_config(FileConfig{}, o);
    ASSERT_TRUE(d.proxy.https && d.proxy.http);
    EXPECT_EQ(d.proxy.http->host, "cfg");
    EXPECT_EQ(d.proxy.bypass, kDefaultBypass);

    // A blank option hides the file's proxy and the environment applies.
    FileConfig f;
    f.proxy = "http://file:1";
    f.no_proxy = std::vector<std::string>{};
    ConfigOverrides blank = with_url();
    blank.proxy = "  ";
    auto e = validate_config(f, blank);
    EXPECT_EQ(e.proxy.https->host, "envproxy");
    EXPECT_EQ(e.proxy.bypass, kDefaultBypass);  // the file's empty list still counts as configured

    // An empty --no-proxy is a configured empty list.
    ConfigOverrides np = with_url();
    np.no_proxy = "";
    EXPECT_EQ(validate_config(FileConfig{}, np).proxy.bypass, kDefaultBypass);
}

TEST_F(ConfigTest, LoadRunConfigFindsTheFile) {
    const mendrel::test::TempFolder folder{"mendrel-load-run-config-"};
    const std::filesystem::path& dir = folder.path;
    env.set("ProgramData", dir.string());
    RunArgs args;
    args.server_url = "https://s";
    // Nothing at the default location: an empty file record.
    EXPECT_EQ(load_run_config(args).concurrency, 2u);
    std::filesystem::create_directories(dir / "mendrel-agent");
    std::ofstream(dir / "mendrel-agent" / "agent.toml") << "concurrency = 5\n";
    EXPECT_EQ(load_run_config(args).concurrency, 5u);
    std::ofstream(dir / "mendrel-agent" / "agent.toml") << "concurrency = \n";
    EXPECT_THROW(load_run_config(args), Error);
    // A named file must exist.
    args.config = dir / "nope.toml";
    try {
        load_run_config(args);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), (dir / "nope.toml").string() + ": No such file or directory (os error 2)");
    }
    // The service has no allowance for a missing file.
    EXPECT_THROW(load_service_config(dir / "nope.toml"), Error);
}

TEST(Config, SplitList) {
    EXPECT_EQ(split_list(" a, ,b ,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_list("").empty());
    EXPECT_TRUE(split_list(" , ").empty());
}

TEST(Config, LocalSystemProfile) {
    EnvGuard g{{"USERPROFILE", "C:\\Windows\\System32\\config\\systemprofile"}};
    EXPECT_TRUE(is_local_system_profile());
    g.set("USERPROFILE", "C:\\Users\\me");
    EXPECT_FALSE(is_local_system_profile());
    g.set("USERPROFILE", std::nullopt);
    EXPECT_FALSE(is_local_system_profile());
}
