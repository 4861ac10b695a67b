#include "usage/session_desktop.hpp"

#include <chrono>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/simulated_desktop/foreground.hpp"

namespace mendrel::usage {

namespace {

namespace pd = platform::desktop;

// The control type and class of a Chromium address bar.
constexpr std::string_view kEditRole = "edit";  // control type 50004
constexpr std::string_view kOmniboxClass = "OmniboxViewViews";

// The first window handle; a new foreground gets the next one, so that what
// the sampler keeps per window never carries over to another window.
constexpr DesktopView::Window kFirstWindow = 0x20010;
constexpr DesktopView::Window kWindowStep = 0x100;

bool find_omnibox(const std::vector<pd::SimControl>& controls, std::vector<uint32_t>& path) {
    for (uint32_t i = 0; i < controls.size(); ++i) {
        path.push_back(i);
        const auto& c = controls[i];
        if (c.role == kEditRole && c.class_name == kOmniboxClass) return true;
        if (find_omnibox(c.children, path)) return true;
        path.pop_back();
    }
    return false;
}

class SessionDesktop : public DesktopView {
public:
    explicit SessionDesktop(platform::Path path) : path_(std::move(path)) {}

    std::optional<uint32_t> last_input_tick() override {
        refresh();
        if (!fg_ || fails("last_input")) return std::nullopt;
        return static_cast<uint32_t>(tick_count() - static_cast<uint32_t>(fg_->idle_ms));
    }

    uint32_t tick_count() override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        return static_cast<uint32_t>(static_cast<uint64_t>(ms));
    }

    std::optional<Window> foreground_window() override {
        refresh();
        if (!fg_ || fails("foreground")) return std::nullopt;
        return window_;
    }

    uint32_t window_process(Window window) override {
        if (!fg_ || window != window_) return 0;
        return fg_->pid;
    }

    std::vector<std::pair<Window, uint32_t>> child_windows(Window window) override {
        std::vector<std::pair<Window, uint32_t>> out;
        if (!fg_ || window != window_ || fails("children")) return out;
        for (size_t i = 0; i < fg_->children.size(); ++i) out.emplace_back(window_ + i + 1, fg_->children[i].pid);
        return out;
    }

    std::optional<std::string> process_image(uint32_t pid) override {
        if (!fg_ || fails("image") || pid == 0) return std::nullopt;
        if (pid == fg_->pid) return pd::windows_path(fg_->program);
        for (const auto& c : fg_->children)
            if (c.pid == pid) return pd::windows_path(c.program);
        return std::nullopt;
    }

    std::optional<Element> find_address_bar(Window window) override {
        if (!fg_ || window != window_ || fails("address_bar")) return std::nullopt;
        const pd::SimControl* bar = omnibox();
        if (!bar) return std::nullopt;
        return window_;  // one address bar per window: the window's handle names it
    }

    std::optional<bool> has_keyboard_focus(Element element) override {
        if (!fg_ || element != window_ || fails("focus")) return std::nullopt;
        const pd::SimControl* bar = omnibox();
        if (!bar) return std::nullopt;
        return fg_->focus && !bar->automation_id.empty() && *fg_->focus == bar->automation_id;
    }

    std::optional<std::string> value(Element element) override {
        if (!fg_ || element != window_ || fails("value")) return std::nullopt;
        const pd::SimControl* bar = omnibox();
        if (!bar) return std::nullopt;
        return bar->value;
    }

private:
    bool fails(const char* call) const { return fg_->fails.count(call) != 0; }

    // The address bar of the foreground window, as described.
    const pd::SimControl* omnibox() const {
        auto program = view_.description.programs.find(fg_->program);
        if (program == view_.description.programs.end()) return nullptr;
        const pd::SimWindowSpec* spec = nullptr;
        for (const auto& w : program->second.windows) {
            if (fg_->window && w.title != *fg_->window) continue;
            spec = &w;
            break;
        }
        if (!spec) return nullptr;
        std::vector<uint32_t> path;
        if (!find_omnibox(spec->controls, path)) return nullptr;
        const std::vector<pd::SimControl>* level = &spec->controls;
        const pd::SimControl* found = nullptr;
        for (uint32_t i : path) {
            found = &(*level)[i];
            level = &found->children;
        }
        return found;
    }

    // Reads the description again when the file changed.
    void refresh() {
        const auto stamp_of = platform::modified_at(path_);
        const auto size_of = stamp_of.ok() ? platform::file_size_of(path_) : platform::OsResult<uint64_t>(uint64_t(0));
        const bool failed = !stamp_of.ok() || !size_of.ok();
        const platform::FileTime stamp = stamp_of.ok() ? stamp_of.value() : platform::FileTime::min();
        const uint64_t size = size_of.ok() ? size_of.value() : static_cast<uint64_t>(-1);
        if (read_ && !failed && stamp == stamp_ && size == size_) return;
        if (read_ && failed && missing_) return;
        try {
            pd::SessionView fresh = pd::load_session_view(path_);
            const bool same = fresh.foreground && fg_ && same_window(*fresh.foreground, *fg_);
            view_ = std::move(fresh);
            if (!same) window_ = next_window_, next_window_ += kWindowStep;
            read_ = true;
        } catch (const std::exception&) {
            // A description caught half-written, or a bad one: the last one
            // read stands.
            return;
        }
        fg_ = view_.foreground ? &*view_.foreground : nullptr;
        stamp_ = failed ? platform::FileTime{} : stamp;
        size_ = size;
        missing_ = failed;
    }

    static bool same_window(const pd::SimForeground& a, const pd::SimForeground& b) {
        return a.program == b.program && a.pid == b.pid && a.window == b.window;
    }

    const platform::Path path_;
    pd::SessionView view_;
    const pd::SimForeground* fg_ = nullptr;
    bool read_ = false;
    bool missing_ = false;
    platform::FileTime stamp_{};
    uintmax_t size_ = 0;
    Window window_ = 0;
    Window next_window_ = kFirstWindow;
};

}  // namespace

std::shared_ptr<DesktopView> session_desktop(platform::Path path) {
    return std::make_shared<SessionDesktop>(std::move(path));
}

}  // namespace mendrel::usage
