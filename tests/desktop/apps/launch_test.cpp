// Starting and closing apps on a described desktop, in this process: the
// window wait, windows that ignore WM_CLOSE (on the test clock), the job
// that takes the app's descendants, and window membership.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "desktop/apps/apps.hpp"
#include "desktop/apps/elements.hpp"
#include "desktop/apps/app_job.hpp"
#include "desktop/apps/windows.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "platform/job.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

using json::Json;
using test::DesktopDir;

// Builds the description of one window in the JSON form the described desktop reads. The three
// buttons share one rectangle, since tests that use them never aim at a point. They matter as UI
// Automation content: with an empty "controls" array a launch does not accept the window, as the
// thirty-second test shows.
Json window(const std::string& title, bool ignores_close = false) {
    Json controls = Json::array();
    for (const char* name : {"One", "Two", "Three"})
        controls.push_back({{"role", "button"}, {"name", name}, {"x", 10}, {"y", 30}, {"width", 40}, {"height", 20}});
    return {{"title", title}, {"x", 50}, {"y", 50}, {"width", 300}, {"height", 200},
            {"ignores_close", ignores_close}, {"controls", controls}};
}

// A worker state on the described desktop whose waits move the test clock.
struct Desktop {
    // Members are destroyed in reverse order, so the worker state goes before the desktop its
    // client was made from, and the directory holding the description and programs goes last.
    DesktopDir dir;
    std::optional<platform::desktop::SimDesktop> sim;
    std::optional<WorkerState> state;

    // Call this after dir.program(), because the document names the program's path. The steps
    // depend on each other: the description is written before the desktop is built from it, and
    // the client comes from that desktop. If the client could not be made, std::get throws and the
    // test ends there.
    void open(const Json& doc) {
        dir.write(doc);
        sim.emplace(dir.description());
        auto client = init_ui_automation(*sim);
        state.emplace(WorkerState{.uia = std::move(std::get<UiaClient>(client))});
        // Each pause moves the test clock by its own length instead of sleeping, so a 30 s wait
        // passes at once yet can still be measured with Clock::now().
        state->apps.sleep = [](std::chrono::milliseconds d) { Clock::advance(d); };
    }
};

// The name doubles as the title, so it is the word to expect in failure messages, such as "bare
// showed no window within 30s". The arguments go only into the ProgramTarget; command_line holds
// the bare path.
StartTarget program_target(const std::string& name, const std::string& path, std::vector<std::string> args) {
    StartTarget t;
    t.name = name;
    t.title = name;
    t.kind = "exe";
    t.command_line = path;
    t.target = ProgramTarget{path, std::move(args), std::nullopt};
    return t;
}

// An ended process keeps its /proc entry as a zombie (state 'Z') until its parent reaps it, so
// having an entry is not enough to count as alive.
bool alive(pid_t pid) { return platform::read_proc_stat(pid).has_value() && platform::read_proc_stat(pid)->state != 'Z'; }

TEST(LaunchApp, AWindowIgnoringCloseIsEndedAfterThreeSeconds) {
    test::FrozenClock frozen;
    Desktop d;
    const std::string path = d.dir.program("stubborn.exe");
    d.open({{"programs", {{path, {{"windows", {window("Stubborn", true)}}}}}}});
    auto opened = launch_app(*d.state, program_target("stubborn", path, {"600"}));
    // The streamed message is evaluated only when the assertion fails, so std::get<Failure> is not
    // reached while the variant holds a Window.
    ASSERT_TRUE(std::holds_alternative<Window>(opened)) << std::get<Failure>(opened).message;
    EXPECT_EQ(std::get<Window>(opened).title, "Stubborn");
    // Copied now because close_app empties process_id, and the id is still needed afterwards to
    // ask whether the program runs.
    const uint32_t pid = *d.state->apps.process_id;
    EXPECT_TRUE(d.sim->running(pid_t(pid)));

    const auto before = Clock::now();
    close_app(*d.state);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    // The lower bound shows the window got its full three seconds to close by itself. The upper
    // one leaves 200 ms for the last pause between looks to overshoot.
    EXPECT_GE(waited.count(), 3000);
    EXPECT_LT(waited.count(), 3200);
    EXPECT_FALSE(d.sim->running(pid_t(pid)));
    EXPECT_FALSE(d.state->apps.app);
    EXPECT_FALSE(d.state->apps.process_id);
    EXPECT_TRUE(d.sim->windows().empty());
    // The app itself is not what the job "took with it".
    EXPECT_TRUE(d.state->job.ended.empty());

    // Closing with nothing open does nothing and takes no time.
    const auto again = Clock::now();
    // Exact equality is possible here because the clock is frozen: a single pause inside this call
    // would move it and fail the test.
    close_app(*d.state);
    EXPECT_EQ(Clock::now(), again);
}

