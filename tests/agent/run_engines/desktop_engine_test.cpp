// The desktop engine on the simulated desktop: the session judge's verdicts
// as the status report sends them, on described sessions and on what real
// desktop workers started by the engine report of their own desktop, the
// worker kept between runs, and the allow-list check of a run's app.

#include "agent/run_engines/desktop_engine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/api/reports.hpp"
#include "agent/support/kept_worker.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/run_exe.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

using json::Json;

// The session of this program's workers, one no other test program uses
// (tests run in parallel programs): cleanups and described states in it
// touch nothing of theirs. The expected texts spell it 61.
const uint32_t kSession = 0x57000000u | uint32_t(::getpid() & 0xffffff);

// Expected texts can be written out in full because this process's own session number is swapped
// for 61. With process id 4242, kSession is 0x57000000 | 4242 = 1459622034, so
// "session":1459622034 becomes "session":61. A session with any other number keeps it, so a wrong
// session shows up as a failed comparison.
std::string status_json(const Engines& engines) {
    std::string out;
    write_json(out, desktop_engine_snapshot(engines));
    const std::string own = "\"session\":" + std::to_string(kSession);
    // The search resumes at the replaced spot. That cannot loop for ever, since kSession is a
    // ten-digit number beginning with 14 and the text put in reads 61.
    for (size_t at = out.find(own); at != std::string::npos; at = out.find(own, at))
        out.replace(at, own.size(), "\"session\":61");
    return out;
}

// Members of extra are written over the three base ones, so a case can add locked, admin or
// admin_error, or change a base value. The user is the same "tester" that user_engines asks for;
// with another name the judge would have no session to match.
Json session(uint32_t id, const std::string& state, Json extra = Json::object()) {
    Json s{{"id", id}, {"user", "tester"}, {"state", state}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// The tests share one described desktop: describe() writes it, the engines under test read it, and
// status_json turns the verdict into text. Member order matters here. Construction runs from desk
// downwards and destruction the other way round, so the engines in made_ go before the runtime,
// the environment variable and the directory they depend on.
class DesktopEngineTest : public ::testing::Test {
protected:
    // Runs before any member is destroyed, so rt can still carry the shutdown of a worker. It also
    // covers a test that a failed ASSERT left early. Engines that did not come from made() are not
    // in the list, so a test that starts a worker has to get its engines there.
    ~DesktopEngineTest() override {
        for (auto& e : made_)
            test::end_kept_worker(rt, *e);
    }

    // The document is built anew on every call, so extras of an earlier call do not carry over. A
    // test drops a fault or an input_desktop entry just by describing the sessions again without
    // it.
    void describe(Json sessions, Json extra = Json::object()) {
        Json doc{{"sessions", std::move(sessions)}};
        for (auto& [k, v] : extra.items()) doc[k] = v;
        desk.write(doc);
    }

    // The default {"*"} is why the expected texts carry "apps":["*"]. The allow_admin value is
    // part of the engine's settings, so a case that needs another value needs another engine.
    std::shared_ptr<Engines> user_engines(bool allow_admin = false, std::vector<std::string> apps = {"*"}) {
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"tester", allow_admin};
        s.desktop_apps = std::move(apps);
        return made(std::move(s));
    }

    // The extra reference kept in made_ holds the engines alive until the fixture's destructor has
    // ended their worker, even when the test's own pointer is long gone.
    std::shared_ptr<Engines> made(EnginesSettings s) {
        auto e = Engines::create(std::move(s));
        made_.push_back(e);
        return e;
    }

    // Must stay the first member: env takes the path of its description file and locked_marker
    // takes its directory while they are being initialised.
    test::DesktopDir desk;
    test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desk.description().string()}};
    const std::filesystem::path locked_marker = desk.dir() / "desktop-locked.json";
    test::Runtime rt;

private:
    // Declared after rt so that the engines are released while the runtime still exists.
    std::vector<std::shared_ptr<Engines>> made_;
};

