#include "core/text.hpp"
#include "agent/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "agent/build_commit.hpp"
#include "agent/cli_tree.hpp"
#include "core/quote.hpp"
#include "core/terminal_text.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "platform/machine.hpp"
#include "platform/env.hpp"

namespace mendrel::agent {

using cli_tree::Cmd;
using cli_tree::Kind;

namespace {

// What the parse recorded for one command level.
struct Matches {
    std::map<std::string, std::vector<std::string>> values;  // by option id; flags hold "true"/"false"
    std::string sub_name;
    std::unique_ptr<Matches> sub;
};

struct Usage {
    std::string bin;
    std::vector<const Cmd*> path;  // top first
};

// ---------------------------------------------------------------------------
// Help and usage text

std::string opt_usage(const cli_tree::Opt& o) {
    if (o.positional) return fmt::format("<{}>", o.value_name);
    if (o.kind == Kind::Flag) return "--" + o.long_name;
    return fmt::format("--{} <{}>", o.long_name, o.value_name);
}

std::string usage_line(const Usage& u) {
    std::string out = u.bin;
    for (size_t i = 1; i < u.path.size(); ++i) out += " " + u.path[i]->name;
    const Cmd& c = *u.path.back();
    if (!c.subs.empty()) return out + " <COMMAND>";
    bool optional_opts = false;
    for (const auto& o : c.opts)
        if (!o.positional && !o.required) optional_opts = true;
    if (optional_opts) out += " [OPTIONS]";
    for (const auto& o : c.opts)
        if (!o.positional && o.required) out += " " + opt_usage(o);
    for (const auto& o : c.opts)
        if (o.positional) out += " " + (o.required ? opt_usage(o) : fmt::format("[{}]", o.value_name));
    return out;
}

void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& [left, _] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        std::string line = "  " + left;
        if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
        out += line + "\n";
    }
}

std::string help_text(const Usage& u, const EnvLookup& env) {
    const Cmd& c = *u.path.back();
    const bool top = u.path.size() == 1;
    std::string out = c.about + "\n\nUsage: " + usage_line(u) + "\n";
    if (!c.subs.empty()) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : c.subs)
            if (!s.hidden) rows.emplace_back(s.name, s.about);
        rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
        out += "\nCommands:\n";
        append_rows(out, rows);
    }
    std::vector<std::pair<std::string, std::string>> args;
    for (const auto& o : c.opts)
        if (o.positional) args.emplace_back(opt_usage(o), o.help);
    if (!args.empty()) {
        out += "\nArguments:\n";
        append_rows(out, args);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& o : c.opts) {
        if (o.positional) continue;
        std::string right = o.help;
        auto note = [&](const std::string& n) {
            if (!right.empty()) right += ' ';
            right += n;
        };
        if (!o.env.empty()) {
            if (o.hide_env_value) {
                note(fmt::format("[env: {}]", o.env));
            } else {
                auto v = env(o.env);
                note(fmt::format("[env: {}={}]", o.env, v.value_or("")));
            }
        }
        if (!o.default_value.empty()) note(fmt::format("[default: {}]", o.default_value));
        rows.emplace_back("    " + opt_usage(o), right);
    }
    rows.emplace_back("-h, --help", "Print help");
    if (top) rows.emplace_back("-V, --version", "Print version");
    out += "\nOptions:\n";
    append_rows(out, rows);
    if (!c.doc.empty()) out += "\nSee " + c.doc + ".\n";
    return out;
}

ParseExit usage_error(const Usage& u, const std::string& message, bool with_usage = true) {
    std::string text = "error: " + message + "\n\n";
    if (with_usage) text += "Usage: " + usage_line(u) + "\n\n";
    text += "For more information, try '--help'.\n";
    return ParseExit{2, false, std::move(text)};
}

// ---------------------------------------------------------------------------
// Values