// A session of this test program's own, so that no other test's cleanup
// of session 1 ends what these tests start.
std::string own_session() { return std::to_string(0x53000000u | (uint32_t(::getpid()) & 0xFFFFFF)); }

TEST(LaunchApp, ACloseWithABudgetEndsTheAppWhenTheBudgetIsSpent) {
    test::FrozenClock frozen;
    // Declared before the desktop so that the session is already set when the desktop is built,
    // and lasts until it is gone. The value is 0x53 in the top byte over the low 24 bits of the
    // process id: id 0x1234 gives 0x53001234, passed as decimal text.
    mendrel::test::EnvGuard session{{"MENDREL_SIM_SESSION", own_session()}};
    Desktop d;
    const std::string path = d.dir.program("stubborn.exe");
    d.open({{"programs", {{path, {{"windows", {window("Stubborn", true)}}}}}}});
    auto opened = launch_app(*d.state, program_target("stubborn", path, {"600"}));
    ASSERT_TRUE(std::holds_alternative<Window>(opened)) << std::get<Failure>(opened).message;
    const uint32_t pid = *d.state->apps.process_id;

    // What is left of a cleanup's budget bounds the wait for the window.
    const auto before = Clock::now();
    // The second argument is a point in time, not a length. At 500 ms it falls well before the
    // three seconds a close without a budget takes, so the bounds below can only be met if the
    // deadline ended the wait.
    close_app(*d.state, before + std::chrono::milliseconds(500));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    EXPECT_GE(waited.count(), 500);
    EXPECT_LT(waited.count(), 700);
    EXPECT_FALSE(d.sim->running(pid_t(pid)));
    EXPECT_TRUE(d.sim->windows().empty());
}

TEST(LaunchApp, AStartedWindowTakesTheDefaultLayoutOnceACleanupRan) {
    test::FrozenClock frozen;
    mendrel::test::EnvGuard session{{"MENDREL_SIM_SESSION", own_session()}};
    Desktop d;
    const std::string german = d.dir.program("german.exe");
    const std::string stubborn = d.dir.program("stubborn.exe");
    // Both windows start with a layout other than the desktop's default, so a switch is visible.
    // The second also has keeps_layout, which makes it ignore the request to change.
    Json german_window = window("German");
    german_window["layout"] = "04070407";
    Json keeping = window("Keeps");
    keeping["layout"] = "04070407";
    keeping["keeps_layout"] = true;
    d.open({{"input", {{"layouts", {"04090409", "04070407"}}, {"default_layout", "04090409"}}},
            {"programs", {{german, {{"windows", {german_window}}}}, {stubborn, {{"windows", {keeping}}}}}}});

    // Before any cleanup the app keeps what it has.
    d.state->job.layout_check = false;
    ASSERT_TRUE(std::holds_alternative<Window>(launch_app(*d.state, program_target("german", german, {"600"}))));
    EXPECT_EQ(d.sim->window_layout(*d.state->apps.launched_window), 0x04070407u);
    // Here nullopt means that the check is off and the window was left alone. Further down the
    // same answer means that the window already had the default.
    EXPECT_EQ(check_app_layout(d.state->job, *d.sim, *d.state->apps.launched_window), std::nullopt);

    d.state->job.layout_check = true;
    // The answer names the layout the window had before, not the one it was given: 0x04070407 is
    // told as "00000407", while the window itself now has 0x04090409.
    EXPECT_EQ(check_app_layout(d.state->job, *d.sim, *d.state->apps.launched_window), "00000407");
    EXPECT_EQ(d.sim->window_layout(*d.state->apps.launched_window), 0x04090409u);
    EXPECT_EQ(check_app_layout(d.state->job, *d.sim, *d.state->apps.launched_window), std::nullopt);  // already the default

    // A start switches the window itself; one that ignores the request keeps its layout.
    ASSERT_TRUE(std::holds_alternative<Window>(launch_app(*d.state, program_target("keeps", stubborn, {"600"}))));
    const auto keeps = *d.state->apps.launched_window;
    // The launch ran with layout_check on, so it already asked for the default and was ignored.
    // The direct call below asks again to see how a refusal is reported: switched is false and
    // layout holds what the window kept.
    EXPECT_EQ(d.sim->window_layout(keeps), 0x04070407u);
    const LayoutSwitch kept = switch_window_layout(*d.sim, keeps, 0x04090409);
    EXPECT_FALSE(kept.switched);
    EXPECT_EQ(kept.layout, 0x04070407u);
    // An unknown handle leaves layout empty, which tells it apart from a window that refused and
    // still reports its layout.
    EXPECT_FALSE(switch_window_layout(*d.sim, 0xDEAD, 0x04090409).layout);  // no window, no wait
    close_app(*d.state);
    d.state->job.layout_check = false;
}