// The whole JSON text is compared, so absent fields count as well. A logged-off user has no
// "session", and no case has a "screen", because no worker is started and nothing has measured
// one.
TEST_F(DesktopEngineTest, TheJudgeWordsEachDescribedSession) {
    struct Case {
        const char* what;
        Json sessions;
        bool allow_admin;
        std::string status;
    };
    // Shared start of the unavailable verdicts. The allowed administrator is the one case that
    // spells out its own, as it is available and carries "admin":true.
    const std::string head = R"j({"enabled":true,"available":false,"user":"tester",)j";
    // The cases also fix which finding wins. A session that is both locked and an administrator's
    // is worded as the administrator refusal, not as locked. A failed administrator check stays a
    // failure even with allow_admin true: the permission covers a known administrator, not an
    // unknown answer. The state "down" is reported as "other".
    const std::vector<Case> cases = {
        {"logged off", Json::array(), false,
         head + R"j("state":"logged-off","apps":["*"],)j"
                R"j("message":"tester is not logged on; desktop tests need its session (autologon)"})j"},
        {"disconnected", Json::array({session(kSession, "disconnected")}), false,
         head + R"j("session":61,"state":"disconnected","apps":["*"],"message":"the session is disconnected )j"
                R"j((an RDP client left); nothing renders until it is connected to the console"})j"},
        {"other", Json::array({session(kSession, "down")}), false,
         head + R"j("session":61,"state":"other","apps":["*"],"message":"the session is other"})j"},
        {"administrator refused, also when locked",
         Json::array({session(kSession, "active", {{"locked", true}, {"admin", true}})}), false,
         head + R"j("session":61,"state":"failed","apps":["*"],"message":"desktop_user tester is an )j"
                R"j(administrator; desktop tests need an account without administrator rights )j"
                R"j((allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret )j"
                R"j(values)"})j"},
        {"administrator allowed", Json::array({session(kSession, "active", {{"admin", true}})}), true,
         R"j({"enabled":true,"available":true,"user":"tester","session":61,"state":"active","apps":["*"],)j"
         R"j("admin":true,"message":null})j"},
        {"token failure", Json::array({session(kSession, "active", {{"admin_error", "Access is denied. (os error 5)"}})}),
         true,
         head + R"j("session":61,"state":"failed","apps":["*"],)j"
                R"j("message":"checking whether tester is an administrator: Access is denied. (os error 5)"})j"},
        {"locked", Json::array({session(kSession, "active", {{"locked", true}})}), false,
         head + R"j("session":61,"state":"locked","apps":["*"],)j"
                R"j("message":"the session is locked; input does not reach apps"})j"},
    };
    // Engines remember things between judgements, such as the last session and the locked flag.
    // New ones for every case keep the verdict a matter of that case's description alone; with
    // shared engines the logged-off case could report an older session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        describe(c.sessions);
        auto engines = user_engines(c.allow_admin);
        check_desktop_session(*engines);
        EXPECT_EQ(status_json(*engines), c.status);
    }
}

// With default settings the judge has no user to look for, and the record stays as it was
// constructed: no user, session or state, just the hint about agent.toml. These engines bypass
// made(), which is fine as no worker is started.
TEST_F(DesktopEngineTest, NothingIsJudgedWithoutADesktop) {
    auto engines = Engines::create({});
    check_desktop_session(*engines);
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":false,"available":false,"apps":[],"message":"desktop_user is not set in agent.toml"})j");
}

