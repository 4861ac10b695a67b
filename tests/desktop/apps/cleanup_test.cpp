// The desktop cleanup on described desktops, run in this process against
// real child processes in a session of this test's own: processes the run
// left, titled windows, the clipboard and its history, held keys, lock
// keys, keyboard layouts and the pointer, and what it leaves.

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "desktop/apps/cleanup.hpp"
#include "desktop/apps/app_job.hpp"
#include "desktop/ui/element_table.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "platform/process.hpp"
#include "platform/simulated/processes.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::desktop {
namespace {

namespace fs = std::filesystem;
using json::Json;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A described desktop in a fresh folder that is also the system root, in a
// session no other test program uses (with the next one, which a test
// takes as another session: programs started one after the other get
// adjacent ids).
struct CleanDesktop {
    mendrel::test::TempFolder folder{"mendrel-cleanup-"};
    const fs::path dir = folder.path;
    uint32_t session = 0x50000000u | (uint32_t(::getpid()) << 2);
    mendrel::test::EnvGuard env;
    std::optional<platform::desktop::SimDesktop> desktop;
    std::optional<WorkerState> state;
    std::vector<platform::SpawnedProcess> children;

    explicit CleanDesktop(Json doc, Json user_registry = Json::object()) {
        env.set("MENDREL_SIM_DESKTOP", (dir / "desktop.json").string());
        env.set("MENDREL_SIM_SESSION", std::to_string(session));
        env.set("MENDREL_SYSTEM_ROOT", dir.string());
        env.set("SystemRoot", (dir / "win").string());
        fs::create_directories(dir / "registry");
        std::ofstream(dir / "registry" / "hkcu.json") << user_registry.dump();
        std::ofstream(dir / "desktop.json") << doc.dump();
        desktop.emplace(dir / "desktop.json");
        auto client = init_ui_automation(*desktop);
        state.emplace(WorkerState{.uia = std::move(std::get<UiaClient>(client))});
    }
    ~CleanDesktop() {
        children.clear();
        state.reset();
        desktop.reset();
    }
    std::string program(const std::string& name) const {
        const auto path = dir / name;
        if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
        return path.string();
    }
    // A process of the session that the worker did not start.
    uint32_t start(const std::string& name) {
        platform::SpawnOptions o;
        o.program = program(name);
        o.args = {"1000"};
        o.environment = std::vector<std::string>{"MENDREL_SIM_SESSION=" + std::to_string(session)};
        children.push_back(platform::spawn_with_pipes(o));
        return uint32_t(children.back().process.pid());
    }
    bool running(uint32_t pid) const {
        for (const auto& c : children)
            if (uint32_t(c.process.pid()) == pid) return platform::process_running(c.process);
        return false;
    }
    Cleaned clean(std::optional<int64_t> since, std::vector<std::string> spare = {}) {
        auto r = clean_worker_desktop(*state, since, spare);
        return std::get<Cleaned>(r);
    }
    void event(const Json& e) const { std::ofstream(dir / "desktop.json.events", std::ios::app) << e.dump() << "\n"; }
};

std::string label(const std::string& name, uint32_t pid) { return name + " (" + std::to_string(pid) + ")"; }

Json input_desktop(const std::string& form) {
    return Json::parse(R"({"input": {"clipboard": true, "history": true, "held": [160, 161, 165, 1], "locks": 1,
                                     "layouts": ["04090409", "04070407", "040C040C"], "layout": "040C040C",
                                     "default_layout": "04090409",
                                     "work_area": {"x": 0, "y": 0, "width": 1920, "height": 1040}},
                          "programs": {")" +
                       form + R"(": {"windows": [{"title": "Order form", "class": "FormFrame"}]}}})");
}

Json keyboard_settings() {
    return Json::parse(R"({"subkeys": [
        {"name": "Control Panel", "subkeys": [{"name": "Keyboard", "values": [
            {"name": "InitialKeyboardIndicators", "data": "2147483650"}]}]},
        {"name": "Keyboard Layout", "subkeys": [{"name": "Preload", "values": [
            {"name": "1", "data": "00000409"}, {"name": "2", "data": "00000407"}]}]}]})");
}

