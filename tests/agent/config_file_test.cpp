#include "agent/config_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/error.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::agent;

namespace {

std::string error_of(std::string_view text) {
    try {
        parse_file_config(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

const std::string kAllKeys =
    "one of `server_url`, `enrollment_token`, `enrollment_token_file`, `state_dir`, `chromium`, `chromium_args`, "
    "`no_sandbox`, `proxy`, `no_proxy`, `concurrency`, `case_concurrency`, `client_cert`, `client_key`, `ca_cert`, "
    "`explore`, `explore_sessions`, `explore_desktop`, `desktop_user`, `desktop_apps`, `desktop_auto_reconnect`, "
    "`desktop_app_profiles`, `allow_admin_desktop_user`, `desktop_spare`, `live_view`";

}  // namespace

TEST(ConfigFile, EmptyAndCommentsOnly) {
    EXPECT_EQ(parse_file_config(""), FileConfig{});
    EXPECT_EQ(parse_file_config("# nothing here\n\n# at all\n"), FileConfig{});
}

TEST(ConfigFile, AByteOrderMarkAtTheStartIsSkipped) {
    auto c = parse_file_config("\xEF\xBB\xBFserver_url = \"https://m.example\"\n");
    EXPECT_EQ(c.server_url, "https://m.example");
    EXPECT_EQ(error_of("\xEF\xBB\xBF" "concurrency = \"2\""),
              "invalid type: string \"2\", expected u32 at line 1 column 15");
}

TEST(ConfigFile, EveryKeyAndNotation) {
    auto c = parse_file_config(R"(
server_url = "https://s"
enrollment_token = 'mde_literal'
enrollment_token_file = "/t"
state_dir = "/state"
chromium = "/usr/lib/chromium/chromium"
chromium_args = ["--mute-audio", """--lang=de"""]
no_sandbox = true
proxy = "http://p:3128"
no_proxy = []
concurrency = 0x10
case_concurrency = 1_0
client_cert = "c"
client_key = "k"
ca_cert = "ca"
explore = false
explore_sessions = 0o7
explore_desktop = true
desktop_user = "  "
desktop_apps = ["notepad", "calc", "notepad"]
desktop_auto_reconnect = true
allow_admin_desktop_user = false
desktop_spare = ["keep.exe"]
live_view = false
desktop_app_profiles.b = { app = "b.exe" }

[desktop_app_profiles.A]
app = "a.exe"
args = ["-x"]
working_dir = "C:\\w"
accessibility_args = ["--force-renderer-accessibility"]
child_processes = ["helper.exe"]
sap_scripting = true

[desktop_app_profiles.a]
app = ""
)");
    EXPECT_EQ(c.server_url, "https://s");
    EXPECT_EQ(c.enrollment_token, "mde_literal");
    EXPECT_EQ(c.chromium_args, (std::vector<std::string>{"--mute-audio", "--lang=de"}));
    EXPECT_EQ(c.no_sandbox, true);
    ASSERT_TRUE(c.no_proxy);
    EXPECT_TRUE(c.no_proxy->empty());
    EXPECT_EQ(c.concurrency, 16u);
    EXPECT_EQ(c.case_concurrency, 10u);
    EXPECT_EQ(c.explore, false);
    EXPECT_EQ(c.explore_sessions, 7u);
    EXPECT_EQ(c.desktop_user, "  ");
    EXPECT_EQ(c.desktop_apps.size(), 3u);
    EXPECT_EQ(c.live_view, false);
    // Profiles in byte order of their names, whatever the file's order.
    std::vector<std::string> names;
    for (const auto& [name, _] : c.desktop_app_profiles) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    const auto& a = c.desktop_app_profiles.at("A");
    EXPECT_EQ(a.working_dir, "C:\\w");
    EXPECT_TRUE(a.sap_scripting);
    EXPECT_EQ(a.child_processes, (std::vector<std::string>{"helper.exe"}));
    EXPECT_EQ(c.desktop_app_profiles.at("a").app, "");
    EXPECT_FALSE(c.desktop_app_profiles.at("b").sap_scripting);

    EXPECT_EQ(parse_file_config("concurrency = 4294967295").concurrency, 4294967295u);
    EXPECT_FALSE(parse_file_config("explore = true").live_view.has_value());
}

TEST(ConfigFile, ErrorsAreBareMessagesWithPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"Server_url = \"x\"", "unknown field `Server_url`, expected " + kAllKeys + " at line 1 column 1"},
        {"live_view = true\n  bogus = 1", "unknown field `bogus`, expected " + kAllKeys + " at line 2 column 3"},
        {"concurrency = -1", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
        {"concurrency = 4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {"concurrency = \"2\"", "invalid type: string \"2\", expected u32 at line 1 column 15"},
        {"concurrency = 2.0", "invalid type: floating point `2.0`, expected u32 at line 1 column 15"},
        {"no_proxy = \"a,b\"", "invalid type: string \"a,b\", expected a sequence at line 1 column 12"},
        {"chromium_args = [1]", "invalid type: integer `1`, expected a string at line 1 column 18"},
        {"no_sandbox = \"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 14"},
        {"state_dir = 1", "invalid type: integer `1`, expected path string at line 1 column 13"},
        {"server_url = true", "invalid type: boolean `true`, expected a string at line 1 column 14"},
        {"live_view = 1979-05-27", "invalid type: datetime, expected a boolean at line 1 column 13"},
        {"desktop_app_profiles = 1", "invalid type: integer `1`, expected a map at line 1 column 24"},
        {"[[desktop_app_profiles]]\napp = \"x\"", "invalid type: sequence, expected a map"},
        {"desktop_app_profiles.p = \"x\"", "invalid type: string \"x\", expected struct AppProfile"},
        {"[desktop_app_profiles.p]\nargs = []", "missing field `app`"},
        {"[desktop_app_profiles.p]\napp = \"x\"\nsap_scripting = \"yes\"",
         "invalid type: string \"yes\", expected a boolean at line 3 column 17"},
        {"[desktop_app_profiles.p]\napp = \"x\"\nextra = 1",
         "unknown field `extra`, expected one of `app`, `args`, `working_dir`, `accessibility_args`, "
         "`child_processes`, `sap_scripting` at line 3 column 1"},
    };
    for (const auto& c : cases) {
        auto got = error_of(c.text);
        EXPECT_TRUE(got.starts_with(c.error)) << "text: " << c.text << "\nwant: " << c.error << "\ngot:  " << got;
    }
}

TEST(ConfigFile, ReadsToml11) {
    auto c = parse_file_config(
        "desktop_user = \"\\e[0m\"\n"
        "enrollment_token = \"\\x41\\x7e\"\n"
        "desktop_app_profiles.p = {\n"
        "    app = \"p.exe\",  # the program\n"
        "    args = [\"-a\"],\n"
        "}\n");
    EXPECT_EQ(c.desktop_user, "\x1b[0m");
    EXPECT_EQ(c.enrollment_token, "A~");
    EXPECT_EQ(c.desktop_app_profiles.at("p"), (AppProfile{"p.exe", {"-a"}}));
    // A local time without seconds reads; no key takes a time.
    EXPECT_EQ(error_of("desktop_user = 10:30"), "invalid type: datetime, expected a string at line 1 column 16");
}

// Each failure stands where the value, or the key nobody declares, stands; a
// table made by a header stands at its header; keys are read in the file's
// order, so the first failure in the file is the one reported.
TEST(ConfigFile, FailuresArePlaced) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string profile_keys =
        "one of `app`, `args`, `working_dir`, `accessibility_args`, `child_processes`, `sap_scripting`";
    const std::vector<Case> cases = {
        {"zzz = 1\naaa = 2", "unknown field `zzz`, expected " + kAllKeys + " at line 1 column 1"},
        {"concurrency = true\nbogus = 1", "invalid type: boolean `true`, expected u32 at line 1 column 15"},
        {"  [bogus.x]\nx = 1", "unknown field `bogus`, expected " + kAllKeys + " at line 1 column 3"},
        {"[desktop_app_profiles.p.q]\napp = 1", "unknown field `q`, expected " + profile_keys + " at line 1 column 1"},
        {"[desktop_app_profiles.p]\napp = \"x\"\n[desktop_app_profiles.p.q]\nr = 1",
         "unknown field `q`, expected " + profile_keys + " at line 3 column 1"},
        {"desktop_app_profiles.p.q.r = 1", "unknown field `q`, expected " + profile_keys + " at line 1 column 24"},
        {"[desktop_app_profiles.p]\nargs = []", "missing field `app` at line 1 column 1"},
        {"desktop_app_profiles.p = {args=[]}", "missing field `app` at line 1 column 26"},
        {"desktop_app_profiles.p.args = []", "missing field `app` at line 1 column 1"},
        {"[desktop_app_profiles]\np.args = []", "missing field `app` at line 2 column 1"},
        {"\n[[desktop_app_profiles]]\napp = \"x\"\n[[desktop_app_profiles]]\n",
         "invalid type: sequence, expected a map at line 2 column 1"},
        {"[desktop_app_profiles]\np = 1", "invalid type: integer `1`, expected struct AppProfile at line 2 column 5"},
        {"server_url.x = 1", "invalid type: map, expected a string at line 1 column 1"},
        {"chromium_args = [\"a\", \n  1]", "invalid type: integer `1`, expected a string at line 2 column 3"},
        {"chromium_args = [[1]]", "invalid type: sequence, expected a string at line 1 column 18"},
        {"desktop_user = \"\u00fc\u00fc\" \nserver_url = 1",
         "invalid type: integer `1`, expected a string at line 2 column 14"},
        {"live_view = 1979-05-27T07:32:00Z", "invalid type: datetime, expected a boolean at line 1 column 13"},
        {"explore_sessions = 1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 20"},
        {"concurrency = inf", "invalid type: floating point `inf`, expected u32 at line 1 column 15"},
        {"concurrency = -nan", "invalid type: floating point `NaN`, expected u32 at line 1 column 15"},
        // Syntax: columns count characters.
        {"desktop_user = \"\u00fc\" ; server_url = 1", "expected a line break after the value at line 1 column 20"},
        {"server_url = \"\xff\"", "invalid UTF-8 at line 1 column 15"},
        {"concurrency = 99999999999999999999", "integer out of range at line 1 column 15"},
        {"[a]\n[a]", "duplicate table `a` at line 2 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ConfigFile, SyntaxErrorsNeverEchoTheFile) {
    for (std::string text : {"server_url = \"a\"\nserver_url = \"b\"\n", "enrollment_token = \"mde_SECRET\nx",
                             "enrollment_token = mde_SECRET", "[desktop_app_profiles\nenrollment_token = \"mde_SECRET\""}) {
        auto got = error_of(text);
        EXPECT_EQ(got.find("mde_SECRET"), std::string::npos) << got;
        EXPECT_EQ(got.find('\n'), std::string::npos) << got;
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
        EXPECT_NE(got.find(" column "), std::string::npos) << got;
    }
    EXPECT_EQ(error_of("server_url = \"a\"\nserver_url = \"b\"\n"), "duplicate key `server_url` at line 2 column 14");
}

TEST(ConfigFile, RoundTrip) {
    FileConfig c;
    c.server_url = "https://s/\"quoted\"";
    c.enrollment_token = "tab\there";
    c.enrollment_token_file = "/t f";
    c.state_dir = "/state";
    c.chromium = "C:\\chrome.exe";
    c.chromium_args = {"--a", "--b=ü"};
    c.no_sandbox = false;
    c.proxy = "http://u:p@h:1";
    c.no_proxy = std::vector<std::string>{};
    c.concurrency = 0;
    c.case_concurrency = 4294967295u;
    c.client_cert = "c";
    c.client_key = "k";
    c.ca_cert = "ca";
    c.explore = true;
    c.explore_sessions = 3;
    c.explore_desktop = false;
    c.desktop_user = "u\x01";
    c.desktop_apps = {"*"};
    c.desktop_auto_reconnect = true;
    c.allow_admin_desktop_user = true;
    c.desktop_spare = {"x.exe"};
    c.live_view = false;
    c.desktop_app_profiles["sap gui"] = AppProfile{"saplogon.exe", {"-a"}, "C:\\sap", {"-acc"}, {"child"}, true};
    c.desktop_app_profiles["plain"] = AppProfile{"p.exe"};
    EXPECT_EQ(parse_file_config(write_file_config(c)), c);
    EXPECT_EQ(parse_file_config(write_file_config(FileConfig{})), FileConfig{});
    FileConfig unset_no_proxy;
    unset_no_proxy.live_view = true;
    EXPECT_EQ(parse_file_config(write_file_config(unset_no_proxy)), unset_no_proxy);
}

// The one writer's text: the heading, the keys in their fixed order, the
// comment over each setting that changes what the runner may do (and
// only over the value it describes), then the tables.
TEST(ConfigFile, TheWrittenTextInItsOrderWithItsNotes) {
    const FileConfig c{
        .server_url = "https://agents.example.com",
        .enrollment_token_file = "/state/enrollment-token",
        .chromium_args = {"--a"},
        .case_concurrency = 3,
        .client_cert = "c.pem",
        .ca_cert = "ca.pem",
        .explore = true,
        .explore_sessions = 2,
        .explore_desktop = true,
        .desktop_user = "runner",
        .desktop_apps = {"notepad", "*"},
        .desktop_auto_reconnect = true,
        .desktop_app_profiles = {{"plain", AppProfile{"p.exe"}}},
        .allow_admin_desktop_user = true,
        .desktop_spare = {"x.exe"},
        .live_view = false,
    };
    EXPECT_EQ(write_file_config(c, "written by a test."),
              "# written by a test.\n"
              "server_url = \"https://agents.example.com\"\n"
              "enrollment_token_file = \"/state/enrollment-token\"\n"
              "chromium_args = [\"--a\"]\n"
              "case_concurrency = 3\n"
              "ca_cert = \"ca.pem\"\n"
              "client_cert = \"c.pem\"\n"
              "explore = true\n"
              "explore_sessions = 2\n"
              "# Nobody sees this runner's screens live (docs/tests.md §7.1).\n"
              "live_view = false\n"
              "desktop_user = \"runner\"\n"
              "desktop_apps = [\"notepad\", \"*\"]\n"
              "desktop_auto_reconnect = true\n"
              "# An administrator's desktop: this runner receives no secret values.\n"
              "allow_admin_desktop_user = true\n"
              "# Explores desktop apps: an untrusted desktop, which runs no desktop tests with secrets.\n"
              "explore_desktop = true\n"
              "desktop_spare = [\"x.exe\"]\n"
              "\n[desktop_app_profiles.plain]\napp = \"p.exe\"\n");

    const FileConfig quiet{.explore_desktop = false, .allow_admin_desktop_user = false, .live_view = true};
    EXPECT_EQ(write_file_config(quiet),
              "live_view = true\nallow_admin_desktop_user = false\nexplore_desktop = false\n");
}

// A path that is no UTF-8 would make the file one the reader refuses: its
// bad bytes are written replaced. The file goes through the atomic write,
// which leaves no temporary behind.
TEST(ConfigFile, TheFileIsWrittenAtOnceAndStaysReadable) {
    const mendrel::test::TempFolder folder{"mendrel-config-file-writer-test-"};
    const std::filesystem::path& dir = folder.path;
    const auto path = dir / "agent.toml";
    FileConfig c;
    c.server_url = "https://agents.example.com";
    c.ca_cert = std::filesystem::path(std::string("/certs/\xff.pem"));
    write_agent_toml(path, c, "heading");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "# heading\nserver_url = \"https://agents.example.com\"\nca_cert = \"/certs/\xef\xbf\xbd.pem\"\n");
    EXPECT_EQ(load_agent_toml(path).ca_cert, std::filesystem::path("/certs/\xef\xbf\xbd.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir / "agent.toml.tmp"));
}

TEST(ConfigFile, LoadNamesThePath) {
    const mendrel::test::TempFolder folder{"mendrel-config-file-test-"};
    const std::filesystem::path& dir = folder.path;
    auto path = dir / "agent.toml";
    {
        std::ofstream(path) << "concurrency = 3\n";
    }
    EXPECT_EQ(load_agent_toml(path).concurrency, 3u);
    {
        std::ofstream(path) << "concurrency = true\n";
    }
    try {
        load_agent_toml(path);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), path.string() + ": invalid type: boolean `true`, expected u32 at line 1 column 15");
    }
    try {
        load_agent_toml(dir / "missing.toml");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), (dir / "missing.toml").string() + ": No such file or directory (os error 2)");
    }
    {
        std::ofstream(path) << "server_url = \"\xff\"\n";
    }
    EXPECT_THROW(load_agent_toml(path), Error);
}