TEST(KeyboardLayout, ActivationForTheSessionThroughTheTextServices) {
    DesktopDir dir;
    struct Case {
        Json input;
        bool activated;
        uint32_t session_layout;
    };
    // Only 04070407 is loaded in each case and 04090409 is asked for. Activation succeeds when
    // nothing hinders it. With a layout that sticks, or failing text services, the call must
    // answer false and the session must stay on 04070407.
    const Case cases[] = {
        {{{"layouts", {"04070407"}}}, true, 0x04090409},
        {{{"layouts", {"04070407"}}, {"layout_sticks", true}}, false, 0x04070407},
        {{{"layouts", {"04070407"}}, {"text_services_fail", true}}, false, 0x04070407},
    };
    for (const auto& c : cases) {
        // The description is rewritten and a new desktop built for each case, so a layout
        // activated in one case cannot carry over to the next.
        dir.write({{"input", c.input}});
        platform::desktop::SimDesktop sim(dir.description());
        EXPECT_EQ(activate_keyboard_layout(sim, 0x04090409), c.activated) << c.input;
        EXPECT_EQ(sim.thread_layout(), c.session_layout) << c.input;
    }
}

TEST(LaunchApp, TheJobTakesAGrandchildThatLeftTheGroup) {
    test::FrozenClock frozen;
    Desktop d;
    const std::string shell = (d.dir.dir() / "shell.exe").string();
    std::filesystem::copy_file("/bin/sh", shell);
    const std::string fifo = (d.dir.dir() / "pid.fifo").string();
    // The pipe is the signal between the processes: opening it for reading blocks until the
    // grandchild opens it for writing, which it does only after setsid(). No polling is needed,
    // and the group check below cannot run too early.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    d.open({{"programs", {{shell, {{"windows", {window("Shell")}}}}}}});
    // The grandchild leaves the app's process group, then names itself.
    const std::string grandchild_code =
        "use POSIX qw(setsid); setsid(); open(my $f, '>', $ARGV[0]) or die; print $f $$; close $f; sleep 600;";
    // After -c and the script, "sh" becomes $0, the Perl code $1 and the pipe's path $2. The shell
    // puts perl in the background and then execs sleep, so the app keeps its process id and goes
    // on running as the grandchild's parent.
    auto opened = launch_app(*d.state, program_target("shell", shell,
                                                      {"-c", "perl -e \"$1\" \"$2\" & exec /bin/sleep 600", "sh",
                                                       grandchild_code, fifo}));
    ASSERT_TRUE(std::holds_alternative<Window>(opened)) << std::get<Failure>(opened).message;
    // The grandchild names itself once it runs in a group of its own.
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[32] = {};
    // Reading one byte less than the zeroed buffer holds keeps a terminating zero, so std::stol
    // gets a proper string.
    ASSERT_GT(::read(fd, buf, sizeof buf - 1), 0);
    ::close(fd);
    const pid_t grandchild = pid_t(std::stol(buf));
    ASSERT_TRUE(alive(grandchild));
    // A group id equal to its own process id shows that a signal to the app's group would miss it.
    // Its end after close_app is therefore the work of the job, not of a group kill.
    EXPECT_EQ(platform::read_proc_stat(grandchild)->pgid, grandchild);  // its own group
    // Read while the process lives, since the link can no longer be followed once it has ended.
    // The link gives the real file behind perl, whose name may differ from the command typed in
    // the script.
    const std::string name =
        std::filesystem::read_symlink("/proc/" + std::to_string(grandchild) + "/exe").filename().string();

    close_app(*d.state);
    EXPECT_FALSE(alive(grandchild));
    // The list must hold exactly this one entry, as name and process id. The app itself is not in
    // it, and launched_names below keeps "shell.exe" although the shell has replaced itself with
    // sleep.
    EXPECT_EQ(d.state->job.ended, (std::vector<std::string>{name + " (" + std::to_string(grandchild) + ")"}));
    EXPECT_EQ(d.state->job.launched_names, (std::vector<std::string>{"shell.exe"}));
}

