#include "agent/config_file.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "agent/toml_read.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace mendrel::agent {

namespace {

using toml_read::Value;

[[noreturn]] void invalid_type(const Value& v, std::string_view expected) {
    throw toml_read::error_at(v, fmt::format("invalid type: {}, expected {}", toml_read::describe(v), expected));
}

// Value rules: each reads one TOML value as a field's type.
struct Text {
    static std::string read(const Value& v) {
        if (!v.is_string()) invalid_type(v, "a string");
        return v.as_string().str;
    }
};
struct PathRule {
    static std::filesystem::path read(const Value& v) {
        if (!v.is_string()) invalid_type(v, "path string");
        return std::filesystem::path(v.as_string().str);
    }
};
struct BoolRule {
    static bool read(const Value& v) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.as_boolean();
    }
};
struct U32Rule {
    static uint32_t read(const Value& v) {
        if (!v.is_integer()) invalid_type(v, "u32");
        auto i = v.as_integer();
        if (i < 0 || i > 0xFFFFFFFFll)
            throw toml_read::error_at(v, fmt::format("invalid value: integer `{}`, expected u32", i));
        return static_cast<uint32_t>(i);
    }
};
struct TextList {
    static std::vector<std::string> read(const Value& v) {
        if (!v.is_array()) invalid_type(v, "a sequence");
        std::vector<std::string> out;
        for (const auto& e : v.as_array()) out.push_back(Text::read(e));
        return out;
    }
};
template <class R>
struct Opt {
    static auto read(const Value& v) { return std::optional(R::read(v)); }
};

template <class T, class M>
T detail_class_of(M T::*);

template <class T>
struct TomlField {
    std::string_view key;
    std::function<void(const Value&, T&)> read;
};

template <auto Member, class R>
auto field(std::string_view key) {
    using T = decltype(detail_class_of(Member));
    return TomlField<T>{key, [](const Value& v, T& rec) { rec.*Member = R::read(v); }};
}

// Reads a table strictly: unknown keys refused with the list of known ones,
// keys in document order, the first failure ends the read.
template <class T>
T read_table(const Value& v, const std::vector<TomlField<T>>& fields, std::string_view missing_required = {}) {
    T rec{};
    bool saw_required = missing_required.empty();
    for (const auto& [key, value] : v.as_table()) {
        const TomlField<T>* f = nullptr;
        for (const auto& x : fields)
            if (x.key == key) f = &x;
        if (f == nullptr) {
            std::string list = "one of ";
            for (size_t i = 0; i < fields.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", fields[i].key);
            throw toml_read::error_at_key(value, key, fmt::format("unknown field `{}`, expected {}", key, list));
        }
        f->read(value, rec);
        if (key == missing_required) saw_required = true;
    }
    if (!saw_required) throw toml_read::error_at(v, fmt::format("missing field `{}`", missing_required));
    return rec;
}

const std::vector<TomlField<AppProfile>>& profile_fields() {
    static const std::vector<TomlField<AppProfile>> fields = {
        field<&AppProfile::app, Text>("app"),
        field<&AppProfile::args, TextList>("args"),
        field<&AppProfile::working_dir, Opt<Text>>("working_dir"),
        field<&AppProfile::accessibility_args, TextList>("accessibility_args"),
        field<&AppProfile::child_processes, TextList>("child_processes"),
        field<&AppProfile::sap_scripting, BoolRule>("sap_scripting"),
    };
    return fields;
}

struct Profiles {
    static std::map<std::string, AppProfile> read(const Value& v) {
        if (!v.is_table()) invalid_type(v, "a map");
        std::map<std::string, AppProfile> out;
        for (const auto& [name, profile] : v.as_table()) {
            if (!profile.is_table()) invalid_type(profile, "struct AppProfile");
            out.emplace(name, read_table(profile, profile_fields(), "app"));
        }
        return out;
    }
};

const std::vector<TomlField<FileConfig>>& file_fields() {
    static const std::vector<TomlField<FileConfig>> fields = {
        field<&FileConfig::server_url, Opt<Text>>("server_url"),
        field<&FileConfig::enrollment_token, Opt<Text>>("enrollment_token"),
        field<&FileConfig::enrollment_token_file, Opt<PathRule>>("enrollment_token_file"),
        field<&FileConfig::state_dir, Opt<PathRule>>("state_dir"),
        field<&FileConfig::chromium, Opt<PathRule>>("chromium"),
        field<&FileConfig::chromium_args, TextList>("chromium_args"),
        field<&FileConfig::no_sandbox, Opt<BoolRule>>("no_sandbox"),
        field<&FileConfig::proxy, Opt<Text>>("proxy"),
        field<&FileConfig::no_proxy, Opt<TextList>>("no_proxy"),
        field<&FileConfig::concurrency, Opt<U32Rule>>("concurrency"),
        field<&FileConfig::case_concurrency, Opt<U32Rule>>("case_concurrency"),
        field<&FileConfig::client_cert, Opt<PathRule>>("client_cert"),
        field<&FileConfig::client_key, Opt<PathRule>>("client_key"),
        field<&FileConfig::ca_cert, Opt<PathRule>>("ca_cert"),
        field<&FileConfig::explore, Opt<BoolRule>>("explore"),
        field<&FileConfig::explore_sessions, Opt<U32Rule>>("explore_sessions"),
        field<&FileConfig::explore_desktop, Opt<BoolRule>>("explore_desktop"),
        field<&FileConfig::desktop_user, Opt<Text>>("desktop_user"),
        field<&FileConfig::desktop_apps, TextList>("desktop_apps"),
        field<&FileConfig::desktop_auto_reconnect, Opt<BoolRule>>("desktop_auto_reconnect"),
        field<&FileConfig::desktop_app_profiles, Profiles>("desktop_app_profiles"),
        field<&FileConfig::allow_admin_desktop_user, Opt<BoolRule>>("allow_admin_desktop_user"),
        field<&FileConfig::desktop_spare, TextList>("desktop_spare"),
        field<&FileConfig::live_view, Opt<BoolRule>>("live_view"),
    };
    return fields;
}

// --- writing ---

bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string toml_key(std::string_view key) { return bare_key(key) ? std::string(key) : toml_string(key); }

std::string toml_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_string(items[i]);
    return out + "]";
}

}  // namespace

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

