#include "desktop/apps/input_state.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "desktop/apps/app_job.hpp"
#include "platform/simulated/registry.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;
namespace reg = platform::registry;

namespace {

constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr uint32_t MOUSEEVENTF_XUP = 0x0100;

struct StuckKey {
    uint16_t vk;
    bool extended;
    const char* name;
};
constexpr StuckKey STUCK_KEYS[] = {
    {0xA0, false, "Shift"},   {0xA1, false, "Shift"},          {0xA2, false, "Control"},
    {0xA3, true, "Control"},  {0xA4, false, "Alt"},            {0xA5, true, "Alt"},
    {0x5B, true, "the Windows key"}, {0x5C, true, "the Windows key"},
};

struct StuckButton {
    uint32_t up_flags;
    int32_t data;
    uint16_t vk;
    const char* name;
};
constexpr StuckButton STUCK_BUTTONS[] = {
    {pd::MOUSEEVENTF_LEFTUP, 0, 0x01, "the left mouse button"},
    {pd::MOUSEEVENTF_RIGHTUP, 0, 0x02, "the right mouse button"},
    {pd::MOUSEEVENTF_MIDDLEUP, 0, 0x04, "the middle mouse button"},
    {MOUSEEVENTF_XUP, 1, 0x05, "the first side mouse button"},
    {MOUSEEVENTF_XUP, 2, 0x06, "the second side mouse button"},
};

struct LockKey {
    uint32_t bit;
    uint16_t vk;
    const char* name;
};
constexpr LockKey LOCK_KEYS[] = {{1, 0x14, "Caps Lock"}, {2, 0x90, "Num Lock"}, {4, 0x91, "Scroll Lock"}};

void push_unless_repeated(std::vector<std::string>& list, std::string text) {
    if (list.empty() || list.back() != text) list.push_back(std::move(text));
}

pd::InputRecord key(uint16_t vk, uint32_t flags) {
    pd::InputRecord r;
    r.kind = pd::InputRecord::Kind::Keyboard;
    r.vk = vk;
    r.flags = flags;
    return r;
}

// A string value of the current user's key, or none.
std::optional<std::string> user_string(std::string_view subkey, std::string_view value) {
    reg::Hkey k = 0;
    if (reg::reg_open_key_ex(reg::hkey_current_user, subkey, 0, reg::key_read, &k) != reg::error_success)
        return std::nullopt;
    char buf[64] = {};  // 32 UTF-16 units
    uint32_t size = sizeof buf;
    uint32_t type = 0;
    const int rc = reg::reg_get_value(k, "", value, reg::rrf_rt_reg_sz, &type, buf, &size);
    reg::reg_close_key(k);
    if (rc != reg::error_success) return std::nullopt;
    std::string units(buf, size);
    std::string text;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        const uint16_t u = uint16_t(uint8_t(units[i]) | uint8_t(units[i + 1]) << 8);
        if (u == 0) break;
        if (u < 0x80) text += char(u);
        else text += '?';  // only digits matter here
    }
    return text;
}

std::vector<uint16_t> preload_languages() {
    std::vector<uint16_t> out;
    reg::Hkey k = 0;
    if (reg::reg_open_key_ex(reg::hkey_current_user, "Keyboard Layout\\Preload", 0, reg::key_read, &k) !=
        reg::error_success)
        return out;
    for (uint32_t i = 0; i < 64; ++i) {
        std::string name, text;
        if (reg::reg_enum_value(k, i, name, text) != reg::error_success) break;
        if (auto lang = preload_language(text)) out.push_back(*lang);
    }
    reg::reg_close_key(k);
    return out;
}

}  // namespace

uint32_t wanted_lock_bits(std::string_view text) {
    text = trim_ascii_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = (v * 10 + uint64_t(c - '0')) & 0xFFFFFFFFFFFFull;  // only the low bits matter
    }
    return uint32_t(v & 7);
}

std::optional<uint16_t> preload_language(std::string_view text) {
    while (!text.empty() && (text.back() == '\0' || is_ascii_space(text.back()))) text.remove_suffix(1);
    text = trim_ascii_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        const int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | uint64_t(d);
    }
    return uint16_t(v & 0xFFFF);
}