std::optional<std::string> check_u32(const std::string& v) {
    if (v.empty()) return "cannot parse integer from empty string";
    std::string_view digits = v;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return "invalid digit found in string";
    __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        value = value * 10 + (c - '0');
        if (value > static_cast<__int128>(INT64_MAX) + (negative ? 1 : 0))
            return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    }
    if (negative) value = -value;
    if (value < 0 || value > 0xFFFFFFFFll) return fmt::format("{} is not in 0..=4294967295", static_cast<int64_t>(value));
    return std::nullopt;
}

std::optional<std::string> check_u64(const std::string& v) {
    if (v.empty()) return "cannot parse integer from empty string";
    std::string_view digits = v;
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    unsigned __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) return "number too large to fit in target type";
    }
    return std::nullopt;
}

uint64_t to_u64(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    uint64_t out = 0;
    for (char c : v) out = out * 10 + static_cast<uint64_t>(c - '0');
    return out;
}

// Checks one value of `o`; returns the usage error, if any.
std::optional<ParseExit> check_value(const Usage& u, const cli_tree::Opt& o, const std::string& v) {
    switch (o.kind) {
        case Kind::Text:
        case Kind::List:
        case Kind::Pairs:
            if (!utf8::valid(v)) return usage_error(u, "invalid UTF-8 was detected in one or more arguments");
            if (o.kind == Kind::Pairs && !split_param_assignment(v))
                return usage_error(
                    u, fmt::format("invalid value '{}' for '{}': {} is not NAME=VALUE", v, opt_usage(o), quote_text(v)),
                    false);
            return std::nullopt;
        case Kind::Path:
            if (v.empty())
                return usage_error(u, fmt::format("a value is required for '{}' but none was supplied", opt_usage(o)),
                                   false);
            return std::nullopt;
        case Kind::U32:
            if (auto why = check_u32(v))
                return usage_error(u, fmt::format("invalid value '{}' for '{}': {}", v, opt_usage(o), *why), false);
            return std::nullopt;
        case Kind::U64:
            if (auto why = check_u64(v))
                return usage_error(u, fmt::format("invalid value '{}' for '{}': {}", v, opt_usage(o), *why), false);
            return std::nullopt;
        case Kind::Flag:
            if (v != "true" && v != "false")
                return usage_error(
                    u, fmt::format("invalid value '{}' for '{}'\n  [possible values: true, false]", v, opt_usage(o)),
                    false);
            return std::nullopt;
    }
    return std::nullopt;
}

void record_value(Matches& m, const cli_tree::Opt& o, const std::string& v) {
    auto& slot = m.values[o.id];
    if (o.kind == Kind::List && o.delimiter != 0) {
        size_t pos = 0;
        while (true) {
            size_t d = v.find(o.delimiter, pos);
            slot.push_back(v.substr(pos, d == std::string::npos ? d : d - pos));
            if (d == std::string::npos) break;
            pos = d + 1;
        }
        return;
    }
    slot.push_back(v);
}

bool looks_like_option(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// ---------------------------------------------------------------------------
// Parsing

using Args = std::vector<std::string>;

std::optional<ParseExit> parse_level(Usage u, const Args& args, size_t i, Matches& m, const EnvLookup& env);

std::optional<ParseExit> help_subcommand(Usage u, const Args& args, size_t i, const EnvLookup& env) {
    for (; i < args.size(); ++i) {
        const Cmd& c = *u.path.back();
        const Cmd* found = nullptr;
        for (const auto& s : c.subs)
            if (s.name == args[i]) found = &s;
        if (found == nullptr) return usage_error(u, fmt::format("unrecognized subcommand '{}'", args[i]));
        u.path.push_back(found);
    }
    return ParseExit{0, true, help_text(u, env)};
}

std::optional<ParseExit> parse_group(Usage u, const Args& args, size_t i, Matches& m, const EnvLookup& env) {
    const Cmd& c = *u.path.back();
    const bool top = u.path.size() == 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return ParseExit{0, true, help_text(u, env)};
        if (top && (a == "--version" || a == "-V"))
            return ParseExit{0, true, fmt::format("mendrel-agent {}\n", version_text())};
        if (looks_like_option(a)) return usage_error(u, fmt::format("unexpected argument '{}' found", a));
        if (a == "help") return help_subcommand(u, args, i + 1, env);
        for (const auto& s : c.subs) {
            if (s.name != a) continue;
            m.sub_name = a;
            m.sub = std::make_unique<Matches>();
            u.path.push_back(&s);
            return parse_level(u, args, i + 1, *m.sub, env);
        }
        return usage_error(u, fmt::format("unrecognized subcommand '{}'", a));
    }
    // No subcommand: the command's help instead, as an error.
    return ParseExit{2, false, help_text(u, env)};
}

