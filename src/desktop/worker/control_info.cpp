#include "desktop/worker/control_info.hpp"

#include "core/text.hpp"

namespace mendrel::desktop {

namespace {

// The number of UTF-8 characters, and the byte offset after the first n.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

size_t offset_after_chars(std::string_view s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) return i;
            ++seen;
        }
    }
    return s.size();
}

std::optional<std::string> non_blank(std::string_view s) {
    const auto t = trim_unicode_space(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::optional<std::string> value_preview(std::string_view text, bool password) {
    if (password) return std::nullopt;
    const auto t = trim_unicode_space(text);
    if (t.empty()) return std::nullopt;
    if (char_count(t) <= 120) return std::string(t);
    return std::string(t.substr(0, offset_after_chars(t, 120))) + "\u2026";
}

Query selector_for_control(const ControlInfo& info, bool with_container) {
    Query q;
    q.role = non_blank(info.role);
    q.name = non_blank(info.name);
    q.automation_id = non_blank(info.automation_id);
    if (!q.name && !q.automation_id) q.class_name = non_blank(info.class_name);
    if (with_container && info.container) {
        auto label = non_blank(info.container->label);
        auto id = non_blank(info.container->id);
        if (label || id) {
            q.within = std::make_unique<Query>();
            q.within->role = non_blank(info.container->role);
            q.within->name = std::move(label);
            q.within->automation_id = std::move(id);
        }
    }
    return q;
}

std::atomic<uint8_t>& recorder_stop_flag() {
    static std::atomic<uint8_t> flag{0};
    return flag;
}

int recorder_ctrl_handler(uint32_t) {
    recorder_stop_flag().exchange(1);
    return 1;  // TRUE: handled, the process goes on
}

FieldDescription pending_field(ControlInfo&& info, bool password) {
    FieldDescription f;
    f.role = std::move(info.role);
    f.name = std::move(info.name);
    f.automation_id = std::move(info.automation_id);
    f.class_name = std::move(info.class_name);
    f.window = std::move(info.window);
    f.container = std::move(info.container);
    f.password = password;
    // What a fill step does not keep goes with `info`.
    info = ControlInfo{};
    return f;
}

bool is_secret_field(const FieldDescription& field) {
    if (field.password || field.class_name == "GuiPasswordField") return true;
    if (field.role != "edit") return false;
    const std::string words = ascii_lower(field.name + " " + field.automation_id);
    for (std::string_view hint : {"password", "passwort", "passcode", "passwd", "pwd", "bcode", "secret"})
        if (words.find(hint) != std::string::npos) return true;
    return false;
}

void flush_pending_fill(std::optional<PendingField>& pending, std::vector<RecordedStep>& steps, std::ostream& err) {
    if (!pending) return;
    PendingField p = std::move(*pending);
    pending.reset();
    if (!p.changed) return;
    if (is_secret_field(p.field)) {
        // The typed text is never written anywhere: the test reads the
        // secret instead.
        err << "[record] fill password field " << p.field.name << " -> app.secret(\"password\")\n";
        err.flush();
        steps.push_back({std::move(p.field), std::string()});
        return;
    }
    err << "[record] fill " << p.field.name << " = " << p.latest_text << "\n";
    err.flush();
    steps.push_back({std::move(p.field), std::move(p.latest_text)});
}

void HighlightOverlay::release() {
    if (released_) return;
    released_ = true;
    for (Handle bar : bars)
        if (bar != 0 && destroy_window) destroy_window(bar);
    if (brush != 0 && delete_object) delete_object(brush);
}

}  // namespace mendrel::desktop
