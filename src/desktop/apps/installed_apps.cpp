#include "desktop/apps/installed_apps.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/clock.hpp"
#include "core/locked.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "core/utf8_lossy.hpp"
#include "desktop/ui/text_match.hpp"
#include "platform/fs.hpp"
#include "platform/simulated_desktop/shell.hpp"
#include "platform/simulated/registry.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;
namespace reg = platform::registry;

namespace {

constexpr uint32_t kExpandUnits = 32768;
constexpr int kShortcutDepth = 7;

// The last scan and when it finished.
struct Scanned {
    std::optional<Clock::time_point> finished;
    std::vector<StartTarget> list;
};

Locked<Scanned>& cache() {
    static Locked<Scanned> c;
    return c;
}

std::string without_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

std::string file_stem(const std::string& path) { return utf8::lossy(platform::Path(path).stem().string()); }

// The file name after the last "\" or "/".
std::string_view path_last_component(std::string_view path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool is_exe_file(const std::string& path) {
    const platform::Path p(path);
    if (!p.is_absolute() || ascii_lower(p.extension().string()) != ".exe") return false;
    return platform::is_regular_file_at(p);
}

std::string joined_command_line(const std::string& path, const std::vector<std::string>& args) {
    std::string line = path;
    for (const auto& a : args) line += " " + a;
    return line;
}

void collect_shortcuts(const platform::Path& folder, int depth, std::vector<AppCandidate>& candidates) {
    if (depth >= kShortcutDepth) return;
    platform::visit_folder(folder, [&](const platform::FolderEntry& found) {
        const platform::Path& entry = found.path;
        if (platform::is_folder_at(entry)) {
            collect_shortcuts(entry, depth + 1, candidates);
            return platform::Visit::more;
        }
        if (ascii_lower(entry.extension().string()) != ".lnk") return platform::Visit::more;
        const std::string name = utf8::lossy(entry.stem().string());
        auto link = pd::load_shell_link(entry);
        if (!link || link->path.empty()) return platform::Visit::more;
        add_candidate(0, name, link->path, link->arguments,
                      link->working_dir.empty() ? std::nullopt : std::optional(link->working_dir), candidates);
        return platform::Visit::more;
    });
}

void collect_app_paths(reg::Hkey root, uint32_t view, std::vector<AppCandidate>& candidates) {
    reg::Hkey key = 0;
    if (reg::reg_open_key_ex(root, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", 0,
                             reg::key_read | view, &key) != reg::error_success)
        return;
    for (uint32_t index = 0;; ++index) {
        std::string subkey;
        uint32_t units = 260;
        if (reg::reg_enum_key_ex(key, index, subkey, &units) != reg::error_success) break;
        std::string data(4096, '\0');
        uint32_t size = uint32_t(data.size());
        uint32_t type = 0;
        if (reg::reg_get_value(key, subkey, "", reg::rrf_rt_reg_sz | reg::rrf_rt_reg_expand_sz, &type, data.data(),
                               &size) != reg::error_success)
            continue;
        data.resize(size >= 2 ? size - 2 : 0);  // without the terminating NUL
        const std::string value = utf16::decode_le_lossy(data);
        std::string name;
        if (auto described = file_description(expand_env_text(without_quotes(value)))) {
            name = *described;
        } else {
            std::string_view n = subkey;
            while (n.ends_with(".exe")) n.remove_suffix(4);
            while (n.ends_with(".EXE")) n.remove_suffix(4);
            name = std::string(n);
        }
        add_candidate(1, name, value, std::string(), std::nullopt, candidates);
    }
    reg::reg_close_key(key);
}

void collect_packaged(std::vector<AppCandidate>& candidates) {
    for (const auto& item : pd::apps_folder_items()) {
        const std::string& id = item.parsing_name;
        if (id.find('!') == std::string::npos || id.find('\\') != std::string::npos) continue;
        AppCandidate c;
        c.name = item.display_name;
        c.app_user_model_id = id;
        c.source_rank = 0;
        candidates.push_back(std::move(c));
    }
}

std::vector<StartTarget> scan() {
    std::vector<AppCandidate> candidates;
    for (auto folder : {pd::KnownFolder::Programs, pd::KnownFolder::CommonPrograms})
        if (auto path = pd::known_folder_path(folder)) collect_shortcuts(*path, 0, candidates);
    collect_app_paths(reg::hkey_current_user, 0, candidates);
    collect_app_paths(reg::hkey_local_machine, reg::key_wow64_64key, candidates);
    collect_app_paths(reg::hkey_local_machine, reg::key_wow64_32key, candidates);
    collect_packaged(candidates);
    return merge_candidates(std::move(candidates));
}

}  // namespace

void add_candidate(int source_rank, const std::string& name, const std::string& path_text,
                   const std::optional<std::string>& arguments, const std::optional<std::string>& working_dir,
                   std::vector<AppCandidate>& candidates) {
    const std::string path = expand_env_text(without_quotes(trim_unicode_space(path_text)));
    if (!is_exe_file(path)) return;
    const std::string lowered = unicode::to_lower(name);
    for (const char* word : {"uninstall", "uninstaller", "deinstall", "repair"})
        if (lowered.find(word) != std::string::npos) return;
    const std::string file = unicode::to_lower(utf8::lossy(platform::Path(path).filename().string()));
    if (file.starts_with("unins") || file.starts_with("setup")) return;
    std::optional<std::string> folder;
    if (working_dir) {
        std::string expanded = expand_env_text(*working_dir);
        if (platform::is_folder_at(expanded)) folder = std::move(expanded);
    }
    AppCandidate c;
    c.name = trim_unicode_space(name).empty() ? file_stem(path) : name;
    c.path = path;
    c.arguments = arguments;
    c.working_dir = std::move(folder);
    c.source_rank = source_rank;
    candidates.push_back(std::move(c));
}

std::vector<StartTarget> merge_candidates(std::vector<AppCandidate> candidates) {
    struct Keyed {
        AppCandidate c;
        std::string lowered;
    };
    std::vector<Keyed> ordered;
    for (auto& c : candidates) {
        std::string lowered = unicode::to_lower(c.name);
        ordered.push_back({std::move(c), std::move(lowered)});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Keyed& a, const Keyed& b) {
        if (a.c.source_rank != b.c.source_rank) return a.c.source_rank < b.c.source_rank;
        if (a.c.name.size() != b.c.name.size()) return a.c.name.size() < b.c.name.size();
        return a.lowered < b.lowered;
    });