std::optional<ParseExit> parse_leaf(const Usage& u, const Args& args, size_t i, Matches& m, const EnvLookup& env) {
    const Cmd& c = *u.path.back();
    bool options_ended = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_ended && a == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (a == "--help" || a == "-h")) return ParseExit{0, true, help_text(u, env)};
        if (!options_ended && a.starts_with("--")) {
            std::string name = a.substr(2);
            std::optional<std::string> attached;
            if (auto eq = name.find('='); eq != std::string::npos) {
                attached = name.substr(eq + 1);
                name.resize(eq);
            }
            const cli_tree::Opt* o = nullptr;
            for (const auto& x : c.opts)
                if (!x.positional && x.long_name == name) o = &x;
            if (o == nullptr) return usage_error(u, fmt::format("unexpected argument '{}' found", a));
            const bool repeatable = o->kind == Kind::List || o->kind == Kind::Pairs;
            if (m.values.count(o->id) && !repeatable)
                return usage_error(u, fmt::format("the argument '{}' cannot be used multiple times", opt_usage(*o)));
            if (o->kind == Kind::Flag) {
                if (attached)
                    return usage_error(u, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                      *attached, opt_usage(*o)));
                m.values[o->id] = {"true"};
                continue;
            }
            std::string value;
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                value = args[++i];
            } else {
                return usage_error(u, fmt::format("a value is required for '{}' but none was supplied", opt_usage(*o)),
                                   false);
            }
            if (auto err = check_value(u, *o, value)) return err;
            record_value(m, *o, value);
            continue;
        }
        if (!options_ended && looks_like_option(a))
            return usage_error(u, fmt::format("unexpected argument '{}' found", a));
        const cli_tree::Opt* slot = nullptr;
        for (const auto& x : c.opts)
            if (x.positional && !m.values.count(x.id)) {
                slot = &x;
                break;
            }
        if (slot == nullptr) return usage_error(u, fmt::format("unexpected argument '{}' found", a));
        if (auto err = check_value(u, *slot, a)) return err;
        record_value(m, *slot, a);
    }

    // Environment variables fill what the command line left out, then defaults.
    for (const auto& o : c.opts) {
        if (m.values.count(o.id)) continue;
        if (!o.env.empty()) {
            if (auto v = env(o.env)) {
                if (auto err = check_value(u, o, *v)) return err;
                if (o.kind == Kind::Flag) {
                    if (*v == "true") m.values[o.id] = {"true"};
                } else {
                    record_value(m, o, *v);
                }
                continue;
            }
        }
        if (!o.default_value.empty()) record_value(m, o, o.default_value);
    }
    std::string missing;
    for (const auto& o : c.opts)
        if (o.required && !m.values.count(o.id)) missing += "\n  " + opt_usage(o);
    if (!missing.empty()) return usage_error(u, "the following required arguments were not provided:" + missing);
    return std::nullopt;
}

std::optional<ParseExit> parse_level(Usage u, const Args& args, size_t i, Matches& m, const EnvLookup& env) {
    if (!u.path.back()->subs.empty()) return parse_group(std::move(u), args, i, m, env);
    return parse_leaf(u, args, i, m, env);
}

// ---------------------------------------------------------------------------
// Records from the matches

