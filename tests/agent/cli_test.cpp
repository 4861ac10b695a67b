#include "agent/cli.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace mendrel::agent;

namespace {

using Env = std::map<std::string, std::string>;

ParseOutcome parse(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "/usr/bin/mendrel-agent");
    return parse_args(args, [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

Cli ok(std::vector<std::string> args, const Env& env = {}) {
    auto r = parse(args, env);
    if (auto* e = std::get_if<ParseExit>(&r)) {
        ADD_FAILURE() << "parse failed: " << e->text;
        return Cli{commands::MsiStartIfInstalled{}};
    }
    return std::get<Cli>(std::move(r));
}

ParseExit fails(std::vector<std::string> args, const Env& env = {}) {
    auto r = parse(args, env);
    if (auto* e = std::get_if<ParseExit>(&r)) return *e;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

template <class T>
T cmd(const Cli& c) {
    return std::get<T>(c.command);
}

}  // namespace

TEST(Cli, UsageErrorsExitTwoOnStderr) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {{"bogus"}, {}, "unrecognized subcommand 'bogus'"},
        {{"run", "--bogus"}, {}, "unexpected argument '--bogus' found"},
        {{"run", "--version"}, {}, "unexpected argument '--version' found"},
        {{"run", "--server-url"}, {}, "a value is required for '--server-url <SERVER_URL>'"},
        {{"run", "--concurrency", "x"}, {}, "invalid digit found in string"},
        {{"run", "--concurrency", "4294967296"}, {}, "4294967296 is not in 0..=4294967295"},
        {{"explore", "--server-url", "u", "--pair", "p", "--sessions=-1"}, {}, "-1 is not in 0..=4294967295"},
        {{"explore", "--server-url", "u", "--pair", "p", "--sessions", "4294967296"}, {}, "is not in"},
        {{"explore", "--server-url", "u", "--pair", "p", "--headed", "--headed"}, {}, "cannot be used multiple times"},
        {{"explore", "--server-url", "u", "--pair", "p", "--no-sandbox=true"}, {}, "unexpected value 'true'"},
        {{"explore"}, {}, "--server-url <SERVER_URL>\n  --pair <PAIR>"},
        {{"explore", "--server-url", "u", "--pair", "p"}, {{"MENDREL_NO_SANDBOX", "1"}}, "invalid value '1' for '--no-sandbox'"},
        {{"explore", "--server-url", "u", "--pair", "p", "--chromium="}, {}, "a value is required for '--chromium"},
        {{"explore", "--server-url", "u", "--pair", "p"}, {{"MENDREL_CHROMIUM", ""}}, "a value is required for '--chromium"},
        {{"install"}, {{"MENDREL_SERVER_URL", "https://x"}}, "--server-url <SERVER_URL>"},
        {{"install", "--server-url", "a", "--server-url", "b"}, {}, "cannot be used multiple times"},
        {{"install", "--server-url", "a", "--force", "--force"}, {}, "cannot be used multiple times"},
        {{"install", "--server-url", "a", "--force=yes"}, {}, "unexpected value 'yes'"},
        {{"test", "run"}, {}, "<FILE>"},
        {{"test", "run", "t.toml", "--param", "noequals"}, {}, "\"noequals\" is not NAME=VALUE"},
        {{"test", "run", "t.toml", "--param", "=v"}, {}, "\"=v\" is not NAME=VALUE"},
        {{"test", "run", "t.toml", "--param", "  =v"}, {}, "\"  =v\" is not NAME=VALUE"},
        {{"desktop", "inspect"}, {}, "<APP>"},
        {{"desktop", "spy", "notepad"}, {}, "unexpected argument 'notepad' found"},
        {{"desktop", "spy", "--interval-ms", "-5"}, {}, "a value is required for '--interval-ms"},
        {{"desktop", "spy", "--interval-ms=-5"}, {}, "invalid digit found in string"},
        {{"desktop", "spy", "--interval-ms=18446744073709551616"}, {}, "number too large"},
        {{"usage-worker", "--idle-after", "x"}, {}, "invalid digit"},
        {{"run", "--desktop-user", "\xff"}, {}, "invalid UTF-8"},
        {{"run", "-x"}, {}, "unexpected argument '-x' found"},
    };
    for (const auto& c : cases) {
        auto e = fails(c.args, c.env);
        EXPECT_EQ(e.code, 2) << c.contains;
        EXPECT_FALSE(e.to_stdout) << c.contains;
        EXPECT_TRUE(e.text.starts_with("error: ")) << e.text;
        EXPECT_NE(e.text.find(c.contains), std::string::npos) << "want: " << c.contains << "\ngot: " << e.text;
    }
}

TEST(Cli, HelpAndVersion) {
    auto v = fails({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.to_stdout);
    EXPECT_EQ(v.text, "mendrel-agent " + version_text() + "\n");
    EXPECT_EQ(fails({"-V"}).text, v.text);
    EXPECT_TRUE(version_text().starts_with("1.1.0 ("));

    auto top = fails({"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_TRUE(top.to_stdout);
    // Listed in order; the hidden commands are not listed.
    size_t pos = 0;
    for (const char* name : {"\n  run ", "\n  test ", "\n  explore ", "\n  desktop ", "\n  install ", "\n  uninstall ",
                             "\n  help "}) {
        auto at = top.text.find(name, pos);
        ASSERT_NE(at, std::string::npos) << name;
        pos = at;
    }
    for (const char* hidden : {"desktop-worker", "usage-worker", "  service", "msi-start"})
        EXPECT_EQ(top.text.find(hidden), std::string::npos) << hidden;
    EXPECT_TRUE(top.text.starts_with("Mendrel Agent: the test runner\n\nUsage: mendrel-agent <COMMAND>\n"));

    // No arguments, or a group without its subcommand: help on stderr, 2.
    auto none = parse_args({"mendrel-agent"}, [](std::string_view) { return std::nullopt; });
    EXPECT_EQ(std::get<ParseExit>(none).code, 2);
    EXPECT_FALSE(std::get<ParseExit>(none).to_stdout);
    EXPECT_EQ(std::get<ParseExit>(none).text, top.text);
    auto test = fails({"test"});
    EXPECT_EQ(test.code, 2);
    EXPECT_NE(test.text.find("Usage: mendrel-agent test <COMMAND>"), std::string::npos);
    auto desktop = fails({"desktop"});
    EXPECT_EQ(desktop.code, 2);
    pos = 0;
    for (const char* name : {"  apps", "  inspect", "  reconnect", "  spy", "  record"}) {
        auto at = desktop.text.find(name, pos);
        ASSERT_NE(at, std::string::npos) << name;
        pos = at;
    }

    // `help explore` is `explore --help`; `help test run` reaches the leaf.
    EXPECT_EQ(fails({"help", "explore"}).text, fails({"explore", "--help"}).text);
    EXPECT_EQ(fails({"help", "test", "run"}).text, fails({"test", "run", "-h"}).text);
    EXPECT_EQ(fails({"help"}).text, top.text);
    EXPECT_EQ(fails({"help", "nope"}).code, 2);
    // Hidden commands still have help.
    EXPECT_EQ(fails({"msi-start-if-installed", "--help"}).code, 0);
}

TEST(Cli, HelpShowsEnvironmentValuesExceptSecrets) {
    Env env = {{"MENDREL_PAIRING_CODE", "mdp_secret"}, {"MENDREL_SERVER_URL", "https://s"},
               {"MENDREL_PROXY", "http://u:pw@p:1"}, {"MENDREL_ENROLLMENT_TOKEN", "mde_tok"}};
    auto explore = fails({"explore", "--help"}, env).text;
    EXPECT_NE(explore.find("[env: MENDREL_PAIRING_CODE]"), std::string::npos);
    EXPECT_EQ(explore.find("mdp_secret"), std::string::npos);
    EXPECT_NE(explore.find("[env: MENDREL_SERVER_URL=https://s]"), std::string::npos);
    EXPECT_NE(explore.find("[env: MENDREL_CHROMIUM=]"), std::string::npos);
    EXPECT_NE(explore.find("[default: 2]"), std::string::npos);
    auto run = fails({"run", "--help"}, env).text;
    EXPECT_EQ(run.find("pw@"), std::string::npos);
    EXPECT_EQ(run.find("mde_tok"), std::string::npos);
    EXPECT_NE(run.find("[env: MENDREL_PROXY]"), std::string::npos);
    // The eighteen run options in declared order.
    size_t pos = 0;
    for (const char* o : {"--config", "--server-url", "--enrollment-token", "--state-dir", "--chromium", "--no-sandbox",
                          "--proxy", "--no-proxy", "--concurrency", "--case-concurrency", "--client-cert",
                          "--client-key", "--ca-cert", "--explore", "--explore-sessions", "--explore-desktop",
                          "--desktop-user", "--desktop-apps"}) {
        auto at = run.find(std::string("      ") + o + " ", pos);
        ASSERT_NE(at, std::string::npos) << o;
        pos = at;
    }
    auto install = fails({"install", "--help"}, env).text;
    EXPECT_EQ(install.find("[env:"), std::string::npos);
    EXPECT_NE(install.find("Usage: mendrel-agent install [OPTIONS] --server-url <SERVER_URL>"), std::string::npos);
    EXPECT_NE(install.find("File with the enrollment token (mde_\u2026); else MENDREL_ENROLLMENT_TOKEN or a prompt"),
              std::string::npos);
}

TEST(Cli, RunOptionsAndEnvironment) {
    auto none = cmd<commands::Run>(ok({"run"})).args;
    EXPECT_FALSE(none.config);
    EXPECT_FALSE(none.server_url);
    EXPECT_FALSE(none.no_sandbox);
    EXPECT_FALSE(none.concurrency);

    Env env = {{"MENDREL_AGENT_CONFIG", "/env/agent.toml"},  {"MENDREL_SERVER_URL", "https://env"},
               {"MENDREL_ENROLLMENT_TOKEN", "mde_env"},      {"MENDREL_STATE_DIR", "/env/state"},
               {"MENDREL_CHROMIUM", "/env/chromium"},         {"MENDREL_NO_SANDBOX", "true"},
               {"MENDREL_PROXY", "http://env:1"},              {"MENDREL_NO_PROXY", "a, b"},
               {"MENDREL_CONCURRENCY", "3"},                   {"MENDREL_CASE_CONCURRENCY", "4"},
               {"MENDREL_CLIENT_CERT", "/env/cert"},          {"MENDREL_CLIENT_KEY", "/env/key"},
               {"MENDREL_CA_CERT", "/env/ca"},                {"MENDREL_EXPLORE", "true"},
               {"MENDREL_EXPLORE_SESSIONS", "5"},              {"MENDREL_EXPLORE_DESKTOP", "false"},
               {"MENDREL_DESKTOP_USER", "tester"},            {"MENDREL_DESKTOP_APPS", "notepad,calc"}};
    auto e = cmd<commands::Run>(ok({"run"}, env)).args;
    EXPECT_EQ(e.config, Path("/env/agent.toml"));
    EXPECT_EQ(e.server_url, "https://env");
    EXPECT_EQ(e.enrollment_token, "mde_env");
    EXPECT_EQ(e.state_dir, Path("/env/state"));
    EXPECT_EQ(e.chromium, Path("/env/chromium"));
    EXPECT_TRUE(e.no_sandbox);
    EXPECT_EQ(e.proxy, "http://env:1");
    EXPECT_EQ(e.no_proxy, "a, b");
    EXPECT_EQ(e.concurrency, 3u);
    EXPECT_EQ(e.case_concurrency, 4u);
    EXPECT_EQ(e.client_cert, Path("/env/cert"));
    EXPECT_EQ(e.client_key, Path("/env/key"));
    EXPECT_EQ(e.ca_cert, Path("/env/ca"));
    EXPECT_TRUE(e.explore);
    EXPECT_EQ(e.explore_sessions, 5u);
    EXPECT_FALSE(e.explore_desktop);
    EXPECT_EQ(e.desktop_user, "tester");
    EXPECT_EQ(e.desktop_apps, "notepad,calc");

    // The command line wins over the variable, also when empty.
    auto c = cmd<commands::Run>(ok({"run", "--config=/cli.toml", "--server-url", "", "--enrollment-token", "",
                                    "--concurrency", "0", "--desktop-apps", " a , ,b ,"},
                                   env))
                 .args;
    EXPECT_EQ(c.config, Path("/cli.toml"));
    EXPECT_EQ(c.server_url, "");
    EXPECT_EQ(c.enrollment_token, "");
    EXPECT_EQ(c.concurrency, 0u);
    EXPECT_EQ(c.desktop_apps, " a , ,b ,");
    EXPECT_EQ(cmd<commands::Run>(ok({"run", "--no-sandbox"}, {{"MENDREL_NO_SANDBOX", "false"}})).args.no_sandbox,
              true);
    EXPECT_EQ(cmd<commands::Run>(ok({"run"}, {{"MENDREL_NO_SANDBOX", "false"}})).args.no_sandbox, false);
    EXPECT_EQ(cmd<commands::Run>(ok({"run", "--concurrency", "4294967295"})).args.concurrency, 4294967295u);
}

TEST(Cli, TestRunOptions) {
    auto a = std::get<tests::Run>(cmd<commands::Test>(ok({"test", "run", "t.toml", "--out", "o", "--headed", "--step",
                                                          "s1", "--secrets", "sec.toml", "--env", "e.toml", "--param",
                                                          "a=b=c", "--param", "  name  =  v ", "--param", "e=",
                                                          "--param", "a=2"}))
                                  .command)
                 .args;
    EXPECT_EQ(a.file, Path("t.toml"));
    EXPECT_EQ(a.out, Path("o"));
    EXPECT_TRUE(a.headed);
    EXPECT_EQ(a.step, "s1");
    EXPECT_EQ(a.secrets, Path("sec.toml"));
    EXPECT_EQ(a.env, Path("e.toml"));
    std::vector<std::pair<std::string, std::string>> want = {{"a", "b=c"}, {"name", "  v "}, {"e", ""}, {"a", "2"}};
    EXPECT_EQ(a.params, want);
    EXPECT_FALSE(a.no_sandbox);

    Env env = {{"MENDREL_CHROMIUM", "/env/chrome"}, {"MENDREL_NO_SANDBOX", "true"}};
    auto b = std::get<tests::Run>(cmd<commands::Test>(ok({"test", "run", "--chromium", "/cli/chrome", "t"}, env)).command)
                 .args;
    EXPECT_EQ(b.chromium, Path("/cli/chrome"));
    EXPECT_TRUE(b.no_sandbox);
    // A path may be any bytes.
    auto c = std::get<tests::Run>(cmd<commands::Test>(ok({"test", "run", "t\xff.toml"})).command).args;
    EXPECT_EQ(c.file, Path("t\xff.toml"));
    // After "--" an argument that looks like an option is the file.
    auto d = std::get<tests::Run>(cmd<commands::Test>(ok({"test", "run", "--", "-t.toml"})).command).args;
    EXPECT_EQ(d.file, Path("-t.toml"));
}

TEST(Cli, ExploreWorkersUninstallService) {
    auto e = cmd<commands::Explore>(ok({"explore"}, {{"MENDREL_SERVER_URL", "https://s"},
                                                     {"MENDREL_PAIRING_CODE", "mdp_1"}}))
                 .args;
    EXPECT_EQ(e.server_url, "https://s");
    EXPECT_EQ(e.pair, "mdp_1");
    EXPECT_EQ(e.sessions, 2u);
    EXPECT_FALSE(e.headed || e.no_sandbox || e.desktop);
    auto f = cmd<commands::Explore>(ok({"explore", "--server-url", "u", "--pair", "p", "--sessions", "4294967295",
                                        "--headed", "--desktop", "--ca-cert", "ca.pem"},
                                       {{"MENDREL_NO_SANDBOX", "true"}, {"MENDREL_SERVER_URL", "https://env"}}))
                 .args;
    EXPECT_EQ(f.server_url, "u");
    EXPECT_EQ(f.sessions, 4294967295u);
    EXPECT_TRUE(f.headed && f.desktop && f.no_sandbox);
    EXPECT_EQ(f.ca_cert, Path("ca.pem"));
    auto g = cmd<commands::Explore>(ok({"explore", "--server-url", "u", "--pair", "p"},
                                       {{"MENDREL_CHROMIUM", "/env/chromium"}, {"MENDREL_CA_CERT", "/env/ca.pem"}}))
                 .args;
    EXPECT_EQ(g.chromium, Path("/env/chromium"));
    EXPECT_EQ(g.ca_cert, Path("/env/ca.pem"));

    EXPECT_FALSE(cmd<commands::DesktopWorker>(ok({"desktop-worker"})).paired);
    EXPECT_TRUE(cmd<commands::DesktopWorker>(ok({"desktop-worker", "--paired"})).paired);
    auto u = cmd<commands::UsageWorker>(ok({"usage-worker"}));
    EXPECT_EQ(u.idle_after, 60u);
    EXPECT_TRUE(u.domains.empty());
    auto w = cmd<commands::UsageWorker>(ok({"usage-worker", "--domains", "a.com,,b.com", "--domains", "c.com",
                                           "--idle-after", "0"}));
    EXPECT_EQ(w.idle_after, 0u);
    EXPECT_EQ(w.domains, (std::vector<std::string>{"a.com", "", "b.com", "c.com"}));
    EXPECT_FALSE(cmd<commands::Uninstall>(ok({"uninstall"})).purge);
    EXPECT_TRUE(cmd<commands::Uninstall>(ok({"uninstall", "--purge"})).purge);
    EXPECT_FALSE(cmd<commands::Service>(ok({"service"})).config);
    EXPECT_EQ(cmd<commands::Service>(ok({"service", "--config", "/c.toml"})).config, Path("/c.toml"));
    EXPECT_TRUE(std::holds_alternative<commands::MsiStartIfInstalled>(ok({"msi-start-if-installed"}).command));
}

TEST(Cli, InstallOptions) {
    auto a = cmd<commands::Install>(ok({"install", "--server-url", "https://s"})).args;
    EXPECT_EQ(a.server_url, "https://s");
    EXPECT_FALSE(a.enrollment_token_file || a.desktop_user || a.desktop_apps || a.ca_cert || a.client_cert ||
                 a.client_key);
    EXPECT_FALSE(a.autologon || a.allow_admin_desktop_user || a.explore || a.explore_desktop || a.no_live_view ||
                 a.force);
    auto b = cmd<commands::Install>(ok({"install", "--server-url", "s", "--enrollment-token-file", "t",
                                        "--desktop-user", "u", "--desktop-apps", " a, b ,", "--autologon",
                                        "--allow-admin-desktop-user", "--explore-desktop", "--no-live-view",
                                        "--ca-cert", "ca", "--client-cert", "cc", "--client-key", "ck", "--force",
                                        "--explore"}))
                 .args;
    EXPECT_EQ(b.enrollment_token_file, Path("t"));
    EXPECT_EQ(b.desktop_user, "u");
    EXPECT_EQ(b.desktop_apps, " a, b ,");
    EXPECT_TRUE(b.autologon && b.allow_admin_desktop_user && b.explore && b.explore_desktop && b.no_live_view &&
                b.force);
    EXPECT_EQ(b.client_key, Path("ck"));
    // Install reads no environment variable.
    auto c = cmd<commands::Install>(ok({"install", "--server-url", "s"}, {{"MENDREL_CA_CERT", "/x"}})).args;
    EXPECT_FALSE(c.ca_cert);
}

TEST(Cli, DesktopSubcommands) {
    auto d = [](std::vector<std::string> args, const Env& env = {}) {
        args.insert(args.begin(), "desktop");
        return cmd<commands::Desktop>(ok(args, env)).command;
    };
    EXPECT_FALSE(std::get<desktop_command::Apps>(d({"apps"})).json);
    EXPECT_TRUE(std::get<desktop_command::Apps>(d({"apps", "--json"})).json);
    auto i = std::get<desktop_command::Inspect>(d({"inspect", " Note pad ", "--screenshot", "s.png"}));
    EXPECT_EQ(i.app, " Note pad ");
    EXPECT_EQ(i.screenshot, Path("s.png"));
    auto r = std::get<desktop_command::Reconnect>(d({"reconnect"}, {{"MENDREL_AGENT_CONFIG", "/env.toml"}}));
    EXPECT_EQ(r.config, Path("/env.toml"));
    EXPECT_FALSE(r.user);
    auto r2 = std::get<desktop_command::Reconnect>(
        d({"reconnect", "--config", "/cli.toml", "--user", "bob"}, {{"MENDREL_AGENT_CONFIG", "/env.toml"}}));
    EXPECT_EQ(r2.config, Path("/cli.toml"));
    EXPECT_EQ(r2.user, "bob");
    auto s = std::get<desktop_command::Spy>(d({"spy"}));
    EXPECT_FALSE(s.app);
    EXPECT_EQ(s.interval_ms, 200u);
    EXPECT_EQ(std::get<desktop_command::Spy>(d({"spy", "--interval-ms", "0", "--app", "x"})).interval_ms, 0u);
    auto rec = std::get<desktop_command::Record>(d({"record"}));
    EXPECT_FALSE(rec.app || rec.name || rec.out);
    EXPECT_EQ(rec.owner, "team-platform");
    auto rec2 = std::get<desktop_command::Record>(d({"record", "--owner", "me", "--name", "n", "--out", "o.toml"}));
    EXPECT_EQ(rec2.owner, "me");
    EXPECT_EQ(rec2.name, "n");
    EXPECT_EQ(rec2.out, Path("o.toml"));
}

TEST(Cli, SplitParamAssignment) {
    EXPECT_EQ(split_param_assignment("a=b=c"), (std::pair<std::string, std::string>{"a", "b=c"}));
    EXPECT_EQ(split_param_assignment("\u00a0n\u3000= v"), (std::pair<std::string, std::string>{"n", " v"}));
    EXPECT_FALSE(split_param_assignment("nothing"));
    EXPECT_FALSE(split_param_assignment(" \t=x"));
}