// One engine lives through four descriptions in a row, because the later verdicts depend on the
// earlier ones. The order active, locked, disconnected, logged off is the subject of the test and
// cannot be shuffled.
TEST_F(DesktopEngineTest, AWorkerInTheUsersSessionThenLockedThenDisconnected) {
    describe(Json::array({session(kSession, "active", {{"locked", false}})}));
    auto engines = user_engines();
    // The start publishes its own result: the status below already has the session, the active
    // state and the screen from the worker without a separate call of check_desktop_session.
    auto started = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(started.ok()) << started.error();
    const auto& hello = started.value()->hello();
    EXPECT_EQ(hello.session, kSession);
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":true,"user":"tester","session":61,"state":"active","apps":["*"],)j"
              R"j("screen":{"width":1920,"height":1080,"scale":100},"message":null})j");

    // The worker keeps running, and its screen size stays in the status although the desktop is no
    // longer available.
    describe(Json::array({session(kSession, "active", {{"locked", true}})}));
    check_desktop_session(*engines);
    EXPECT_TRUE(engines->cleanup().locked());
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"locked","apps":["*"],)j"
              R"j("screen":{"width":1920,"height":1080,"scale":100},)j"
              R"j("message":"the session is locked; input does not reach apps"})j");

    // This description says nothing about a lock. The message still mentions one because the flag
    // set by the previous judgement survives the disconnection. Without that earlier lock the same
    // description gives the "nothing renders until it is connected to the console" text of the
    // first test.
    describe(Json::array({session(kSession, "disconnected")}));
    check_desktop_session(*engines);
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"disconnected",)j"
              R"j("apps":["*"],"screen":{"width":1920,"height":1080,"scale":100},)j"
              R"j("message":"the session was locked when it was disconnected; the service does not connect it )j"
              R"j(to the console, a person logs on to it"})j");
    EXPECT_TRUE(engines->cleanup().locked());

    // Logged off: the flag goes, the last session stays reported.
    describe(Json::array());
    // An empty session list means that the user is gone, and a lock cannot outlive the session it
    // belonged to. "session":61 is now a remembered value, unlike in the logged-off case of the
    // first test, where no session had been seen before.
    check_desktop_session(*engines);
    EXPECT_FALSE(engines->cleanup().locked());
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"logged-off",)j"
              R"j("apps":["*"],"screen":{"width":1920,"height":1080,"scale":100},)j"
              R"j("message":"tester is not logged on; desktop tests need its session (autologon)"})j");
}

// Follows a start error through its life: a failed start stores it and leaves no kept worker, and
// the next successful start clears it. The cleanup outcome is then checked on the same engines as
// a second, separate reason for the failed state.
TEST_F(DesktopEngineTest, AStartThatLosesItsWorkerIsAStartErrorUntilAStartSucceeds) {
    // The worker leaves on its second request (the first after hello).
    describe(Json::array({session(kSession, "active")}), Json{{"faults", {{"exit_at", 2}}}});
    auto engines = user_engines();
    auto failed = rt.run(ensure_desktop_worker(*engines));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "desktop worker: the worker has stopped");
    // Nothing may stay in the slot after a failed start, otherwise the next ensure_desktop_worker
    // could hand out a dead worker.
    EXPECT_FALSE(rt.run(engines->kept_worker()));
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"failed","apps":["*"],)j"
              R"j("message":"desktop worker: the worker has stopped"})j");

    // Leaves out the faults entry, so the worker started next answers beyond its second request.
    describe(Json::array({session(kSession, "active")}));
    auto started = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_FALSE(engines->start_error());
    EXPECT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::active);

    // An unclean desktop refuses runs until a cleanup finds it clean.
    set_cleanup_outcome(*engines, "Untitled - Notepad (4242) stayed open");
    // Setting the outcome is enough to change the published status; no new judgement is asked for.
    // The session itself is still active, so "failed" comes from the outcome alone.
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"failed","apps":["*"],)j"
              R"j("screen":{"width":1920,"height":1080,"scale":100},)j"
              R"j("message":"the desktop cleanup left it unclean: Untitled - Notepad (4242) stayed open"})j");
    // An empty outcome stands for a clean desktop and makes the engine available again with the
    // same worker.
    set_cleanup_outcome(*engines, std::nullopt);
    EXPECT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::active);
}

// Pointers are compared, not contents: two workers of one session could greet with equal data, so
// the address is what tells a kept worker from a replaced one.
TEST_F(DesktopEngineTest, TheWorkerIsKeptWhileItLivesAndReplacedAfter) {
    describe(Json::array({session(kSession, "active")}));
    auto engines = user_engines();
    auto first = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(first.ok()) << first.error();
    auto again = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());

    // Ends the worker behind the engine's back. The next ensure_desktop_worker has to notice the
    // closed link itself and start another instead of returning the kept one.
    desktop::end_worker(*first.value());
    auto next = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_NE(next.value(), first.value());
    EXPECT_TRUE(desktop::worker_link_open(*next.value()));
    // The run that held the first worker keeps its handle.
    EXPECT_FALSE(desktop::worker_link_open(*first.value()));
}