void restore_input_state(pd::Desktop& desktop, Cleaned& report,
                         const std::function<std::chrono::milliseconds(std::chrono::milliseconds)>& wait) {
    using namespace std::chrono;
    // 1. Keys and buttons.
    std::vector<std::string> noted;
    for (const auto& k : STUCK_KEYS) {
        if (!desktop.key_down(k.vk)) continue;
        std::vector<pd::InputRecord> batch;
        if (k.vk == 0x5B || k.vk == 0x5C || k.vk == 0xA4 || k.vk == 0xA5) {
            // An unassigned key in between keeps the release from opening
            // the Start menu or a window menu.
            batch.push_back(key(0xE8, 0));
            batch.push_back(key(0xE8, pd::KEYEVENTF_KEYUP));
        }
        batch.push_back(key(k.vk, pd::KEYEVENTF_KEYUP | (k.extended ? KEYEVENTF_EXTENDEDKEY : 0)));
        desktop.send_input(batch);
        noted.push_back(k.name);
    }
    for (const auto& b : STUCK_BUTTONS) {
        if (!desktop.key_down(b.vk)) continue;
        pd::InputRecord r;
        r.kind = pd::InputRecord::Kind::Mouse;
        r.flags = b.up_flags;
        r.data = b.data;
        r.x = desktop.cursor().first;
        r.y = desktop.cursor().second;
        desktop.send_input({r});
        noted.push_back(b.name);
    }
    if (!noted.empty()) {
        std::this_thread::sleep_for(wait(milliseconds(50)));
        std::vector<std::string> held;
        for (const auto& k : STUCK_KEYS)
            if (desktop.key_down(k.vk)) push_unless_repeated(held, std::string(k.name) + " stays held");
        for (const auto& b : STUCK_BUTTONS)
            if (desktop.key_down(b.vk)) push_unless_repeated(held, std::string(b.name) + " stays held");
        for (auto& h : held) report.left.push_back(std::move(h));
        for (auto& n : noted) push_unless_repeated(report.released, std::move(n));
    }

    // 2. Lock keys.
    const uint32_t wanted = wanted_lock_bits(user_string("Control Panel\\Keyboard", "InitialKeyboardIndicators").value_or(""));
    for (const auto& l : LOCK_KEYS) {
        const bool want = (wanted & l.bit) != 0;
        if (desktop.key_toggled(l.vk) == want) continue;
        const uint32_t ext = l.vk == 0x90 ? KEYEVENTF_EXTENDEDKEY : 0;
        desktop.send_input({key(l.vk, ext), key(l.vk, ext | pd::KEYEVENTF_KEYUP)});
        report.toggled.push_back(std::string(l.name) + (want ? " on" : " off"));
    }

    // 3. Keyboard layout.
    if (auto d = desktop.default_input_layout(); d && *d) {
        const uint32_t D = *d;
        std::vector<uint16_t> languages = preload_languages();
        languages.push_back(uint16_t(D & 0xFFFF));
        auto own_language = [&](uint32_t layout) {
            return std::find(languages.begin(), languages.end(), uint16_t(layout & 0xFFFF)) != languages.end();
        };
        const uint32_t initial = desktop.thread_layout();
        auto loaded = desktop.keyboard_layouts();
        if (loaded.size() > 64) loaded.resize(64);
        for (uint32_t L : loaded)
            if (!own_language(L) && desktop.unload_layout(L)) report.unloaded.push_back(layout_text(L));
        const auto deadline = steady_clock::now() + wait(milliseconds(500));
        auto wait_for_default = [&] {
            while (desktop.thread_layout() != D && steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(25), deadline - steady_clock::now()));
        };
        if (!report.unloaded.empty() && desktop.thread_layout() != D) wait_for_default();
        if (desktop.thread_layout() != D) {
            activate_keyboard_layout(desktop, D);  // its outcome is only logged
            // ActivateKeyboardLayout(D, 0) changes the worker's own thread,
            // which nothing here reads again.
            if (auto front = desktop.foreground()) switch_window_layout(desktop, *front, D);
            wait_for_default();
        }
        const uint32_t final_layout = desktop.thread_layout();
        if (final_layout == D) {
            if (initial != D) report.layout = layout_text(D);
        } else if (own_language(final_layout)) {
            report.kept.push_back("the keyboard layout stays " + layout_text(final_layout) +
                                  ", one of the account's own (the next app starts with " + layout_text(D) + ")");
        } else {
            report.left.push_back("the keyboard layout stays " + layout_text(final_layout));
        }
    }

    // 4. The pointer.
    if (auto area = desktop.work_area()) desktop.set_cursor(area->x + area->width - 2, area->y + area->height - 2);
}

}  // namespace mendrel::desktop