    struct Entry {
        int rank = 0;
        StartTarget target;
    };
    std::map<std::string, Entry> entries;
    for (auto& [c, lowered] : ordered) {
        const std::string title = trimmed(c.name);
        if (title.empty()) continue;
        StartTarget t;
        std::string key;
        if (!c.path) {
            if (!c.app_user_model_id) continue;
            key = unicode::to_lower(*c.app_user_model_id);
            t.command_line = *c.app_user_model_id;
            t.kind = "packaged";
            t.target = PackagedTarget{*c.app_user_model_id};
        } else {
            std::vector<std::string> args;
            if (c.arguments && !trim_unicode_space(*c.arguments).empty()) {
                args = pd::command_line_to_argv("x " + *c.arguments);
                args.erase(args.begin());
            }
            args = launch_args(args, *c.path, std::nullopt, {});
            t.command_line = joined_command_line(*c.path, args);
            key = unicode::to_lower(t.command_line);
            t.aliases.push_back(slugify(file_stem(*c.path)));
            t.kind = "exe";
            t.target = ProgramTarget{*c.path, std::move(args), c.working_dir};
        }
        t.aliases.push_back(title);
        if (auto it = entries.find(key); it != entries.end()) {
            auto& aliases = it->second.target.aliases;
            aliases.insert(aliases.end(), t.aliases.begin(), t.aliases.end());
            continue;
        }
        t.name = slugify(title);
        if (t.name.empty()) continue;
        t.title = title;
        entries.emplace(std::move(key), Entry{c.source_rank, std::move(t)});
    }