TEST(LaunchApp, NoUsableWindowWithinThirtySecondsFailsAndCloses) {
    test::FrozenClock frozen;
    Desktop d;
    const std::string path = d.dir.program("bare.exe");
    Json bare = window("Bare");
    bare["controls"] = Json::array();  // no UI Automation content
    // The counterpart of the bare window: it has controls but no title. Each window lacks one
    // thing, so accepting either of them would make the launch succeed.
    Json untitled = window("");
    d.open({{"programs", {{path, {{"windows", {bare, untitled}}}}}}});
    const auto before = Clock::now();
    auto opened = launch_app(*d.state, program_target("bare", path, {"600"}));
    ASSERT_TRUE(std::holds_alternative<Failure>(opened));
    EXPECT_EQ(std::get<Failure>(opened).message, "bare showed no window within 30s");
    EXPECT_GE(Clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(d.state->apps.app);
    EXPECT_TRUE(d.sim->windows().empty());

    // A program that cannot be started fails with the system's error text and the path, not with
    // the message about a missing window.
    auto failed = launch_app(*d.state, program_target("gone", (d.dir.dir() / "gone.exe").string(), {}));
    ASSERT_TRUE(std::holds_alternative<Failure>(failed));
    EXPECT_EQ(std::get<Failure>(failed).message,
              "starting " + (d.dir.dir() / "gone.exe").string() + ": No such file or directory (os error 2)");
}

// A program that ends before it shows a window is told so at once, with
// its exit status, not waited on for the window wait's 30 s. The worker's
// pause between looks waits for the program's end (not reaped: the
// desktop looks at it), so the look after it sees it ended.
TEST(LaunchApp, AProgramThatExitsAtOnceIsToldAsExitedWithItsStatus) {
    test::FrozenClock frozen;
    Desktop d;
    d.open({{"programs", Json::object()}});
    // A static local can be used inside the lambda without a capture. It is set again on the next
    // line, once open() has created the state it points to.
    static WorkerState* looked_at;
    looked_at = &*d.state;
    // This pause replaces the one from open() and does not move the clock. The 30 s limit can then
    // never be reached, so the launch can end only by noticing that the program has exited.
    d.state->apps.sleep = [](std::chrono::milliseconds) {
        if (const auto pid = looked_at->apps.process_id) {
            // WNOWAIT in the call below leaves the ended process waitable, so its exit status 3
            // can still be read for the message.
            siginfo_t info{};
            ::waitid(P_PID, id_t(*pid), &info, WEXITED | WNOWAIT);
        }
    };
    const auto before = Clock::now();
    auto opened = launch_app(*d.state, program_target("quits", "/bin/sh", {"-c", "exit 3"}));
    ASSERT_TRUE(std::holds_alternative<Failure>(opened));
    EXPECT_EQ(std::get<Failure>(opened).message, "quits exited before showing a window (status 3)");
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(d.state->apps.app);
}

TEST(AppSnapshot, FlattensNamesItemsAndCutsValues) {
    test::FrozenClock frozen;
    Desktop d;
    const std::string path = d.dir.program("notes.exe");
    Json w = window("Notes");
    // Each control tries one rule. A group without name or id gives way to its children, a text
    // repeating its button's name is dropped, a nameless button takes its child's text without the
    // spaces, and an empty text disappears. The group with an id stays.
    w["controls"] = Json::parse(R"([
        {"role": "group", "x": 0, "y": 30, "width": 100, "height": 40, "children": [
            {"role": "button", "name": "OK", "x": 5, "y": 35, "width": 40, "height": 20, "children": [
                {"role": "text", "name": "OK", "x": 6, "y": 36, "width": 30, "height": 12}]}]},
        {"role": "button", "name": "", "x": 50, "y": 35, "width": 40, "height": 20, "children": [
            {"role": "text", "name": " Save ", "x": 51, "y": 36, "width": 30, "height": 12}]},
        {"role": "text", "name": "", "x": 0, "y": 80, "width": 10, "height": 10},
        {"role": "checkbox", "name": "Urgent", "toggle": "off", "x": 0, "y": 100, "width": 80, "height": 20},
        {"role": "combobox", "name": "Size", "expanded": false, "enabled": false, "x": 0, "y": 120, "width": 80, "height": 20},
        {"role": "group", "id": "kept", "x": 0, "y": 140, "width": 80, "height": 20},
        {"role": "edit", "name": "Secret", "value": "hunter2", "password": true, "x": 0, "y": 160, "width": 80, "height": 20}])");
    // Added in code because its value is 600 characters long. The expected tree has 500, so the
    // cut is tested past its limit.
    w["controls"].push_back({{"role", "edit"}, {"name", "Long"}, {"value", std::string(600, 'x')},
                             {"x", 0}, {"y", 180}, {"width", 80}, {"height", 20}});
    d.open({{"programs", {{path, {{"windows", {w}}}}}}});
    ASSERT_TRUE(std::holds_alternative<Window>(launch_app(*d.state, program_target("notes", path, {"600"}))));
    auto tree = snapshot_windows(d.state->uia, list_app_windows(*d.state, std::nullopt), "notes");
    ASSERT_TRUE(std::holds_alternative<Node>(tree));
    Json got = to_value(std::get<Node>(tree));
    ASSERT_EQ(got["children"].size(), 1u) << got.dump();
    // The focus flag is taken out before the comparison, which is otherwise exact: one extra or
    // missing key anywhere in the tree fails it.
    got["children"][0].erase("focused");
    // States appear only where they say something: "disabled" is there for the combobox alone.
    // "checked" is text while "expanded" is a boolean. The password field keeps its name, but its
    // value must not show up.
    const Json want = Json::parse(R"({"role": "application", "name": "notes", "children": [
        {"role": "window", "name": "Notes", "children": [
            {"role": "button", "name": "OK"},
            {"role": "button", "name": "Save"},
            {"role": "checkbox", "name": "Urgent", "checked": "false"},
            {"role": "combobox", "name": "Size", "disabled": true, "expanded": false},
            {"role": "group", "automationId": "kept"},
            {"role": "edit", "name": "Secret"},
            {"role": "edit", "name": "Long", "value": ")" + std::string(500, 'x') + R"("}]}]})");
    EXPECT_EQ(got, want) << got.dump();
    close_app(*d.state);
}

