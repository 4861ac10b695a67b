#include "desktop/apps/cleanup_report.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace mendrel::desktop {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool under_system_root(std::string_view path, std::string_view root) {
    while (!root.empty() && is_separator(root.back())) root.remove_suffix(1);
    if (root.empty()) return path.size() >= 2 && is_separator(path[0]);
    return path.size() > root.size() + 1 && ascii_iequal(path.substr(0, root.size()), root) &&
           is_separator(path[root.size()]);
}

std::string_view program_name(std::string_view path) {
    size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string joined(const std::vector<std::string>& items, size_t limit = SIZE_MAX) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

const std::vector<std::string_view> KEPT_SYSTEM_PROGRAMS = {
    "sihost.exe",           "svchost.exe",          "taskhostw.exe",           "ctfmon.exe",
    "RuntimeBroker.exe",    "ShellHost.exe",        "SearchHost.exe",          "StartMenuExperienceHost.exe",
    "ShellExperienceHost.exe", "TextInputHost.exe", "LockApp.exe",             "backgroundTaskHost.exe",
    "SecurityHealthSystray.exe", "smartscreen.exe", "UserOOBEBroker.exe",      "MusNotification.exe",
    "MusNotifyIcon.exe",
};

std::string normalize_process_name(std::string_view name) {
    std::string n = ascii_lower(trim_ascii_space(name));
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
    return n;
}

bool spared_by_request(const platform::SessionProcess& p, const CleanContext& c) {
    const std::string n = normalize_process_name(p.name);
    bool named = false;
    for (const auto& s : c.spare)
        if (normalize_process_name(s) == n) named = true;
    if (!named) return false;
    for (const auto& l : c.launched)
        if (normalize_process_name(l) == n) return false;
    return true;
}

bool is_spared_or_own_program(const platform::SessionProcess& p, const CleanContext& c) {
    if (spared_by_request(p, c)) return true;
    if (!p.path) return false;
    if (ascii_iequal(*p.path, c.own_path)) return true;
    for (const auto& other : c.own_program_paths)
        if (ascii_iequal(*p.path, other)) return true;
    return false;
}

bool is_kept_process(const platform::SessionProcess& p, const CleanContext& c) {
    if (p.pid == c.own_pid) return true;
    if (c.shell_pids.count(p.pid)) return true;
    if (is_spared_or_own_program(p, c)) return true;
    if (!p.path) return false;
    if (!under_system_root(*p.path, c.system_root)) return false;
    const std::string_view program = program_name(*p.path);
    if (ascii_iequal(program, "conhost.exe") && p.parent_pid == c.own_pid &&
        (!p.started_ms || *p.started_ms <= c.own_start_ms + 10000))
        return true;
    for (auto kept : KEPT_SYSTEM_PROGRAMS)
        if (ascii_iequal(program, kept)) return true;
    return false;
}

std::string count_phrase(size_t count, std::string_view singular, std::string_view plural,
                         const std::vector<std::string>& names) {
    std::string text = fmt::format("{} {}: {}", count, count == 1 ? singular : plural, joined(names, 20));
    if (names.size() > 20) text += fmt::format(" and {} more", names.size() - 20);
    return text;
}

std::vector<std::string> format_cleanup_report(const Cleaned& r, bool after_run) {
    std::vector<std::string> out;
    if (!r.ended.empty())
        out.push_back("ended " + count_phrase(r.ended.size(),
                                              after_run ? "process the run left" : "process left on the desktop",
                                              after_run ? "processes the run left" : "processes left on the desktop",
                                              r.ended));
    if (!r.closed.empty()) out.push_back("closed " + count_phrase(r.closed.size(), "window", "windows", r.closed));
    if (r.history) out.push_back("emptied the clipboard and its history");
    else if (r.clipboard) out.push_back("emptied the clipboard");
    if (!r.released.empty()) out.push_back("released " + joined(r.released));
    if (!r.toggled.empty()) out.push_back("set " + joined(r.toggled));
    if (r.layout) out.push_back("switched the keyboard layout back to " + *r.layout);
    if (!r.unloaded.empty()) out.push_back("unloaded the keyboard layouts " + joined(r.unloaded));
    for (const auto& k : r.kept) out.push_back(k);
    return out;
}

}  // namespace mendrel::desktop