    std::vector<Entry> list;
    for (auto& [key, e] : entries) list.push_back(std::move(e));
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        if (a.target.name != b.target.name) return a.target.name < b.target.name;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.target.command_line < b.target.command_line;
    });
    std::map<std::string, int> seen;
    std::vector<StartTarget> out;
    for (auto& e : list) {
        const int n = ++seen[e.target.name];
        if (n >= 2) e.target.name = e.target.name + "-" + std::to_string(n);
        auto& aliases = e.target.aliases;
        std::erase_if(aliases, [](const std::string& a) { return a.empty(); });
        std::sort(aliases.begin(), aliases.end());
        aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
        out.push_back(std::move(e.target));
    }
    std::vector<std::pair<std::string, StartTarget>> titled;
    for (auto& t : out) titled.emplace_back(unicode::to_lower(t.title), std::move(t));
    std::stable_sort(titled.begin(), titled.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.name < b.second.name;
    });
    out.clear();
    for (auto& [_, t] : titled) out.push_back(std::move(t));
    return out;
}

std::vector<StartTarget> installed_apps() {
    auto& c = cache();
    auto fresh = c.with([](const Scanned& s) -> std::optional<std::vector<StartTarget>> {
        if (s.finished && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *s.finished).count() <= 59)
            return s.list;
        return std::nullopt;
    });
    if (fresh) return std::move(*fresh);
    // The scan reads the registry and the start menus: outside the lock.
    auto list = scan();
    c.with([&](Scanned& s) {
        s.list = list;
        s.finished = Clock::now();
    });
    return list;
}

std::vector<App> app_records(const std::vector<StartTarget>& targets) {
    std::vector<App> out;
    for (const auto& t : targets) out.push_back({t.name, t.title, t.aliases, t.kind, t.command_line});
    return out;
}

std::vector<App> list_apps(const ProfileMap& profiles) {
    std::vector<App> apps = app_records(installed_apps());
    for (const auto& [profile_name, profile] : profiles) {
        const std::string n = slugify(profile_name);
        if (n.empty()) continue;
        const bool taken = std::any_of(apps.begin(), apps.end(),
                                       [&](const App& a) { return ascii_lower(a.name) == ascii_lower(n); });
        if (taken) continue;
        apps.push_back({n, profile_name, {profile_name, profile.app}, "profile", profile.app});
    }
    return apps;
}

std::vector<std::string> launch_args(const std::vector<std::string>& args, const std::string& program,
                                     const std::optional<AppProfile>& profile, const std::vector<std::string>& extra) {
    std::vector<std::string> out = args;
    if (profile) out.insert(out.end(), profile->args.begin(), profile->args.end());
    out.insert(out.end(), extra.begin(), extra.end());
    std::string_view file = path_last_component(program);
    if (file.ends_with(".exe") || file.ends_with(".EXE")) file.remove_suffix(4);
    const auto has = [&](const std::string& a) { return std::find(out.begin(), out.end(), a) != out.end(); };
    if (ascii_lower(file) == "code" && !has("--force-renderer-accessibility"))
        out.push_back("--force-renderer-accessibility");
    if (profile)
        for (const auto& a : profile->accessibility_args)
            if (!a.empty() && !has(a)) out.push_back(a);
    return out;
}

std::string expand_env_text(const std::string& text) {
    auto expanded = pd::expand_environment_strings(text, kExpandUnits);
    if (expanded.units >= 1 && expanded.units <= kExpandUnits) return expanded.text;
    return text;
}

std::optional<std::string> file_description(const std::string& path) {
    auto raw = pd::version_file_description(path);
    if (!raw) return std::nullopt;
    // The value ends at its first NUL.
    std::string value = trimmed(std::string_view(*raw).substr(0, raw->find('\0')));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace mendrel::desktop
