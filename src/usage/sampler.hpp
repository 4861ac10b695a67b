#pragma once
// The foreground sampler of the usage worker: once a second it sees whether
// the session is idle, which program is in front and, for a supported
// browser, the text of its address bar; seconds on pages of allowed domains
// are counted per domain.
//
// What it reads of the desktop goes through DesktopView, the small part of
// UI Automation and the window and process calls the sampler needs, so that
// the sampling rules run the same against the platform's desktop and a test
// double.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/glob.hpp"

namespace mendrel::usage {

class DesktopView {
public:
    using Window = uint64_t;
    using Element = uint64_t;
    virtual ~DesktopView() = default;

    // The tick of the last input (GetLastInputInfo); none when the call fails.
    virtual std::optional<uint32_t> last_input_tick() = 0;
    // Milliseconds since start, wrapping at 2^32 (GetTickCount).
    virtual uint32_t tick_count() = 0;
    virtual std::optional<Window> foreground_window() = 0;
    virtual uint32_t window_process(Window window) = 0;
    // The child windows in enumeration order, with their process ids.
    virtual std::vector<std::pair<Window, uint32_t>> child_windows(Window window) = 0;
    // The full image path of a process (Windows form); none when it cannot
    // be opened or queried.
    virtual std::optional<std::string> process_image(uint32_t pid) = 0;
    // The first descendant of the window that is an edit control (type
    // 50004) of class "OmniboxViewViews"; none on failure or when absent.
    virtual std::optional<Element> find_address_bar(Window window) = 0;
    // Whether the element has the keyboard focus; none when the call fails.
    virtual std::optional<bool> has_keyboard_focus(Element element) = 0;
    // The element's value (its value pattern); none when the call fails.
    virtual std::optional<std::string> value(Element element) = 0;
};

struct SampleIdle {
    friend bool operator==(const SampleIdle&, const SampleIdle&) = default;
};
struct SampleElsewhere {
    friend bool operator==(const SampleElsewhere&, const SampleElsewhere&) = default;
};
struct SampleEditing {
    friend bool operator==(const SampleEditing&, const SampleEditing&) = default;
};
struct SampleAddress {
    std::string text;
    friend bool operator==(const SampleAddress&, const SampleAddress&) = default;
};
using Sample = std::variant<SampleIdle, SampleElsewhere, SampleEditing, SampleAddress>;

class Sampler {
public:
    // Throws mendrel::Error when the desktop cannot be read at all.
    static Sampler create(Duration idle_after, std::shared_ptr<DesktopView> desktop);
    Sample sample();
    // The image path of a process, remembered per process id.
    std::optional<std::string> process_image(uint32_t pid);

private:
    explicit Sampler(std::shared_ptr<DesktopView> desktop) : desktop_(std::move(desktop)) {}
    std::shared_ptr<DesktopView> desktop_;
    Clock::time_point last_read_{};
    DesktopView::Window last_window_ = 0;
    std::optional<std::string> last_address_;
    std::map<DesktopView::Window, DesktopView::Element> bars_;
    std::map<uint32_t, std::string> images_;
    uint32_t idle_limit_ms_ = 0;
};

bool is_browser(std::string_view exe);
std::optional<std::string> host_from_address(std::string_view address);

struct DomainRule {
    GlobPattern pattern;
    std::string name;
};
// Throws mendrel::Error "domain {quoted}: {message}".
std::vector<DomainRule> compile_domain_rules(const std::vector<std::string>& domains);
std::optional<std::string> match_domain(const std::vector<DomainRule>& rules, std::string_view host);
void count_sample(std::map<std::string, uint64_t>& counts, const Sample& sample, const std::vector<DomainRule>& rules);

// The output line of a window: {"domains":{"name":count,...}} and a line feed.
std::string window_line(const std::map<std::string, uint64_t>& counts);

}  // namespace mendrel::usage
