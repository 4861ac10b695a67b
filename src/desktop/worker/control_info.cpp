#include "desktop/worker/control_info.hpp"

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "desktop/ui/text_match.hpp"
#include "documents/canonical_value.hpp"

namespace mendrel::desktop {

namespace {

std::optional<std::string> non_blank(std::string_view s) {
    const auto t = trim_unicode_space(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string without_exe(const std::string& s) { return s.ends_with(".exe") ? s.substr(0, s.size() - 4) : s; }

std::string padded(std::string_view label) {
    std::string out(label);
    out.resize(14, ' ');
    return out;
}

}  // namespace

bool container_eq(const ControlContainer& a, const ControlContainer& b) {
    return a.role == b.role && a.name == b.name && a.automation_id == b.automation_id;
}

bool same_control(const ControlInfo& a, const ControlInfo& b) {
    const bool containers = (!a.container && !b.container) ||
                            (a.container && b.container && container_eq(*a.container, *b.container));
    return a.role == b.role && a.name == b.name && a.automation_id == b.automation_id &&
           a.class_name == b.class_name && a.window == b.window && containers && a.enabled == b.enabled &&
           a.value == b.value && a.patterns == b.patterns && a.source == b.source;
}

std::optional<std::string> shorten_value(const std::optional<std::string>& text, bool password) {
    if (password || !text) return std::nullopt;
    const auto t = trim_unicode_space(*text);
    if (t.empty()) return std::nullopt;
    if (utf8::count_chars(t) <= 120) return std::string(t);
    size_t at = 0;
    for (int n = 0; n < 120; ++n) utf8::decode(t, at);
    return std::string(t.substr(0, at)) + "\u2026";
}

Query query_for_control(const ControlInfo& info, bool with_within) {
    Query q;
    q.role = non_blank(info.role);
    q.name = non_blank(info.name);
    q.automation_id = non_blank(info.automation_id);
    if (!q.name && !q.automation_id) q.class_name = non_blank(info.class_name);
    if (with_within && info.container) {
        auto name = non_blank(info.container->name);
        auto id = non_blank(info.container->automation_id);
        if (name || id) {
            q.within = std::make_unique<Query>();
            q.within->role = non_blank(info.container->role);
            q.within->name = std::move(name);
            q.within->automation_id = std::move(id);
        }
    }
    return q;
}

std::string render_query(const Query& q) {
    std::vector<std::string> parts;
    auto text = [&](const char* label, const std::optional<std::string>& v) {
        if (v) parts.push_back(std::string(label) + ": " + json_quote(*v));
    };
    text("role", q.role);
    text("name", q.name);
    text("text", q.text);
    text("automationId", q.automation_id);
    text("className", q.class_name);
    text("ocr", q.ocr);
    text("window", q.window);
    if (q.within) parts.push_back("within: " + render_query(*q.within));
    if (q.exact) parts.push_back("exact: true");
    if (parts.empty()) return "{}";
    std::string out = "{ ";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + " }";
}

std::string uniqueness_hint(size_t n, bool has_automation_id, bool has_within) {
    if (n == 0) return "matches: 0 \u2014 control may not be in the UIA control view";
    if (n == 1) return "matches: 1";
    const char* advice = !has_automation_id && !has_within ? "narrow with within/automationId"
                         : has_automation_id && !has_within ? "narrow with within"
                         : !has_automation_id              ? "narrow with automationId/window"
                                                           : "narrow with window or exact: true";
    return "matches: " + std::to_string(n) + " \u2014 " + advice;
}

SpyReport build_spy_report(const ControlInfo& info, size_t p, bool has_within_count, size_t w) {
    const bool use_within = has_within_count && ((p >= 2 && w != 0 && w < p) || (p == 0 && w != 0));
    SpyReport r;
    r.query = query_for_control(info, use_within);
    r.selector_text = render_query(r.query);
    r.matches = use_within ? w : p;
    r.hint = uniqueness_hint(r.matches, r.query.automation_id.has_value(), r.query.within != nullptr);
    return r;
}

std::string format_spy_panel(const ControlInfo& info, const SpyReport& report) {
    std::vector<std::string> lines;
    auto line = [&](std::string_view label, const std::string& v) { lines.push_back(padded(label) + v); };
    if (info.source && !trimmed(*info.source).empty()) line("source:", trimmed(*info.source));
    if (const auto w = trimmed(info.window); !w.empty()) line("window:", w);
    line("role:", info.role.empty() ? "unknown" : info.role);
    if (const auto n = trimmed(info.name); !n.empty()) line("name:", n);
    if (const auto a = trimmed(info.automation_id); !a.empty()) line("automationId:", a);
    if (const auto c = trimmed(info.class_name); !c.empty()) line("className:", c);
    if (info.enabled) line("enabled:", *info.enabled ? "true" : "false");
    if (info.value && !trimmed(*info.value).empty()) line("value:", trimmed(*info.value));
    if (!info.patterns.empty()) {
        std::string joined;
        for (size_t i = 0; i < info.patterns.size(); ++i) joined += (i ? ", " : "") + info.patterns[i];
        line("patterns:", joined);
    }
    line("selector:", report.selector_text);
    line("uniqueness:", report.hint);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

bool window_matches_target(const std::optional<std::string>& filter, std::string_view title,
                           std::string_view process_path) {
    if (!filter || trim_unicode_space(*filter).empty()) return true;
    const std::string wanted = unicode::to_lower(trim_unicode_space(*filter));
    const std::string wanted_stem = without_exe(wanted);
    if (unicode::to_lower(title).find(wanted) != std::string::npos) return true;
    const size_t slash = process_path.find_last_of("\\/");
    const std::string file =
        unicode::to_lower(slash == std::string_view::npos ? process_path : process_path.substr(slash + 1));
    if (file == wanted || without_exe(file) == wanted_stem) return true;
    return file.find(wanted) != std::string::npos;
}

std::string json_quote(std::string_view text) { return documents::basic_string_text(text); }

std::atomic<bool>& tool_stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

int spy_ctrl_handler(uint32_t) {
    tool_stop_flag().store(true);
    return 1;  // TRUE: handled, the process goes on
}

int recorder_ctrl_handler(uint32_t) {
    tool_stop_flag().store(true);
    return 1;
}

RecordedTarget target_from_control(ControlInfo&& info, bool password) {
    RecordedTarget t;
    t.role = std::move(info.role);
    t.name = std::move(info.name);
    t.automation_id = std::move(info.automation_id);
    t.class_name = std::move(info.class_name);
    t.window = std::move(info.window);
    t.container = std::move(info.container);
    t.password = password;
    info = ControlInfo{};
    return t;
}

bool is_secret_field(const RecordedTarget& target) {
    if (target.password) return true;
    if (ascii_lower(target.class_name) == "guipasswordfield") return true;
    if (canonical_role(target.role) != "edit") return false;
    const std::string words = ascii_lower(target.name + " " + target.automation_id);
    for (std::string_view hint : {"password", "passwort", "passcode", "passwd", "pwd", "bcode", "secret", "pin", "otp",
                                  "token", "kennwort"})
        if (words.find(hint) != std::string::npos) return true;
    return false;
}

void HighlightOverlay::release() {
    if (released_) return;
    released_ = true;
    for (Handle bar : bars)
        if (bar != 0 && destroy_window) destroy_window(bar);
    if (brush != 0 && delete_object) delete_object(brush);
}

}  // namespace mendrel::desktop
