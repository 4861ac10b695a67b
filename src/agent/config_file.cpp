/*
 * Reads agent.toml text into a FileConfig and writes a FileConfig back as text. Reading follows
 * the table that desc() returns, which ties each key to its field; writing is a separate,
 * hand-ordered run of calls in write_file_config. A new setting therefore has to be added in both
 * places, or it is lost when the file is rewritten. Unset values produce no line, so they are
 * still unset when the text is read again.
 */
#include "agent/config_file.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/record.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fs.hpp"
#include "documents/canonical_value.hpp"
#include "documents/toml_record.hpp"

namespace mendrel::agent {

namespace {

// --- writing ---

std::string toml_list(const std::vector<std::string>& items) {
    // The separator goes before every item but the first, so no comma trails; an empty vector
    // gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + documents::basic_string_text(items[i]);
    return out + "]";
}

}  // namespace

// The table is built on the first call and shared by all later ones. Optional fields are declared
// `optional`, while plain lists and the profile map are `defaulted`, since they have no unset
// state and a missing key leaves them empty. `Unknown::refuse` turns a misspelled key into an
// error instead of a setting that silently has no effect.
const json::RecordDesc<FileConfig>& FileConfig::desc() {
    using namespace json;
    using F = FileConfig;
    static const RecordDesc<F> d{
        "FileConfig",
        {
            field<&F::server_url, Opt<Str>>("server_url", Presence::optional),
            field<&F::enrollment_token, Opt<Str>>("enrollment_token", Presence::optional),
            field<&F::enrollment_token_file, Opt<PathStr>>("enrollment_token_file", Presence::optional),
            field<&F::state_dir, Opt<PathStr>>("state_dir", Presence::optional),
            field<&F::chromium, Opt<PathStr>>("chromium", Presence::optional),
            field<&F::chromium_args, ListOf<Str>>("chromium_args", Presence::defaulted),
            field<&F::no_sandbox, Opt<Bool>>("no_sandbox", Presence::optional),
            field<&F::proxy, Opt<Str>>("proxy", Presence::optional),
            field<&F::no_proxy, Opt<ListOf<Str>>>("no_proxy", Presence::optional),
            field<&F::concurrency, Opt<U32>>("concurrency", Presence::optional),
            field<&F::case_concurrency, Opt<U32>>("case_concurrency", Presence::optional),
            field<&F::client_cert, Opt<PathStr>>("client_cert", Presence::optional),
            field<&F::client_key, Opt<PathStr>>("client_key", Presence::optional),
            field<&F::ca_cert, Opt<PathStr>>("ca_cert", Presence::optional),
            field<&F::explore, Opt<Bool>>("explore", Presence::optional),
            field<&F::explore_sessions, Opt<U32>>("explore_sessions", Presence::optional),
            field<&F::explore_desktop, Opt<Bool>>("explore_desktop", Presence::optional),
            field<&F::desktop_user, Opt<Str>>("desktop_user", Presence::optional),
            field<&F::desktop_apps, ListOf<Str>>("desktop_apps", Presence::defaulted),
            field<&F::desktop_auto_reconnect, Opt<Bool>>("desktop_auto_reconnect", Presence::optional),
            field<&F::desktop_app_profiles, MapOf<Nested<AppProfile>>>("desktop_app_profiles", Presence::defaulted),
            field<&F::allow_admin_desktop_user, Opt<Bool>>("allow_admin_desktop_user", Presence::optional),
            field<&F::desktop_spare, ListOf<Str>>("desktop_spare", Presence::defaulted),
            field<&F::live_view, Opt<Bool>>("live_view", Presence::optional),
        },
        Unknown::refuse,
    };
    return d;
}

// Names no key itself: the reader finds them through desc(), so a new setting needs just its line
// in that table to be read.
FileConfig parse_file_config(std::string_view text) {
    return documents::toml::read_document<json::Nested<FileConfig>>(text);
}

// Checks the form of the file alone. Rules about values, such as a concurrency of at least 1, are
// left to validate_config.
FileConfig load_agent_toml(const platform::Path& path) {
    std::string text = platform::read_text_file(path);
    try {
        return parse_file_config(text);
    } catch (Error& e) {
        // Adds the path to the exception in flight, which is caught by reference, and `throw;`
        // passes that same object on. The read above stays outside the try, so this step adds the
        // path to parse failures only.
        e.context(path.string());
        throw;
    }
}

std::string write_file_config(const FileConfig& c, std::string_view heading) {
    std::string out;
    // The heading has to be a single line: text after a line break would land outside the comment
    // and be read as TOML.
    if (!heading.empty()) out += fmt::format("# {}\n", heading);
    // This helper and the ones below append to `out` at once, so the order of the calls further
    // down is the order of the keys in the file.
    auto text = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) out += fmt::format("{} = {}\n", key, documents::basic_string_text(*v));
    };
    // A path that is no UTF-8 is written with its bad bytes replaced: the
    // file stays one the reader takes.
    auto path = [&](std::string_view key, const std::optional<platform::Path>& v) {
        if (v) out += fmt::format("{} = {}\n", key, documents::basic_string_text(utf8::lossy(v->string())));
    };
    // Skips unset values but writes false. This matters for live_view, which validate_config takes
    // as true when it is unset.
    auto flag = [&](std::string_view key, const std::optional<bool>& v) {
        if (v) out += fmt::format("{} = {}\n", key, *v ? "true" : "false");
    };
    // A setting that changes what the runner may do says so above it.
    auto noted_flag = [&](std::string_view key, const std::optional<bool>& v, bool noted, std::string_view note) {
        // `noted` is the value that earns the comment: live_view is noted when false,
        // allow_admin_desktop_user when true. With the other value the line is written without a
        // note, and when unset neither appears.
        if (v && *v == noted) out += fmt::format("# {}\n", note);
        flag(key, v);
    };
    auto number = [&](std::string_view key, const std::optional<uint32_t>& v) {
        if (v) out += fmt::format("{} = {}\n", key, *v);
    };
    // Leaving out an empty list loses nothing, because these fields cannot tell empty from unset.
    auto list = [&](std::string_view key, const std::vector<std::string>& v) {
        if (!v.empty()) out += fmt::format("{} = {}\n", key, toml_list(v));
    };
    text("server_url", c.server_url);
    text("enrollment_token", c.enrollment_token);
    path("enrollment_token_file", c.enrollment_token_file);
    path("state_dir", c.state_dir);
    path("chromium", c.chromium);
    list("chromium_args", c.chromium_args);
    flag("no_sandbox", c.no_sandbox);
    text("proxy", c.proxy);
    // Does not go through `list`, which would drop an empty list. Here empty and unset differ, so
    // a set but empty one is written as "no_proxy = []" and reads back as set.
    if (c.no_proxy) out += fmt::format("no_proxy = {}\n", toml_list(*c.no_proxy));
    number("concurrency", c.concurrency);
    number("case_concurrency", c.case_concurrency);
    path("ca_cert", c.ca_cert);
    path("client_cert", c.client_cert);
    path("client_key", c.client_key);
    flag("explore", c.explore);
    number("explore_sessions", c.explore_sessions);
    noted_flag("live_view", c.live_view, false, "Nobody sees this runner's screens live (docs/tests.md §7.1).");
    text("desktop_user", c.desktop_user);
    list("desktop_apps", c.desktop_apps);
    flag("desktop_auto_reconnect", c.desktop_auto_reconnect);
    noted_flag("allow_admin_desktop_user", c.allow_admin_desktop_user, true,
               "An administrator's desktop: this runner receives no secret values.");
    noted_flag("explore_desktop", c.explore_desktop, true,
               "Explores desktop apps: an untrusted desktop, which runs no desktop tests with secrets.");
    list("desktop_spare", c.desktop_spare);
    // Tables after every top-level key.
    for (const auto& [name, p] : c.desktop_app_profiles) {
        // In TOML a key belongs to the last table header above it, so the helper calls that follow
        // fill this profile until the next header. `app` is written even when empty;
        // validate_config is what refuses a blank one.
        out += fmt::format("\n[desktop_app_profiles.{}]\napp = {}\n", documents::canonical_key_text(name), documents::basic_string_text(p.app));
        list("args", p.args);
        text("working_dir", p.working_dir);
        list("accessibility_args", p.accessibility_args);
        list("child_processes", p.child_processes);
        // Written only when on; a profile without this line has it off.
        if (p.sap_scripting) out += "sap_scripting = true\n";
    }
    return out;
}

// The whole text is built before the write begins, so an exception while formatting leaves an
// existing file as it was.
void write_agent_toml(const platform::Path& path, const FileConfig& config, std::string_view heading) {
    platform::write_file_atomic(path, write_file_config(config, heading));
}

}  // namespace mendrel::agent