// A refusal is a verdict about the account, not a failed start. So the caller gets the refusal's
// wording, the worker slot stays empty and no start error is stored that would outlast the
// verdict.
TEST_F(DesktopEngineTest, AnAdministratorRefusalStartsNothing) {
    describe(Json::array({session(kSession, "active", {{"admin", true}})}));
    auto engines = user_engines();
    check_desktop_session(*engines);
    auto refused = rt.run(ensure_desktop_worker(*engines));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), format_desktop_user("tester"));
    EXPECT_FALSE(rt.run(engines->kept_worker()));
    EXPECT_FALSE(engines->start_error());
}

// The worker announces its desktop on its error stream; the judge counts
// that report only for an active, unlocked Windows session.
TEST_F(DesktopEngineTest, TheWorkersOwnReportCountsOnlyForAnActiveSession) {
    // One change of the desktop: an event the worker takes at once, or a new
    // description; and the state the worker announces for it, if any. The
    // session is judged after each change.
    struct Change {
        // Both kinds of change may be set together; the loop below sends the event first and
        // writes the description after it.
        std::optional<Json> event;
        std::optional<Json> description;
        // Null when the change makes the worker say nothing, as when only Windows' view of the
        // session changes. The test then judges at once, as waiting for a line would fail.
        const char* announced;
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
        std::string status;
        // Expected for the engine's flag and for the marker file alike; in this mode the two go
        // together.
        bool locked;
    };
    const Json active = Json::array({session(kSession, "active")});
    const Json locked = Json::array({session(kSession, "active", {{"locked", true}})});
    // The state's value goes between head and rest. A case that ends up available cannot use head,
    // which says "available":false, but shares rest and closes it with null.
    const std::string head = R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":)j";
    const std::string rest = R"j("apps":["*"],"screen":{"width":1920,"height":1080,"scale":100},"message":)j";
    // The wording shows whose report decided. "the session is locked" is the worker's, while "the
    // session is locked; input does not reach apps" is the judge's reading of the described
    // session. In the last case the worker still says paused, yet the second text is expected.
    const std::vector<Case> cases = {
        {"the input desktop is Winlogon",
         {{std::nullopt, Json{{"sessions", active}, {"input_desktop", "Winlogon"}}, "secure-desktop"}},
         head + R"j("secure-desktop",)j" + rest +
             R"j("the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)"})j",
         false},
        {"paused from the tray", {{Json{{"tray", "pause"}}, std::nullopt, "paused"}},
         head + R"j("paused",)j" + rest + R"j("tests are paused on this desktop (its Mendrel tray icon)"})j", false},
        {"paused, then resumed",
         {{Json{{"tray", "pause"}}, std::nullopt, "paused"}, {Json{{"tray", "resume"}}, std::nullopt, "active"}},
         R"j({"enabled":true,"available":true,"user":"tester","session":61,"state":"active",)j" + rest + "null}",
         false},
        {"locked", {{Json{{"session", "lock"}}, std::nullopt, "locked"}},
         head + R"j("locked",)j" + rest + R"j("the session is locked"})j", true},
        {"disconnected", {{Json{{"session", "disconnect"}}, std::nullopt, "disconnected"}},
         head + R"j("disconnected",)j" + rest +
             R"j("the session is disconnected (no client is connected; nothing renders)"})j",
         false},
        {"locked, then disconnected",
         {{Json{{"session", "lock"}}, std::nullopt, "locked"},
          {Json{{"session", "disconnect"}}, std::nullopt, "disconnected"}},
         head + R"j("disconnected",)j" + rest +
             R"j("the session was locked when it was disconnected; the service does not connect it to the )j"
             R"j(console, a person logs on to it"})j",
         true},
        // Windows' own word about the session comes first.
        {"paused, and Windows locks the session",
         {{Json{{"tray", "pause"}}, std::nullopt, "paused"}, {std::nullopt, Json{{"sessions", locked}}, nullptr}},
         head + R"j("locked",)j" + rest + R"j("the session is locked; input does not reach apps"})j", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        describe(active);
        // The directory is shared by all cases, and a locked case leaves its marker there. The
        // plain "disconnected" case comes right after "locked" and expects no file, so it would
        // fail without this. Removing a file that does not exist is no error.
        std::filesystem::remove(locked_marker);
        test::LogCapture logs("desktop_worker=info");
        // One position serves all waits of a case and starts again with the new capture. The
        // resumed case waits for "desktop active" twice, so the place in the log matters as well
        // as the text.
        size_t seen = 0;
        auto engines = user_engines();
        // Set before the first judgement, so that a lock found by any of them writes its marker
        // into the test's directory.
        engines->cleanup().set_locked_marker_path(locked_marker);
        auto started = rt.run(ensure_desktop_worker(*engines));
        ASSERT_TRUE(started.ok()) << started.error();
        // The worker's first announcement, made as it starts.
        ASSERT_TRUE(logs.wait_for_line("mendrel-agent: desktop active", seen));
        // Establishes the active state before the first change, so a verdict that was already
        // wrong at the start is not mistaken for the effect of a change.
        check_desktop_session(*engines);
        ASSERT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::active);

        // The announcement reaches the engine through the worker's error stream, at a time of its
        // own. Waiting for the line before judging keeps the judge from reading the state before
        // the change.
        for (const auto& change : c.changes) {
            if (change.event) desk.event(*change.event);
            if (change.description) desk.write(*change.description);
            if (change.announced) {
                ASSERT_TRUE(logs.wait_for_line(std::string("mendrel-agent: desktop ") + change.announced, seen))
                    << ::testing::PrintToString(logs.lines());
            }
            // Judging after each change, not once at the end, is what lets "locked, then
            // disconnected" work: the lock has to be judged while it lasts, or the flag would not
            // be there when the session disconnects.
            check_desktop_session(*engines);
        }
        EXPECT_EQ(status_json(*engines), c.status);
        EXPECT_EQ(engines->cleanup().locked(), c.locked);
        EXPECT_EQ(std::filesystem::exists(locked_marker), c.locked);
        // Ended here instead of in the fixture's destructor, so that workers do not pile up in the
        // one session while the next cases run.
        desktop::end_worker(*started.value());
    }
}

