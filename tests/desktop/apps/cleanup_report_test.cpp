// The keep rules of the desktop cleanup and the words of its report.

#include <gtest/gtest.h>

#include "desktop/apps/app_job.hpp"
#include "desktop/apps/cleanup_report.hpp"
#include "desktop/apps/input_state.hpp"

namespace mendrel::desktop {
namespace {

using platform::SessionProcess;

// Feeds hand-built records to the rules and texts of the cleanup: which processes are spared or
// kept, how a Cleaned record becomes report lines, and how lock-key and keyboard-layout settings
// are read. `proc` fills in an ordinary pid, parent and start time, so a case states just the
// facts its rule turns on, and `names` makes lists long enough to be cut. The process rules take
// their surroundings from a CleanContext: the spare list, the launched names, the agent's own
// identity and the system root.
SessionProcess proc(std::string name, std::optional<std::string> path, uint32_t pid = 50, uint32_t parent = 1,
                    std::optional<int64_t> started = 1000) {
    SessionProcess p;
    p.name = std::move(name);
    p.path = std::move(path);
    p.pid = pid;
    p.parent_pid = parent;
    p.started_ms = started;
    return p;
}

std::vector<std::string> names(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("w" + std::to_string(i));
    return out;
}

TEST(CleanupReport, Wording) {
    Cleaned one;
    one.ended = {"a.exe (7)"};
    // The flag changes the wording of the process line: true speaks of what the run left, false of
    // what was left on the desktop.
    EXPECT_EQ(format_cleanup_report(one, true), std::vector<std::string>{"ended 1 process the run left: a.exe (7)"});
    EXPECT_EQ(format_cleanup_report(one, false),
              std::vector<std::string>{"ended 1 process left on the desktop: a.exe (7)"});
    one.ended.push_back("b.exe (8)");
    EXPECT_EQ(format_cleanup_report(one, false),
              std::vector<std::string>{"ended 2 processes left on the desktop: a.exe (7), b.exe (8)"});

    Cleaned all;
    all.ended = {"a.exe (7)", "b.exe (8)"};
    all.closed = {"Untitled (notepad.exe)"};
    // The history alone is enough for the joint line "emptied the clipboard and its history", even
    // with `clipboard` false.
    all.clipboard = false;
    all.history = true;
    all.released = {"Shift", "the left mouse button"};
    all.toggled = {"Caps Lock off", "Num Lock on"};
    all.layout = "00000409";
    all.unloaded = {"0000040C", "00000407"};
    // A kept text goes into the report word for word, as its last line.
    all.kept = {"the keyboard layout stays 00000407, one of the account's own (the next app starts with 00000409)"};
    all.left = {"not in the report"};
    EXPECT_EQ(format_cleanup_report(all, true),
              (std::vector<std::string>{"ended 2 processes the run left: a.exe (7), b.exe (8)",
                                        "closed 1 window: Untitled (notepad.exe)",
                                        "emptied the clipboard and its history",
                                        "released Shift, the left mouse button",
                                        "set Caps Lock off, Num Lock on",
                                        "switched the keyboard layout back to 00000409",
                                        "unloaded the keyboard layouts 0000040C, 00000407",
                                        all.kept[0]}));
    Cleaned clip;
    clip.clipboard = true;
    EXPECT_EQ(format_cleanup_report(clip, true), std::vector<std::string>{"emptied the clipboard"});
    Cleaned left_only;
    // What could not be undone is no report line, so a record with nothing else gives an empty
    // report.
    left_only.left = {"the window x (y) does not close"};
    EXPECT_TRUE(format_cleanup_report(left_only, true).empty());

    // The first 20 names are written out and the rest counted: 23 names end in "and 3 more".
    EXPECT_EQ(count_phrase(23, "window", "windows", names(23)),
              "23 windows: w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, w16, w17, w18, w19 "
              "and 3 more");
    // Exactly 20 names still fit, so nothing is cut.
    EXPECT_EQ(count_phrase(20, "window", "windows", names(20)).find("more"), std::string::npos);
}

TEST(CleanupReport, SparedByName) {
    EXPECT_EQ(normalize_process_name(" Notepad.EXE "), "notepad");
    EXPECT_EQ(normalize_process_name("notepad"), "notepad");
    // One ".exe" is taken off, not every one.
    EXPECT_EQ(normalize_process_name("a.exe.exe"), "a.exe");
    CleanContext c;
    c.spare = {"Notepad", " notepad.exe ", "NOTEPAD.EXE "};
    // Each spelling is tried in a context of its own, so a match by one cannot hide a miss by
    // another.
    for (const auto& spare : c.spare) {
        CleanContext one;
        one.spare = {spare};
        EXPECT_TRUE(spared_by_request(proc("NOTEPAD.EXE", "/apps/NOTEPAD.EXE"), one)) << spare;
    }
    EXPECT_FALSE(spared_by_request(proc("calc.exe", "/apps/calc.exe"), c));
    // The spare list still names notepad, but a program that was launched loses that protection.
    c.launched = {"notepad.exe"};
    EXPECT_FALSE(spared_by_request(proc("NOTEPAD.EXE", "/apps/NOTEPAD.EXE"), c));
}

TEST(CleanupReport, KeptProcesses) {
    CleanContext c;
    c.own_pid = 100;
    // The console host cases are measured against this start: 52000 is 2 seconds later and kept,
    // 61000 is 11 seconds later and not.
    c.own_start_ms = 50000;
    c.own_path = "/opt/mendrel/mendrel-agent";
    // The case differs from the path in the "own program elsewhere" case, which must match all the
    // same.
    c.own_program_paths = {"/OPT/link/mendrel-agent"};
    c.shell_pids = {200};
    struct Case {
        const char* what;
        SessionProcess p;
        std::string root;
        bool kept;
    };
    // A system program is kept for its name and its place together: svchost.exe in C:\Temp is not
    // kept, nor is cmd.exe inside the root. The root has to match as a whole folder, since
    // C:\WindowsApps merely begins with the same text as C:\Windows. Letter case and a trailing
    // separator on the root make no difference. A console host is kept when its parent is the
    // agent and it started close to the agent or has no known start time. A missing path protects
    // nothing by itself; the agent and the shell are recognised by pid.
    const std::vector<Case> cases = {
        {"itself", proc("x", std::nullopt, 100), "C:\\Windows", true},
        {"the shell", proc("explorer.exe", std::nullopt, 200), "C:\\Windows", true},
        {"own program", proc("mendrel-agent", "/opt/mendrel/MENDREL-AGENT"), "C:\\Windows", true},
        {"own program elsewhere", proc("mendrel-agent", "/opt/link/mendrel-agent"), "C:\\Windows", true},
        {"no path", proc("x", std::nullopt), "C:\\Windows", false},
        {"svchost", proc("svchost.exe", "C:\\Windows\\System32\\svchost.exe"), "C:\\Windows", true},
        {"svchost, root with separator", proc("svchost.exe", "c:\\windows\\System32\\SVCHOST.exe"), "C:\\WINDOWS\\",
         true},
        {"svchost outside the root", proc("svchost.exe", "C:\\Temp\\svchost.exe"), "C:\\Windows", false},
        {"WindowsApps is not under the root", proc("svchost.exe", "C:\\WindowsApps\\svchost.exe"), "C:\\Windows",
         false},
        {"other system program", proc("cmd.exe", "C:\\Windows\\System32\\cmd.exe"), "C:\\Windows", false},
        {"own console host", proc("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 51, 100, 52000), "C:\\Windows",
         true},
        {"late console host", proc("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 51, 100, 61000),
         "C:\\Windows", false},
        {"console host without a start", proc("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 51, 100, std::nullopt),
         "C:\\Windows", true},
        {"another's console host", proc("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 51, 7, 52000),
         "C:\\Windows", false},
        {"empty root", proc("ctfmon.exe", "/ctfmon.exe"), "", true},
        {"unix root", proc("sihost.exe", "/sys/root/System32/sihost.exe"), "/sys/root/", true},
    };
    for (const auto& k : cases) {
        CleanContext with = c;
        with.system_root = k.root;
        EXPECT_EQ(is_kept_process(k.p, with), k.kept) << k.what;
    }
    EXPECT_TRUE(is_spared_or_own_program(proc("mendrel-agent", "/opt/mendrel/mendrel-agent"), c));
    // This narrower check covers the spare list and the agent's own program; a system program's
    // name and path do not satisfy it.
    EXPECT_FALSE(is_spared_or_own_program(proc("svchost.exe", "C:\\Windows\\System32\\svchost.exe"), c));
}

TEST(InputSettings, LockBitsPreloadAndLayoutTexts) {
    // 2147483650 is 0x80000002, of which the low bits leave 2. In the same way 9, binary 1001,
    // leaves 1, because just the lowest three bits count. Text that is no number gives 0.
    EXPECT_EQ(wanted_lock_bits("2147483650"), 2u);
    EXPECT_EQ(wanted_lock_bits(" +7 "), 7u);
    EXPECT_EQ(wanted_lock_bits("9"), 1u);
    EXPECT_EQ(wanted_lock_bits("two"), 0u);
    EXPECT_EQ(wanted_lock_bits(""), 0u);
    EXPECT_EQ(preload_language("00000407"), 0x0407);
    // The explicit length of 12 keeps the two trailing NULs in the view. Sign, blank and NULs are
    // tolerated, and the low 16 bits of d0010409 are the language, 0409.
    EXPECT_EQ(preload_language(std::string_view("+d0010409 \0\0", 12)), 0x0409);
    EXPECT_EQ(preload_language("xyz"), std::nullopt);
    // 17 hex digits are more than 64 bits can hold, so there is no language rather than a
    // truncated one.
    EXPECT_EQ(preload_language("12345678901234567"), std::nullopt);
    // A high word that merely repeats the language is written as zeros; 0xF0020409 has a different
    // one and is written in full.
    EXPECT_EQ(layout_text(0x04090409), "00000409");
    EXPECT_EQ(layout_text(0xF0020409), "F0020409");
    EXPECT_EQ(layout_text(0), "00000000");
}

}  // namespace
}  // namespace mendrel::desktop