TEST(AppWindows, MembershipByChildProcessPathAndPackage) {
    StartTarget t = program_target("app", "C:\\Apps\\App.exe", {});
    // The entries vary in form: spaces around a name, a full path in capitals, a bare name and an
    // empty text. The path counts by its file name only, so the agent is recognised in another
    // folder and in other letter case.
    t.child_processes = {" helper ", "D:\\TOOLS\\AGENT.EXE", "plain", ""};
    auto facts = [](std::string path, uint32_t pid = 7, std::string cls = "Frame") {
        WindowFacts w;
        w.process_path = std::move(path);
        w.process_id = pid;
        w.class_name = std::move(cls);
        return w;
    };
    struct Case {
        WindowFacts window;
        // The process id the launch started, if known. A window of that process belongs to the app
        // whatever its path: other.exe with id 9 is accepted when 9 was started and refused when
        // it was 8.
        std::optional<uint32_t> started;
        bool belongs;
    };
    // Input method windows are left out by class name even when the app's own process has them. In
    // the last case the path ends in a backslash and so has no file name, which must not match the
    // empty child process entry.
    const Case cases[] = {
        {facts("c:\\apps\\app.exe"), std::nullopt, true},
        {facts("c:\\apps\\app.exe", 7, "MSCTFIME UI"), std::nullopt, false},
        {facts("c:\\apps\\app.exe", 7, "IME"), std::nullopt, false},
        {facts("C:\\x\\helper.exe"), std::nullopt, true},
        {facts("C:\\x\\Agent.exe"), std::nullopt, true},
        {facts("C:\\x\\plain.Exe"), std::nullopt, false},
        {facts("C:\\x\\other.exe", 9), 9, true},
        {facts("C:\\x\\other.exe", 9), 8, false},
        {facts("C:\\x\\"), std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_belongs_to_app(t, c.started, c.window), c.belongs) << c.window.process_path;

    StartTarget packaged;
    packaged.target = PackagedTarget{"Contoso.Notes_8wekyb3d8bbwe!App"};
    // The package folder carries a version and architecture between the name and the publisher
    // part, while the app id joins those two directly. Both parts must be found in the folder
    // name, in any letter case.
    EXPECT_TRUE(window_belongs_to_app(
        packaged, 7, facts("C:\\Program Files\\WindowsApps\\CONTOSO.NOTES_1.2.3.0_x64__8WEKYB3D8BBWE\\notes.exe")));
    // The window's process id is 7 by default, the same as the started one, and it is still
    // refused. For a packaged app the started id alone is not enough.
    EXPECT_FALSE(window_belongs_to_app(packaged, 7, facts("C:\\Program Files\\Contoso\\notes.exe")));
    WindowFacts by_id = facts("C:\\elsewhere\\host.exe");
    // With an app id on the window its path no longer matters, and the id too is compared without
    // regard to letter case.
    by_id.app_id = "contoso.notes_8wekyb3d8bbwe!app";
    EXPECT_TRUE(window_belongs_to_app(packaged, std::nullopt, by_id));
    EXPECT_TRUE(process_belongs_to_app(
        packaged, "c:\\program files\\windowsapps\\contoso.notes_1_x64__8wekyb3d8bbwe\\notes.exe"));
}

// Turns success into the word "done", so one string comparison covers both outcomes and a failing
// test prints the actual message.
std::string failure_of(const Answer<std::monostate>& a) {
    return std::holds_alternative<Failure>(a) ? std::get<Failure>(a).message : "done";
}

TEST(AppWindows, BringingForwardAndTheWindowInputGoesTo) {
    test::FrozenClock frozen;
    mendrel::test::EnvGuard session{{"MENDREL_SIM_SESSION", own_session()}};
    Desktop d;
    const std::string path = d.dir.program("main.exe");
    const std::string other = d.dir.program("holder.exe");
    Json holder = window("Holder");
    holder["keeps_foreground"] = true;
    // Kept in a variable because the test later adds the locked desktop to the same document and
    // writes it again.
    Json doc{{"programs", {{path, {{"windows", {window("Main")}}}}, {other, {{"windows", {holder}}}}}}};
    d.open(doc);

    // Nothing open yet.
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, 0x10010)), "the window is no longer open");
    EXPECT_EQ(std::get<Failure>(foreground_app_window(*d.state)).message, "no app is open");

    ASSERT_TRUE(std::holds_alternative<Window>(launch_app(*d.state, program_target("main", path, {"600"}))));
    const WindowHandle main_window = *d.state->apps.launched_window;
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, main_window)), "done");
    EXPECT_EQ(d.state->apps.last_window, main_window);

    // A window of another program is not the app's.
    const pid_t held = d.sim->start_program(other, {"600"}, std::nullopt);
    // The program was started on the desktop directly, not through launch_app, so it runs without
    // being the app's. The refresh makes its window appear in the list, where it is found by title
    // because the start returned only a process id.
    d.sim->refresh();
    std::optional<WindowHandle> holder_window;
    for (const auto* w : d.sim->windows())
        if (w->spec.title == "Holder") holder_window = w->handle;
    ASSERT_TRUE(holder_window);
    // A window that exists but belongs to another program gets the same answer as a closed one.
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, *holder_window)), "the window is no longer open");

    // The other program keeps the input for the whole second.
    d.sim->raise(*holder_window);
    const auto before = Clock::now();
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, main_window)),
              "the app did not come to the foreground; Holder (" + other + ") has the input");
    // The failure may come only after a full second of trying, and its message names the title and
    // program path of the window that kept the input.
    EXPECT_GE(Clock::now() - before, std::chrono::seconds(1));
    // The holder is ended so that the next failure can come only from the locked desktop.
    d.sim->end_program(held);
    d.sim->refresh();

    // A locked desktop takes no input.
    doc["input_desktop"] = "Winlogon";
    d.dir.write(doc);
    d.sim->refresh();
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, main_window)),
              "the desktop is locked or shows the secure desktop; input is not possible");

    // The app's last window closed.
    d.sim->close_window(main_window);
    d.sim->refresh();
    // The description still says the desktop is locked, yet the answer is about the window:
    // whether it is still the app's comes before whether input is possible.
    EXPECT_EQ(failure_of(bring_to_foreground(*d.state, main_window)), "the window is no longer open");
    // The app is still the open one although its window is gone, so the message names it instead
    // of saying that no app is open.
    EXPECT_EQ(std::get<Failure>(foreground_app_window(*d.state)).message, "main has no open window");
    close_app(*d.state);
}

TEST(LaunchedJob, LayoutTexts) {
    // Equal halves, 0409 and 0409, are told as the low half padded to eight digits. In the next
    // value the halves F002 and 0409 differ, and the whole number is written out.
    EXPECT_EQ(layout_text(0x04090409), "00000409");
    EXPECT_EQ(layout_text(0xF0020409), "F0020409");
}

}  // namespace
}  // namespace mendrel::desktop