FileConfig parse_file_config(std::string_view text) {
    Value doc = toml_read::parse(text);
    return read_table(doc, file_fields());
}

FileConfig load_agent_toml(const std::filesystem::path& path) {
    std::string text = platform::read_text_file(path);
    try {
        return parse_file_config(text);
    } catch (Error& e) {
        e.context(path.string());
        throw;
    }
}

std::string write_file_config(const FileConfig& c) {
    std::string out;
    auto text = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) out += fmt::format("{} = {}\n", key, toml_string(*v));
    };
    auto path = [&](std::string_view key, const std::optional<std::filesystem::path>& v) {
        if (v) out += fmt::format("{} = {}\n", key, toml_string(v->string()));
    };
    auto flag = [&](std::string_view key, const std::optional<bool>& v) {
        if (v) out += fmt::format("{} = {}\n", key, *v ? "true" : "false");
    };
    auto number = [&](std::string_view key, const std::optional<uint32_t>& v) {
        if (v) out += fmt::format("{} = {}\n", key, *v);
    };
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
    if (c.no_proxy) out += fmt::format("no_proxy = {}\n", toml_list(*c.no_proxy));
    number("concurrency", c.concurrency);
    number("case_concurrency", c.case_concurrency);
    path("client_cert", c.client_cert);
    path("client_key", c.client_key);
    path("ca_cert", c.ca_cert);
    flag("explore", c.explore);
    number("explore_sessions", c.explore_sessions);
    flag("explore_desktop", c.explore_desktop);
    text("desktop_user", c.desktop_user);
    list("desktop_apps", c.desktop_apps);
    flag("desktop_auto_reconnect", c.desktop_auto_reconnect);
    flag("allow_admin_desktop_user", c.allow_admin_desktop_user);
    list("desktop_spare", c.desktop_spare);
    flag("live_view", c.live_view);
    // Tables after every top-level key.
    for (const auto& [name, p] : c.desktop_app_profiles) {
        out += fmt::format("\n[desktop_app_profiles.{}]\napp = {}\n", toml_key(name), toml_string(p.app));
        list("args", p.args);
        text("working_dir", p.working_dir);
        list("accessibility_args", p.accessibility_args);
        list("child_processes", p.child_processes);
        if (p.sap_scripting) out += "sap_scripting = true\n";
    }
    return out;
}

}  // namespace mendrel::agent