struct ExtractError {
    std::string message;
};

class Reader {
public:
    explicit Reader(const Matches& m) : m_(m) {}
    bool flag(const std::string& id) const {
        auto it = m_.values.find(id);
        return it != m_.values.end() && !it->second.empty() && it->second.front() == "true";
    }
    std::optional<std::string> opt(const std::string& id) const {
        auto it = m_.values.find(id);
        if (it == m_.values.end() || it->second.empty()) return std::nullopt;
        return it->second.front();
    }
    std::string req(const std::string& id) const {
        auto v = opt(id);
        if (!v) throw ExtractError{"the following required argument was not provided: " + id};
        return *v;
    }
    std::optional<Path> path(const std::string& id) const {
        if (auto v = opt(id)) return Path(*v);
        return std::nullopt;
    }
    std::optional<uint32_t> u32(const std::string& id) const {
        if (auto v = opt(id)) return static_cast<uint32_t>(to_u64(*v));
        return std::nullopt;
    }
    std::optional<uint64_t> u64(const std::string& id) const {
        if (auto v = opt(id)) return to_u64(*v);
        return std::nullopt;
    }
    std::vector<std::string> many(const std::string& id) const {
        auto it = m_.values.find(id);
        return it == m_.values.end() ? std::vector<std::string>{} : it->second;
    }

private:
    const Matches& m_;
};

const Matches& sub_of(const Matches& m) {
    if (!m.sub) throw ExtractError{"a subcommand is required but one was not provided"};
    return *m.sub;
}

[[noreturn]] void unrecognized(const std::string& name) {
    throw ExtractError{fmt::format("the subcommand '{}' wasn't recognized", name)};
}

DesktopCommand desktop_from(const Matches& m) {
    const Matches& s = sub_of(m);
    Reader r(s);
    const std::string& n = m.sub_name;
    if (n == "apps") return desktop_command::Apps{r.flag("json")};
    if (n == "inspect") return desktop_command::Inspect{r.req("app"), r.path("screenshot")};
    if (n == "reconnect") return desktop_command::Reconnect{r.path("config"), r.opt("user")};
    if (n == "spy") {
        desktop_command::Spy spy{r.opt("app")};
        if (auto v = r.u64("interval_ms")) spy.interval_ms = *v;
        else r.req("interval_ms");
        return spy;
    }
    if (n == "record") return desktop_command::Record{r.opt("app"), r.opt("name"), r.req("owner"), r.path("out")};
    unrecognized(n);
}

