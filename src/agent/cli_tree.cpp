#include "agent/cli_tree.hpp"

#include <fmt/format.h>

#include "platform/env_names.hpp"
#include "platform/paths.hpp"

namespace mendrel::agent::cli_tree {

namespace {

std::string kebab(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

std::string upper(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

Opt opt(std::string id, Kind kind, std::string help, std::string env = {}) {
    Opt o;
    o.long_name = kebab(id);
    o.value_name = upper(id);
    o.id = std::move(id);
    o.kind = kind;
    o.help = std::move(help);
    o.env = std::move(env);
    return o;
}

Opt required(Opt o) {
    o.required = true;
    return o;
}

Opt hidden_env(Opt o) {
    o.hide_env_value = true;
    return o;
}

Opt with_default(Opt o, std::string value) {
    o.default_value = std::move(value);
    return o;
}

Opt positional(std::string id) {
    Opt o = opt(std::move(id), Kind::Text, "");
    o.positional = true;
    o.required = true;
    return o;
}

const std::string kServerUrlExample = "https://agents.mendrel.example";

Cmd run_cmd() {
    Cmd c{"run", "Run the runner service: enroll, check in, run monitors, post results"};
    c.doc = "docs/operations.md \u00a73";
    c.opts = {
        opt("config", Kind::Path,
            "Config file (TOML); default " + platform::default_config_path().string() + " if present",
            "MENDREL_AGENT_CONFIG"),
        opt("server_url", Kind::Text, "Mendrel agent listener, e.g. " + kServerUrlExample, "MENDREL_SERVER_URL"),
        hidden_env(opt("enrollment_token", Kind::Text,
                       fmt::format("Enrollment token ({}\u2026), used on first start only", enrollment_token_prefix),
                       platform::env_names::kEnrollmentToken)),
        opt("state_dir", Kind::Path, "Directory for the runner token and the applied config", "MENDREL_STATE_DIR"),
        opt("chromium", Kind::Path, "Chromium executable; auto-detected when unset", platform::env_names::kChromium),
        opt("no_sandbox", Kind::Flag, "Pass --no-sandbox to Chromium (implied when running as root)",
            "MENDREL_NO_SANDBOX"),
        hidden_env(opt("proxy", Kind::Text,
                       "Upstream proxy of the browser's allowed traffic, http://[user:password@]host:port; default "
                       "HTTPS_PROXY and HTTP_PROXY",
                       "MENDREL_PROXY")),
        opt("no_proxy", Kind::Text,
            "Hosts, domains and networks that bypass the upstream proxy, comma-separated; default NO_PROXY",
            "MENDREL_NO_PROXY"),
        opt("concurrency", Kind::U32, "Runs at once (default 2)", "MENDREL_CONCURRENCY"),
        opt("case_concurrency", Kind::U32, "Browser cases of suite runs at once (default 2), apart from --concurrency",
            "MENDREL_CASE_CONCURRENCY"),
        opt("client_cert", Kind::Path, "Client certificate (PEM) for mTLS", "MENDREL_CLIENT_CERT"),
        opt("client_key", Kind::Path, "Client key (PEM) for mTLS", "MENDREL_CLIENT_KEY"),
        opt("ca_cert", Kind::Path, "Additional CA certificates (PEM) to trust for the server", "MENDREL_CA_CERT"),
        opt("explore", Kind::Flag, "Serve exploration sessions and trial runs (docs/tests.md \u00a79.2)",
            "MENDREL_EXPLORE"),
        opt("explore_sessions", Kind::U32, "Exploration sessions and trial runs at once (default 2)",
            "MENDREL_EXPLORE_SESSIONS"),
        opt("explore_desktop", Kind::Flag,
            "Explore desktop apps too: the desktop is then untrusted and runs no desktop tests with secrets "
            "(docs/tests.md \u00a74.2)",
            "MENDREL_EXPLORE_DESKTOP"),
        opt("desktop_user", Kind::Text, "Windows: the account whose session runs desktop tests",
            "MENDREL_DESKTOP_USER"),
        opt("desktop_apps", Kind::Text, "The apps desktop tests may start, comma-separated, or \"*\"",
            "MENDREL_DESKTOP_APPS"),
    };
    return c;
}

Cmd test_cmd() {
    Cmd run{"run", "Run a Test file once, locally, without enrollment or server"};
    run.doc = "docs/tests.md \u00a79.1";
    Opt file = positional("file");
    file.kind = Kind::Path;
    Opt params = opt("params", Kind::Pairs, "A parameter value, NAME=VALUE; repeatable, above the environment's values");
    params.long_name = "param";
    params.value_name = "NAME=VALUE";
    run.opts = {
        file,
        opt("out", Kind::Path, "Write result.json and full evidence per step here"),
        opt("headed", Kind::Flag, "Show the browser window"),
        opt("step", Kind::Text, "Stop after this step"),
        opt("chromium", Kind::Path, "Chromium executable; auto-detected when unset", platform::env_names::kChromium),
        opt("no_sandbox", Kind::Flag, "Pass --no-sandbox to Chromium", "MENDREL_NO_SANDBOX"),
        opt("secrets", Kind::Path, "Secret values by name (TOML, name = \"value\"); else MENDREL_SECRET_<NAME>"),
        opt("env", Kind::Path, "An Environment file the test's parameters and secrets resolve with"),
        params,
    };
    Cmd c{"test", "Tests"};
    c.doc = "docs/tests.md \u00a79.1";
    c.subs = {run};
    return c;
}

Cmd explore_cmd() {
    Cmd c{"explore", "Lend this computer as your exploration runner until stopped (Ctrl-C)"};
    c.doc = "docs/tests.md \u00a79.2";
    c.opts = {
        required(opt("server_url", Kind::Text, "Mendrel agent listener, as shown with the pairing code",
                     "MENDREL_SERVER_URL")),
        required(hidden_env(opt("pair", Kind::Text,
                                fmt::format("Pairing code ({}\u2026) from the Tests page or `mendrelctl test explore "
                                            "pair`",
                                            pairing_code_prefix),
                                "MENDREL_PAIRING_CODE"))),
        with_default(opt("sessions", Kind::U32, "Sessions and trial runs at once"), "2"),
        opt("headed", Kind::Flag, "Show the browser windows"),
        opt("chromium", Kind::Path, "Chromium executable; auto-detected when unset", platform::env_names::kChromium),
        opt("no_sandbox", Kind::Flag, "Pass --no-sandbox to Chromium", "MENDREL_NO_SANDBOX"),
        opt("ca_cert", Kind::Path, "Additional CA certificates (PEM) to trust for the server", "MENDREL_CA_CERT"),
        opt("desktop", Kind::Flag, "Windows: also explore apps on this desktop"),
    };
    return c;
}

Cmd desktop_cmd() {
    Cmd apps{"apps", "The apps a desktop test can name"};
    apps.opts = {opt("json", Kind::Flag, "")};
    Cmd inspect{"inspect", "Start an app, print its snapshot as a test sees it, end it"};
    inspect.opts = {positional("app"), opt("screenshot", Kind::Path, "Also save a screenshot (PNG)")};
    Cmd reconnect{"reconnect", "Windows: reconnect the desktop_user's disconnected session to the console"};
    reconnect.opts = {
        opt("config", Kind::Path, "Config file (TOML); default agent.toml if present", "MENDREL_AGENT_CONFIG"),
        opt("user", Kind::Text, "Account whose disconnected session to reconnect (overrides agent.toml desktop_user)"),
    };
    Cmd spy{"spy", "Windows: interactively inspect controls under the mouse cursor and print Mendrel selectors"};
    spy.opts = {
        opt("app", Kind::Text, "Optional app name or window title substring to filter inspected controls"),
        with_default(opt("interval_ms", Kind::U64, "Cursor polling interval in milliseconds"), "200"),
    };
    Cmd record{"record", "Windows: record desktop interactions and emit a Mendrel Test TOML draft"};
    record.opts = {
        opt("app", Kind::Text,
            "Optional app name or window title substring to record against (defaults to foreground app)"),
        opt("name", Kind::Text, "Metadata name of the generated Test object"),
        with_default(opt("owner", Kind::Text, "Metadata owner of the generated Test object"), "team-platform"),
        opt("out", Kind::Path, "Write the generated Test TOML to FILE instead of stdout"),
    };
    Cmd c{"desktop", "What desktop tests can drive, seen from this session (Windows)"};
    c.subs = {apps, inspect, reconnect, spy, record};
    c.doc = "docs/tests.md \u00a74.1";
    for (auto& sub : c.subs) sub.doc = c.doc;
    // A runner's session, not a test's: told with the desktop runners.
    for (auto& sub : c.subs)
        if (sub.name == "reconnect") sub.doc = "docs/operations.md \u00a710";
    return c;
}

Cmd install_cmd() {
    Cmd c{"install", "Windows: install (or upgrade) the runner as a service"};
    c.doc = "docs/operations.md \u00a74";
    c.opts = {
        required(opt("server_url", Kind::Text, "Mendrel agent listener, e.g. " + kServerUrlExample)),
        opt("enrollment_token_file", Kind::Path,
            fmt::format("File with the enrollment token ({}\u2026); else MENDREL_ENROLLMENT_TOKEN or a prompt",
                        enrollment_token_prefix)),
        opt("desktop_user", Kind::Text, "The account whose session runs desktop tests"),
        opt("desktop_apps", Kind::Text, "The apps desktop tests may start, comma-separated, or \"*\""),
        opt("autologon", Kind::Flag,
            "Log the desktop user on at boot (prompts for its password, or MENDREL_DESKTOP_PASSWORD)"),
        opt("allow_admin_desktop_user", Kind::Flag,
            "Accept a desktop user that is an administrator (development machines): the runner then receives no "
            "secret values"),
        opt("explore", Kind::Flag, "Serve exploration sessions and trial runs"),
        opt("explore_desktop", Kind::Flag,
            "Explore desktop apps too (with --explore and --desktop-user): the desktop is then untrusted and runs no "
            "desktop tests with secrets"),
        opt("no_live_view", Kind::Flag,
            "Serve no live views of this runner's runs (agent.toml live_view = false): nobody sees its screens live"),
        opt("ca_cert", Kind::Path, "Additional CA certificates (PEM) to trust for the server"),
        opt("client_cert", Kind::Path, "Client certificate (PEM) for mTLS"),
        opt("client_key", Kind::Path, "Client key (PEM) for mTLS"),
        opt("force", Kind::Flag, "Replace an existing agent.toml"),
    };
    return c;
}

Cmd build() {
    Cmd top{"mendrel-agent", "Mendrel Agent: the test runner"};
    top.doc = "docs/tests.md (tests) and docs/operations.md (runners)";
    Cmd desktop_worker{"desktop-worker", "The desktop worker: started by the runner, speaks on stdin and stdout", true};
    desktop_worker.doc = "docs/tests.md \u00a74.1";
    desktop_worker.opts = {opt("paired", Kind::Flag, "Started by a paired runner (its tray icon offers to stop sharing)")};
    Cmd usage_worker{"usage-worker",
                     "The usage sampler of one session: started by the runner, reports on stdout (docs/usage.md \u00a74)",
                     true};
    Opt domains = opt("domains", Kind::List, "Allowlisted domains, comma separated");
    domains.delimiter = ',';
    usage_worker.opts = {
        with_default(opt("idle_after", Kind::U64, "Seconds without input before the session counts as idle"), "60"),
        domains,
    };
    Cmd uninstall{"uninstall", "Windows: remove the service"};
    uninstall.doc = "docs/operations.md \u00a76";
    uninstall.opts = {opt("purge", Kind::Flag, "Also remove the enrollment, config and logs")};
    Cmd service{"service", "The Windows service, as Windows starts it", true};
    service.doc = "docs/operations.md \u00a75";
    service.opts = {opt("config", Kind::Path, "")};
    Cmd msi{"msi-start-if-installed", "Internal MSI upgrade hook: starts the Windows service if already installed",
            true};
    msi.doc = "docs/operations.md \u00a75";
    top.subs = {run_cmd(),      test_cmd(),    explore_cmd(), desktop_cmd(), desktop_worker,
                usage_worker,   install_cmd(), uninstall,     service,       msi};
    return top;
}

}  // namespace

const Cmd& tree() {
    static const Cmd t = build();
    return t;
}

}  // namespace mendrel::agent::cli_tree