TEST(DesktopCleanup, EndsWhatTheRunLeftAndPutsTheInputBack) {
    const mendrel::test::TempFolder form_folder{"mendrel-cleanup-form-"};
    const fs::path form = form_folder.path / "form.exe";
    fs::copy_file("/bin/sleep", form);
    CleanDesktop d(input_desktop(form.string()), keyboard_settings());
    const uint32_t before = d.start("old.exe");
    // Start times have the clock tick's granularity: `since` is the first
    // millisecond after the tick `old.exe` started in, and the run's
    // processes start once the wall clock is there.
    const int64_t since = *platform::process_start_ms(pid_t(before)) + 1;
    const timespec at{time_t(since / 1000), long(since % 1000) * 1000000};
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const uint32_t stray = d.start("stray.exe");
    const uint32_t spared = d.start("notepad.exe");
    const uint32_t app = uint32_t(d.desktop->start_program(form.string(), {"600"}, std::nullopt));
    d.state->job.launched_names.push_back("form.exe");
    d.state->job.ended.push_back("helper.exe (4242)");

    Cleaned r = d.clean(since, {" Notepad "});
    std::vector<std::string> ended{"helper.exe (4242)"};
    for (auto [name, pid] : std::vector<std::pair<std::string, uint32_t>>{{"stray.exe", stray}, {"form.exe", app}})
        ended.push_back(label(name, pid));
    if (app < stray) std::swap(ended[1], ended[2]);  // the sweep goes in pid order
    EXPECT_EQ(r.ended, ended);
    EXPECT_TRUE(r.closed.empty());  // the app's window went with its process
    EXPECT_TRUE(d.desktop->windows().empty());
    EXPECT_TRUE(r.clipboard);
    EXPECT_TRUE(r.history);
    EXPECT_EQ(r.released, (std::vector<std::string>{"Shift", "Alt", "the left mouse button"}));
    EXPECT_EQ(r.toggled, (std::vector<std::string>{"Caps Lock off", "Num Lock on"}));
    EXPECT_EQ(r.unloaded, std::vector<std::string>{"0000040C"});
    EXPECT_EQ(r.layout, "00000409");
    EXPECT_TRUE(r.left.empty()) << r.left[0];
    EXPECT_TRUE(r.kept.empty());
    EXPECT_EQ(d.desktop->cursor(), std::make_pair(1918, 1038));
    EXPECT_FALSE(d.running(stray));
    EXPECT_TRUE(d.running(before));
    EXPECT_TRUE(d.running(spared));
    EXPECT_EQ(d.desktop->count_clipboard_formats(), 0);
    EXPECT_FALSE(d.desktop->key_down(0xA0));
    EXPECT_EQ(d.desktop->thread_layout(), 0x04090409u);

    // Everything is as the account wants it now.
    Cleaned again = d.clean(since, {"notepad"});
    EXPECT_EQ(again, (Cleaned{.history = true, .ms = again.ms}));
}

TEST(DesktopCleanup, ClosesTitledWindowsThenWhatIsNewSinceTheBaseline) {
    CleanDesktop d(Json::object());
    const std::string form = d.program("form.exe");
    const std::string shell = d.program("explorer.exe");
    const std::string spared = d.program("notepad.exe");
    std::ofstream(d.dir / "desktop.json") << Json::parse(R"({"programs": {")" + form + R"(": {"windows": [
            {"title": "Order form"}, {"title": " "}, {"title": "Shown later", "shown": false}]},
        ")" + shell + R"(": {"windows": [{"title": "Taskbar", "class": "Shell_TrayWnd"},
                                          {"title": "Documents", "class": "CabinetWClass"}]},
        ")" + spared + R"(": {"windows": [{"title": "Notes"}]}}})")
                                                 .dump();
    d.desktop->refresh();
    const auto app = uint32_t(d.desktop->start_program(form, {"600"}, std::nullopt));
    const auto explorer = uint32_t(d.desktop->start_program(shell, {"600"}, std::nullopt));
    d.desktop->start_program(spared, {"600"}, std::nullopt);

    // No baseline and no start time: no process ends, titled windows close.
    Cleaned r = d.clean(std::nullopt, {"notepad"});
    EXPECT_TRUE(r.ended.empty());
    EXPECT_EQ(r.closed, (std::vector<std::string>{"Documents (explorer.exe)", "Order form (form.exe)"}));
    std::vector<std::string> titles;
    for (const auto* w : d.desktop->windows()) titles.push_back(w->spec.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Notes", "Taskbar", " "}));
    EXPECT_TRUE(r.left.empty());

    // The untitled window was there at the last complete cleanup: it stays;
    // a window that shows since then goes, titled or not.
    d.event({{"window", {{"program", form}, {"title", "Shown later"}}}});
    d.desktop->refresh();
    Cleaned next = d.clean(std::nullopt);
    EXPECT_EQ(next.closed, std::vector<std::string>{"Shown later (form.exe)"});
    EXPECT_TRUE(d.desktop->running(pid_t(app)));
    EXPECT_TRUE(d.desktop->running(pid_t(explorer)));
}