// Without a desktop user the worker's report is the whole judgement, and a
// lock removes desktop-locked.json instead of writing it.
TEST_F(DesktopEngineTest, AConsoleWorkersReportIsTheWholeJudgement) {
    // Console mode is given no user in its settings, so the environment supplies the name and the
    // session. The session must be kSession, or status_json would not turn it into 61.
    test::EnvGuard who{{"USERNAME", "tester"}, {"USERDOMAIN", std::nullopt}, {"MENDREL_SIM_SESSION", std::to_string(kSession)}};
    describe(Json::array({session(kSession, "active")}));
    EnginesSettings s;
    s.desktop_mode.kind = DesktopMode::Console{false};
    s.desktop_apps = {"*"};
    auto engines = made(std::move(s));
    engines->cleanup().set_locked_marker_path(locked_marker);
    // Written beforehand so that its removal can be observed; the check that no file exists would
    // otherwise prove nothing. The stream is a temporary and closes at the end of the statement,
    // so the content is on disk before the worker starts.
    std::ofstream(locked_marker) << R"({"session":61,"logon_ms":1})";

    test::LogCapture logs("desktop_worker=info");
    size_t seen = 0;
    auto started = rt.run(ensure_desktop_worker(*engines));
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(logs.wait_for_line("mendrel-agent: desktop active", seen));
    check_desktop_session(*engines);
    const std::string rest = R"j("apps":["*"],"screen":{"width":1920,"height":1080,"scale":100},"message":)j";
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":true,"user":"tester","session":61,"state":"active",)j" + rest + "null}");

    desk.event({{"session", "lock"}});
    ASSERT_TRUE(logs.wait_for_line("mendrel-agent: desktop locked", seen));
    // The described session is still active and unlocked at this point, so the locked verdict can
    // come from the worker's announcement alone.
    check_desktop_session(*engines);
    EXPECT_EQ(status_json(*engines),
              R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":"locked",)j" + rest +
                  R"j("the session is locked"})j");
    // The flag and the file part ways in this mode: the lock is remembered in the engine, but no
    // marker is left on disk.
    EXPECT_TRUE(engines->cleanup().locked());
    EXPECT_FALSE(std::filesystem::exists(locked_marker));

    desk.event({{"session", "unlock"}});
    ASSERT_TRUE(logs.wait_for_line("mendrel-agent: desktop active", seen));
    check_desktop_session(*engines);
    EXPECT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::active);
    // A return to active clears the lock, just as logging off does for a named user.
    EXPECT_FALSE(engines->cleanup().locked());
}

