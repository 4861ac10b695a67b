#include "desktop/ui/window_facts.hpp"

#include <cmath>
#include <cstdlib>

#include "core/float_text.hpp"
#include "core/utf8.hpp"
#include "platform/paths.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"
#include "platform/pid.hpp"

namespace mendrel::desktop {

std::optional<WindowFacts> describe_window(const platform::desktop::Desktop& desktop,
                                           platform::desktop::WindowHandle window) {
    const auto* w = desktop.window(window);
    if (!w) return std::nullopt;
    WindowFacts f;
    f.title = w->spec.title;
    f.class_name = w->spec.class_name;
    f.process_path = process_image_path(desktop, uint32_t(w->pid)).value_or("");
    if (auto it = desktop.description().programs.find(w->program);
        it != desktop.description().programs.end() && !it->second.app_id.empty())
        f.app_id = it->second.app_id;
    f.window = window;
    f.x = w->spec.bounds.x;
    f.y = w->spec.bounds.y;
    f.width = w->spec.bounds.width;
    f.height = w->spec.bounds.height;
    if (w->spec.minimized) {
        f.x = f.y = -32000;
        f.width = 160;
        f.height = 28;
    }
    f.process_id = uint32_t(w->pid);
    f.minimized = w->spec.minimized;
    return f;
}

std::optional<std::string> process_image_path(const platform::desktop::Desktop& desktop, uint32_t pid) {
    if (const std::string* program = desktop.program_of(platform::Pid(pid))) return *program;
    return platform::process_executable_path(pid);
}

bool input_desktop_is_default(const platform::desktop::Desktop& desktop) {
    // A locked session shows the Winlogon desktop.
    if (desktop.session_state().locked) return false;
    return desktop.input_desktop_default();
}

std::string session_user_name() {
    auto read = [](const char* name) { return platform::env(name).value_or(""); };
    const std::string user = read(platform::env_names::kUserName);
    const std::string domain = read(platform::env_names::kUserDomain);
    if (!domain.empty()) return domain + "\\" + user;
    return user;
}

namespace {

std::string point_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = float_plain_text(v);
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    if (s == "-0") s = "-0";
    return s;
}

int32_t saturate(double v) {
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(std::trunc(v));
}

}  // namespace

std::variant<ScreenPoint, std::string> window_point(const WindowFacts& window, double x, double y) {
    const bool ok = std::isfinite(x) && std::isfinite(y) && !(x < 0) && !(y < 0) && x < double(window.width) &&
                    y < double(window.height);
    if (!ok)
        return "(" + point_text(x) + ", " + point_text(y) + ") is outside the window (" +
               std::to_string(window.width) + "\u00d7" + std::to_string(window.height) + ")";
    const double sx = double(window.x) + std::trunc(x), sy = double(window.y) + std::trunc(y);
    return ScreenPoint{saturate(sx), saturate(sy)};
}

std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

Window window_record(const WindowFacts& facts) {
    return {facts.title, facts.process_id, facts.process_path, facts.bounds()};
}

}  // namespace mendrel::desktop