Cli from_matches(const Matches& top) {
    const Matches& m = sub_of(top);
    Reader r(m);
    const std::string& n = top.sub_name;
    if (n == "run") {
        RunArgs a;
        a.config = r.path("config");
        a.server_url = r.opt("server_url");
        a.enrollment_token = r.opt("enrollment_token");
        a.state_dir = r.path("state_dir");
        a.chromium = r.path("chromium");
        a.no_sandbox = r.flag("no_sandbox");
        a.proxy = r.opt("proxy");
        a.no_proxy = r.opt("no_proxy");
        a.concurrency = r.u32("concurrency");
        a.case_concurrency = r.u32("case_concurrency");
        a.client_cert = r.path("client_cert");
        a.client_key = r.path("client_key");
        a.ca_cert = r.path("ca_cert");
        a.explore = r.flag("explore");
        a.explore_sessions = r.u32("explore_sessions");
        a.explore_desktop = r.flag("explore_desktop");
        a.desktop_user = r.opt("desktop_user");
        a.desktop_apps = r.opt("desktop_apps");
        return Cli{commands::Run{std::move(a)}};
    }
    if (n == "test") {
        const Matches& s = sub_of(m);
        if (m.sub_name != "run") unrecognized(m.sub_name);
        Reader t(s);
        TestRunArgs a;
        a.file = Path(t.req("file"));
        a.out = t.path("out");
        a.headed = t.flag("headed");
        a.step = t.opt("step");
        a.chromium = t.path("chromium");
        a.no_sandbox = t.flag("no_sandbox");
        a.secrets = t.path("secrets");
        a.env = t.path("env");
        for (const auto& p : t.many("params")) a.params.push_back(*split_param_assignment(p));
        return Cli{commands::Test{tests::Run{std::move(a)}}};
    }
    if (n == "explore") {
        ExploreArgs a;
        a.server_url = r.req("server_url");
        a.pair = r.req("pair");
        if (auto v = r.u32("sessions")) a.sessions = *v;
        else r.req("sessions");
        a.headed = r.flag("headed");
        a.chromium = r.path("chromium");
        a.no_sandbox = r.flag("no_sandbox");
        a.ca_cert = r.path("ca_cert");
        a.desktop = r.flag("desktop");
        return Cli{commands::Explore{std::move(a)}};
    }
    if (n == "desktop") return Cli{commands::Desktop{desktop_from(m)}};
    if (n == "desktop-worker") return Cli{commands::DesktopWorker{r.flag("paired")}};
    if (n == "usage-worker") {
        commands::UsageWorker w;
        if (auto v = r.u64("idle_after")) w.idle_after = *v;
        else r.req("idle_after");
        w.domains = r.many("domains");
        return Cli{std::move(w)};
    }
    if (n == "install") {
        InstallArgs a;
        a.server_url = r.req("server_url");
        a.enrollment_token_file = r.path("enrollment_token_file");
        a.desktop_user = r.opt("desktop_user");
        a.desktop_apps = r.opt("desktop_apps");
        a.autologon = r.flag("autologon");
        a.allow_admin_desktop_user = r.flag("allow_admin_desktop_user");
        a.explore = r.flag("explore");
        a.explore_desktop = r.flag("explore_desktop");
        a.no_live_view = r.flag("no_live_view");
        a.ca_cert = r.path("ca_cert");
        a.client_cert = r.path("client_cert");
        a.client_key = r.path("client_key");
        a.force = r.flag("force");
        return Cli{commands::Install{std::move(a)}};
    }
    if (n == "uninstall") return Cli{commands::Uninstall{r.flag("purge")}};
    if (n == "service") return Cli{commands::Service{r.path("config")}};
    if (n == "msi-start-if-installed") return Cli{commands::MsiStartIfInstalled{}};
    unrecognized(n);
}

std::string bin_name(const std::string& program) {
    std::string_view p = program;
    if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (p.empty() || !utf8::valid(p)) return "mendrel-agent";
    return std::string(p);
}

}  // namespace

std::string version_text() { return fmt::format("{} ({})", agent_version(), build_commit()); }

std::optional<std::pair<std::string, std::string>> split_param_assignment(std::string_view value) {
    auto eq = value.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_unicode_space(value.substr(0, eq));
    if (name.empty()) return std::nullopt;
    return std::pair{std::string(name), std::string(value.substr(eq + 1))};
}

EnvLookup process_env() {
    // The bytes as they are: a value that is no UTF-8 is refused with the
    // command line's own message.
    return [](std::string_view name) { return platform::env_bytes(std::string(name)); };
}

ParseOutcome parse_args(const std::vector<std::string>& args, const EnvLookup& env) {
    Usage u{bin_name(args.empty() ? std::string() : args[0]), {&cli_tree::tree()}};
    Matches top;
    if (args.size() <= 1) return ParseExit{2, false, help_text(u, env)};
    if (auto exit = parse_level(u, args, 1, top, env)) return std::move(*exit);
    try {
        return from_matches(top);
    } catch (const ExtractError& e) {
        return usage_error(u, e.message);
    }
}

Cli parse_cli(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = parse_args(args, process_env());
    if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
    const auto& exit = std::get<ParseExit>(outcome);
    write_terminal(exit.to_stdout ? stdout : stderr, exit.text);
    std::fflush(nullptr);
    platform::exit_now(exit.code);
}

}  // namespace mendrel::agent