// A start error comes before the cleanup outcome; a session that cannot be
// used forgets the start error, not the outcome.
TEST_F(DesktopEngineTest, TheStartErrorComesFirstAndAnUnusableSessionForgetsIt) {
    describe(Json::array({session(kSession, "active")}));
    auto engines = user_engines();
    // Both reasons are set by hand, without a worker, so that they exist at the same time and
    // their precedence becomes visible. For the same reason no "screen" appears in this test.
    engines->set_start_error("desktop worker: the worker did not greet within 20 s");
    set_cleanup_outcome(*engines, "Untitled - Notepad (4242) stayed open");
    const std::string head = R"j({"enabled":true,"available":false,"user":"tester","session":61,"state":)j";
    EXPECT_EQ(status_json(*engines), head + R"j("failed","apps":["*"],)j"
                                            R"j("message":"desktop worker: the worker did not greet within 20 s"})j");

    // A disconnected session outranks both stored reasons: the state is disconnected, not failed.
    describe(Json::array({session(kSession, "disconnected")}));
    check_desktop_session(*engines);
    EXPECT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::disconnected);
    EXPECT_FALSE(engines->start_error());

    // With the session usable again the outcome comes back into view. It was hidden by the
    // disconnection but not dropped, since a dirty desktop stays dirty whatever the session does
    // in between.
    describe(Json::array({session(kSession, "active")}));
    check_desktop_session(*engines);
    EXPECT_EQ(status_json(*engines),
              head + R"j("failed","apps":["*"],)j"
                     R"j("message":"the desktop cleanup left it unclean: Untitled - Notepad (4242) stayed open"})j");
}

// The two parts are independent: ". " joins them when both are set, either one stands alone
// without it, and with neither there is no message at all instead of an empty one.
TEST(DesktopStatusMessage, LiveViewFirstThenTheDrainNote) {
    auto engines = Engines::create({});
    EXPECT_EQ(desktop_status_message(*engines), std::nullopt);
    engines->set_live_view(true);
    EXPECT_EQ(desktop_status_message(*engines), "A live view shows this app");
    engines->set_drain_note("Drained by the server");
    EXPECT_EQ(desktop_status_message(*engines), "A live view shows this app. Drained by the server");
    engines->set_live_view(false);
    EXPECT_EQ(desktop_status_message(*engines), "Drained by the server");
}

TEST(DesktopAllowList, TheStarEntry) {
    EnginesSettings s;
    // "*x" is an ordinary entry, not a pattern, so it does not open the list. The star counts when
    // it is a whole entry, and it need not come first.
    s.desktop_apps = {"Notepad", "*x"};
    EXPECT_FALSE(apps_allow_any(*Engines::create(s)));
    s.desktop_apps = {"Notepad", "*"};
    auto engines = Engines::create(s);
    EXPECT_TRUE(apps_allow_any(*engines));
}

// A dirty outcome keeps the run's start and its marker for a later cleanup; an empty outcome drops
// both.
TEST(CleanupOutcome, OnlyACleanDesktopForgetsTheRunAndItsMarker) {
    test::DesktopDir dir;
    const auto marker = dir.dir() / "desktop-run.json";
    auto engines = Engines::create({});
    engines->cleanup().set_run_marker_path(marker);
    engines->cleanup().run_started(1700000000000);
    dir.write_text("{}");
    // copy_file throws if its target exists, so the marker must not be there yet when this line
    // runs, not even after run_started.
    std::filesystem::copy_file(dir.description(), marker);

    set_cleanup_outcome(*engines, "left: x");
    EXPECT_EQ(cleanup_outcome(*engines), "left: x");
    EXPECT_EQ(engines->cleanup().run_start(), 1700000000000u);
    EXPECT_TRUE(std::filesystem::exists(marker));

    set_cleanup_outcome(*engines, std::nullopt);
    EXPECT_EQ(cleanup_outcome(*engines), std::nullopt);
    EXPECT_EQ(engines->cleanup().run_start(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A marker already gone is no failure.
    set_cleanup_outcome(*engines, std::nullopt);
    EXPECT_EQ(cleanup_outcome(*engines), std::nullopt);
}

}  // namespace
}  // namespace mendrel::agent