TEST(DesktopCleanup, WhatItCannotUndoIsLeftAndKeepsTheBaseline) {
    // Only a foreign layout is loaded, it cannot be unloaded (the last
    // one) and the session does not take the default.
    CleanDesktop d(Json::parse(R"({"input": {"clipboard": true, "clipboard_held": true, "held": [160, 161],
                                             "layouts": ["04070407"], "default_layout": "04090409",
                                             "layout_sticks": true},
                                   "faults": {"input_blocked": true}})"));
    Cleaned r;
    {
        CleanBudget budget(*d.state, std::chrono::milliseconds(0));  // no time for any wait
        r = d.clean(now_ms() - 60000);
        // Every wait of the cleanup is cut to what is left of its budget:
        // none is left for the clipboard's or the keys' waits.
        EXPECT_EQ(bounded_wait(d.state->cleanup, std::chrono::seconds(2)), std::chrono::milliseconds(0));
    }
    EXPECT_EQ(r.left, (std::vector<std::string>{
                          "the clipboard stays as the run left it: another program holds it (Device or resource busy "
                          "(os error 16))",
                          "Shift stays held", "the keyboard layout stays 00000407"}));
    EXPECT_EQ(r.released, std::vector<std::string>{"Shift"});
    EXPECT_FALSE(r.clipboard);

    // The baseline was not renewed: a process started since is not taken
    // for one that was there, and without a start time nothing ends.
    const uint32_t later = d.start("later.exe");
    Cleaned again = d.clean(std::nullopt);
    EXPECT_TRUE(again.ended.empty());
    EXPECT_TRUE(d.running(later));
}

TEST(DesktopCleanup, ALayoutOfTheAccountsOwnLanguageIsKept) {
    CleanDesktop d(Json::parse(R"({"input": {"layouts": ["04070407"], "default_layout": "04090409",
                                             "layout_sticks": true}})"),
                   keyboard_settings());
    Cleaned r = d.clean(std::nullopt);
    EXPECT_TRUE(r.left.empty());
    EXPECT_EQ(r.kept, std::vector<std::string>{"the keyboard layout stays 00000407, one of the account's own (the "
                                               "next app starts with 00000409)"});
    EXPECT_EQ(r.toggled, std::vector<std::string>{"Num Lock on"});
    // A kept text does not stop the baseline: a process started now is new.
    const uint32_t later = d.start("later.exe");
    Cleaned again = d.clean(std::nullopt);
    EXPECT_EQ(again.ended, std::vector<std::string>{label("later.exe", later)});
}

TEST(DesktopCleanup, TheSecureDesktopLeavesTheInputAlone) {
    CleanDesktop d(Json::parse(R"({"input_desktop": "Winlogon",
                                   "input": {"held": [160], "default_layout": "04090409"}})"));
    Cleaned r = d.clean(std::nullopt);
    EXPECT_EQ(r.left, std::vector<std::string>{
                          "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)"});
    EXPECT_TRUE(r.released.empty());
    EXPECT_TRUE(d.desktop->key_down(0xA0));
    EXPECT_EQ(d.desktop->input_records(), 0u);
}

TEST(DesktopCleanup, ProcessesOfOtherSessionsAreNeverTouched) {
    CleanDesktop d(Json::object());
    platform::SpawnOptions o;
    o.program = d.program("elsewhere.exe");
    o.args = {"1000"};
    o.environment = std::vector<std::string>{"MENDREL_SIM_SESSION=" + std::to_string(d.session + 1)};
    auto other = platform::spawn_with_pipes(o);
    o.environment = std::vector<std::string>{"PATH=/bin"};
    auto none = platform::spawn_with_pipes(o);
    Cleaned r = d.clean(now_ms() - 60000);
    EXPECT_TRUE(r.ended.empty());
    EXPECT_TRUE(platform::process_running(other.process));
    EXPECT_TRUE(platform::process_running(none.process));
}

}  // namespace
}  // namespace mendrel::desktop
