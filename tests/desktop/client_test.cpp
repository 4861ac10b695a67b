#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "desktop/client.hpp"
#include "desktop/worker_launch.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/simulated/sessions.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

using namespace mendrel;
using namespace mendrel::desktop;
using json::Json;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// The worker reports this same path as its first argument, so tests that ask for its arguments
// compare against it too.
std::string stand_in() { return std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker"; }

using mendrel::test::Runtime;
using mendrel::test::TempFolder;

// Log lines of the test, with their targets.
std::vector<std::string>& captured() {
    // Built on first use and kept until the process ends, so the sink can write here from
    // whichever thread logs. Read or change it only while holding captured_mutex().
    static std::vector<std::string> lines;
    return lines;
}
std::mutex& captured_mutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& captured_cv() {
    static std::condition_variable cv;
    return cv;
}
void capture(std::string_view line) {
    {
        // The view is copied into a string of its own under the lock. The lock is released before
        // the notification, so a woken waiter does not run straight into a held mutex.
        std::lock_guard lock(captured_mutex());
        captured().emplace_back(line);
    }
    captured_cv().notify_all();
}
// Waits (on the log, not on a clock) until a line holding `text` is logged.
bool wait_logged(std::string_view text) {
    std::unique_lock lock(captured_mutex());
    // The predicate is tested before the first wait, so a line logged earlier returns at once. The
    // thirty seconds are real time, not the test clock, and only bound a failing test, which then
    // gets false.
    return captured_cv().wait_for(lock, std::chrono::seconds(30), [&] {
        for (const auto& l : captured())
            if (l.find(text) != std::string::npos) return true;
        return false;
    });
}
// Counts lines, not occurrences: a line holding the text twice adds one.
size_t count_logged(std::string_view text) {
    std::lock_guard lock(captured_mutex());
    size_t n = 0;
    for (const auto& l : captured())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}
// Looks once and does not wait, so it suits lines that were logged before the preceding call
// returned. For work still running in the background use wait_logged.
bool logged(std::string_view text) {
    std::lock_guard lock(captured_mutex());
    for (const auto& l : captured())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class WorkerLink : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The list outlives a single test; without clearing it, a line from an earlier test
            // could satisfy a check in this one.
            std::lock_guard lock(captured_mutex());
            captured().clear();
        }
        log::install_log_sink(log::build_log_filter("info"), &capture);
        // Several tests write to pipes whose reader may already be gone. With the signal ignored
        // such a write returns an error instead of killing the test process.
        platform::ignore_sigpipe();
        // Deadlines then run on the test clock, so a slow machine cannot make one expire by
        // itself.
        Clock::use_test_time();
    }

    // Returns a client whose handshake has succeeded. A refusal is thrown because the fatal gtest
    // assertions only work in functions returning void.
    std::shared_ptr<WorkerClient> start(const std::string& script) {
        // The guard has to outlive the run() below, since the worker takes its script from the
        // environment it is started with.
        mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", script}};
        auto started = rt.run(start_worker(stand_in(), false, std::make_shared<KeptLineMask>()));
        if (!started.ok()) throw std::runtime_error(link_failure_text(started.error()));
        return std::move(started).value();
    }

    // The counterpart of start() for scripts that must be refused. If the worker starts after all,
    // the expectation fails and a default CallError goes back, so the caller's comparison still
    // runs.
    CallError start_error(const std::string& script) {
        mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", script}};
        auto started = rt.run(start_worker(stand_in(), false, std::make_shared<KeptLineMask>()));
        EXPECT_FALSE(started.ok());
        return started.ok() ? CallError{} : std::move(started).error();
    }

    // Declared before the runtime and therefore destroyed after it: the clock stays frozen until
    // the runtime has gone.
    test::FrozenClock frozen;
    Runtime rt{1};  // one thread: the worker link's tests expect its events in turn
};

// Blocks until the answer is in, so two requests that must overlap go through rt.spawn instead.
CallResult<Json> call(Runtime& rt, WorkerClient& c, Op op) { return rt.run(c.call(std::move(op))); }

}  // namespace

TEST_F(WorkerLink, IdsCountFromOneAndLinesAreWrittenWhole) {
    auto c = start(R"({"ops":{"find":[[{"echo":true}]],"notice":[[{"args":true}]]}})");
    EXPECT_EQ(c->hello().protocol, 5u);
    EXPECT_EQ(c->hello().screen, (Rect{0, 0, 1920, 1080}));
    Query q;
    q.role = "button";
    auto echoed = call(rt, *c, Op::Find{q});
    ASSERT_TRUE(echoed.ok());
    // The handshake took id 1, which is why the first operation carries id 2. Query fields that
    // were not set are left out of the line.
    EXPECT_EQ(json::write(echoed.value()), R"({"id":2,"op":"find","query":{"role":"button"}})");
    auto args = call(rt, *c, Op::Notice{"x"});
    // The path is pasted into the JSON text without escaping, so the build directory must not
    // contain quotes or backslashes.
    EXPECT_EQ(args.value(), json::parse(R"([")" + stand_in() + R"(","desktop-worker"])"));
    EXPECT_TRUE(worker_link_open(*c));
    EXPECT_EQ(worker_status(*c), std::nullopt);
}

TEST_F(WorkerLink, AnswerFormsFailuresAndUnreadableLines) {
    auto c = start(R"({"ops":{
        "state":[[{"raw":"[{id},true]"}]],
        "windows":[[{"raw":"{\"id\":{id},\"ok\":1,\"err\":{\"kind\":\"fail\",\"message\":\"gone\"}}"}]],
        "apps":[[{"raw":"garbage"},{"raw":"{\"id\":{id}} x"},{"raw":"{\"ok\":1}"},{"raw":"{\"id\":0,\"ok\":5}"},
                 {"raw":"{\"id\":{id},\"ok\":[1]}\r"}]],
        "close":[[{"raw":"{\"id\":{id}}"}]],
        "press":[[{"raw":"{\"id\":0,\"err\":{\"kind\":\"error\",\"message\":\"unreadable request: x\"}}"}]],
        "type":[[{"error":"typing failed"}]]}})");
    // An answer may come as an array in field order: id first, then the result.
    EXPECT_EQ(call(rt, *c, Op::State{}).value(), Json(true));
    // This answer carries both a result and a failure, and the failure wins.
    EXPECT_EQ(call(rt, *c, Op::Windows{}).error(), CallError::failed(Failure::fail("gone")));
    // three unreadable lines and a stray id 0 are skipped; the real answer still lands
    EXPECT_EQ(call(rt, *c, Op::Apps{}).value(), json::parse("[1]"));
    // The bad lines came before the answer that completed the call above, so they are already
    // logged and need no waiting.
    EXPECT_TRUE(logged("desktop worker: unreadable answer: expected value at line 1 column 1"));
    EXPECT_TRUE(logged("desktop worker: unreadable answer: trailing characters at line 1 column"));
    EXPECT_TRUE(logged("desktop worker: unreadable answer: missing field `id`"));
    // With neither a result nor a failure the answer counts as success with a null value.
    EXPECT_EQ(call(rt, *c, Op::Close{}).value(), Json());
    // the worker could not read the request: its id-0 failure goes to the oldest waiting request
    EXPECT_EQ(call(rt, *c, Op::Press{"a"}).error(), CallError::failed(Failure::error("unreadable request: x")));
    EXPECT_EQ(call(rt, *c, Op::Type{"a"}).error(), CallError::failed(Failure::error("typing failed")));
    EXPECT_TRUE(worker_link_open(*c));
}

TEST_F(WorkerLink, AnswersMatchedByIdWhateverTheirOrder) {
    auto c = start(R"({"ops":{"find":[[{"hold":true,"ok":"first"}]],"state":[[{"ok":"second"}]]}})");
    // Both requests are under way together and the find is held back. A link that handed out
    // answers in request order would give "second" to the find.
    auto first = rt.spawn(c->call(Op::Find{Query{}}));
    auto second = rt.spawn(c->call(Op::State{}));
    EXPECT_EQ(second.get().value(), Json("second"));
    EXPECT_EQ(first.get().value(), Json("first"));
}

TEST_F(WorkerLink, HandshakeRefusals) {
    EXPECT_EQ(link_failure_text(start_error(R"({"hello":{"protocol":4,"version":"1.1.0","session":1,"user":"u",
        "interactive":true,"screen":[0,0,1,1]}})")),
              "desktop worker: the worker speaks protocol 4, this binary 5");
    // The array form needs six elements; this one ends before the screen.
    EXPECT_EQ(start_error(R"({"hello":[5,"1.1.0",1,"u",true]})"),
              CallError::worker("unexpected answer: invalid length 5, expected struct Hello with 6 elements"));
    EXPECT_EQ(start_error(R"({"hello":{"protocol":5,"session":1,"user":"u","interactive":true}})"),
              CallError::worker("unexpected answer: missing field `version`"));
    // The number type is checked, not just the value: 5.0 is refused although it equals 5.
    EXPECT_EQ(start_error(R"({"hello":{"protocol":5.0,"version":"v","session":1,"user":"u","interactive":true,
        "screen":[0,0,1,1]}})"),
              CallError::worker("unexpected answer: invalid type: floating point `5.0`, expected u32"));
    EXPECT_EQ(start_error(R"({"hello":"fail"})"), CallError::failed(Failure::fail("no desktop")));
    // The worker exits before its hello, and the start reports a stopped worker instead of waiting
    // for the handshake limit.
    EXPECT_EQ(start_error(R"({"start":[{"exit":3}]})"), CallError::worker("the worker has stopped"));
    auto missing = rt.run(start_worker("/nonexistent/mendrel-agent", false, std::make_shared<KeptLineMask>()));
    EXPECT_EQ(missing.error(),
              CallError::worker("starting /nonexistent/mendrel-agent: No such file or directory (os error 2)"));
    // an array Hello with an extra key-free form is accepted
    auto c = start(R"({"hello":[5,"1.1.0",3,"u",false,[-5,0,10,10]]})");
    EXPECT_EQ(c->hello().session, 3u);
}

TEST_F(WorkerLink, NoHelloWithinTwentySeconds) {
    // The script is set by hand because start() would block in run() with nobody moving the clock,
    // and the limit would never pass.
    mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", R"({"hello":"none"})"}};
    auto started =
        test::run_stepping_clock(rt.executor(), start_worker(stand_in(), false, std::make_shared<KeptLineMask>()), 20s);
    EXPECT_EQ(started.error(), CallError::worker("the worker did not answer"));
}

TEST_F(WorkerLink, DeadlineEndsTheWorkerAndNamesTheLongestWait) {
    // The timeline: find is sent at 0 s without a deadline, state at 15 s with a deadline of 10 s.
    // It expires at 25 s, and the message names find because that request has waited longest, for
    // the full 25 s.
    auto c = start(R"({"ops":{"find":[[{"stall":true}]],"state":[[{"stall":true}]]}})");
    auto pending_find = rt.spawn(c->call(Op::Find{Query{}}));
    auto outcome = test::run_stepping_clock(
        rt.executor(),
        [](std::shared_ptr<WorkerClient> c) -> asio::awaitable<CallResult<Json>> {
            co_await Clock::sleep(15s);
            Op state = Op::State{};
            co_return co_await c->request(std::move(state), 10s);
        }(c),
        5s);
    EXPECT_EQ(outcome.error(), CallError::worker("the worker did not answer find for 25s and was ended"));
    // The other waiting request learns that the worker was ended on purpose, while a call made
    // afterwards is told that it has stopped.
    EXPECT_EQ(pending_find.get().error(), CallError::failed(Failure::error("the desktop worker was ended")));
    EXPECT_FALSE(worker_link_open(*c));
    EXPECT_EQ(call(rt, *c, Op::State{}).error(), CallError::worker("the worker has stopped"));
}

TEST_F(WorkerLink, DeadlineSecondsAreRounded) {
    // The message rounds to the nearest second: 12.6 s reads as 13 and 12.4 s as 12.
    for (auto [deadline, text] : {std::pair{12600ms, "13"}, std::pair{12400ms, "12"}, std::pair{10000ms, "10"}}) {
        // Each round needs a new worker, since an expired deadline ends the one it used.
        auto c = start(R"({"ops":{"state":[[{"stall":true}]]}})");
        auto outcome = test::run_stepping_clock(rt.executor(), c->request(Op::State{}, deadline), deadline);
        EXPECT_EQ(outcome.error(),
                  CallError::worker(std::string("the worker did not answer state for ") + text + "s and was ended"));
    }
    // an answer within the deadline wins and ends nothing
    auto c = start(R"({"ops":{"state":[[{"ok":1}]]}})");
    // Nothing steps the clock here, so the ten seconds cannot pass before the answer arrives.
    EXPECT_EQ(rt.run(c->request(Op::State{}, 10s)).value(), Json(1));
    EXPECT_TRUE(worker_link_open(*c));
}

TEST_F(WorkerLink, SetProfilesIsBoundedByTenSeconds) {
    auto ok = start(R"({"ops":{"set_profiles":[[{"echo":true}]]}})");
    EXPECT_TRUE(rt.run(ok->set_profiles({{"b", AppProfile{"b.exe"}}, {"A", AppProfile{"a.exe"}}})).ok());
    auto stuck = start(R"({"ops":{"set_profiles":[[{"stall":true}]]}})");
    // No deadline is passed in: set_profiles brings its own ten seconds, and stepping the clock by
    // that much makes it expire.
    auto outcome = test::run_stepping_clock(rt.executor(), stuck->set_profiles({{"a", AppProfile{"a.exe"}}}), 10s);
    EXPECT_EQ(outcome.error(), CallError::worker("the worker did not answer set_profiles for 10s and was ended"));
    EXPECT_FALSE(worker_link_open(*stuck));
}

TEST_F(WorkerLink, ExitFailsEveryWaitingCall) {
    // The close request makes the worker exit while two finds are still unanswered. All three
    // calls must fail with the same error, or a caller would wait for ever.
    auto c = start(R"({"ops":{"find":[[{"stall":true}]],"close":[[{"exit":0}]]}})");
    auto a = rt.spawn(c->call(Op::Find{Query{}}));
    auto b = rt.spawn(c->call(Op::Find{Query{}}));
    EXPECT_EQ(call(rt, *c, Op::Close{}).error(), CallError::worker("the worker has stopped"));
    EXPECT_EQ(a.get().error(), CallError::worker("the worker has stopped"));
    EXPECT_EQ(b.get().error(), CallError::worker("the worker has stopped"));
    EXPECT_FALSE(worker_link_open(*c));
}

TEST_F(WorkerLink, NonUtf8OrEndlessAnswerLinesEndTheLink) {
    // A line that is not UTF-8 ends the whole link, unlike the unreadable JSON lines above, which
    // are skipped.
    auto bad = start(R"({"ops":{"state":[[{"invalid_utf8":true}]]}})");
    EXPECT_EQ(call(rt, *bad, Op::State{}).error(), CallError::worker("the worker has stopped"));
    EXPECT_FALSE(worker_link_open(*bad));
    // The number is 65 MiB (65 * 1024 * 1024). The link gives up on a line this long, and the
    // error says the worker was ended, not that it stopped by itself.
    auto endless = start(R"({"ops":{"state":[[{"big":68157440}]]}})");
    EXPECT_EQ(call(rt, *endless, Op::State{}).error(), CallError::failed(Failure::error("the desktop worker was ended")));
    EXPECT_FALSE(worker_link_open(*endless));
}

TEST_F(WorkerLink, TypedCallsReadTheirRecords) {
    // The outer list holds one script per call, used up in order, so the three state calls below
    // get three different answers.
    auto c = start(R"({"ops":{"state":[[{"ok":["locked",2,"u",[1,2,100]]}],[{"ok":{"usable":"active"}}],[{"ok":null}]]}})");
    EXPECT_EQ(rt.run(decode_desktop_now(*c)).value(), (DesktopNow{Usable::locked, 2, "u", Screen{1, 2, 100}}));
    EXPECT_EQ(rt.run(decode_desktop_now(*c)).error(), CallError::worker("unexpected answer: missing field `session`"));
    EXPECT_EQ(rt.run(decode_desktop_now(*c)).error(),
              CallError::worker("unexpected answer: invalid type: null, expected struct DesktopNow"));
    // An answer of the wrong shape fails only its own call; the link stays usable.
    EXPECT_TRUE(worker_link_open(*c));
}

// ---------------------------------------------------------------------------
// The error stream

namespace {

// Both flags start false: the first is the stop-sharing record, the second the console detach. The
// line mask stays unset, and a null hand-off is allowed.
StderrShares fresh_shares(std::function<void()> handoff = nullptr) {
    return {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
            std::make_shared<DesktopStateCell>(), std::move(handoff)};
}

// Feeds `text` through a real pipe to the reader and waits for its end.
void feed_stderr(Runtime& rt, const std::string& text, const StderrShares& shares) {
    auto pipe = platform::make_pipe();
    // Nobody reads yet, so the text must fit into the pipe's buffer or this write would block for
    // good.
    ASSERT_EQ(::write(pipe.write.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing the write end is what gives the reader its end of input; without it the run below
    // would not return.
    pipe.write.reset();
    rt.run(read_worker_stderr(std::move(pipe.read), shares));
}

}  // namespace

TEST_F(WorkerLink, ControlLinesOnTheErrorStream) {
    int handoffs = 0;
    auto shares = fresh_shares([&] { ++handoffs; });
    // A control line must match exactly, apart from a carriage return at its end. The capital
    // letter, the trailing space, the missing state and the leading space each make a line that is
    // only logged. The last line has no newline and still counts, hence two hand-offs.
    feed_stderr(rt,
                "worker started\n"
                "mendrel-agent: desktop locked\r\n"
                "mendrel-agent: desktop Active\n"
                "mendrel-agent: desktop active \n"
                "mendrel-agent: desktop \n"
                " mendrel-agent: stop sharing this desktop\n"
                "mendrel-agent: detach safely to console\n"
                "mendrel-agent: detach safely to console",
                shares);
    // Still locked: none of the near misses that follow changed the state.
    EXPECT_EQ(shares.desktop_state->get(), Usable::locked);
    EXPECT_FALSE(shares.stop_sharing->load());
    EXPECT_TRUE(shares.console_detach->load());
    EXPECT_EQ(handoffs, 2);
    EXPECT_TRUE(logged("desktop_worker: worker started"));
    EXPECT_TRUE(logged("desktop_worker: mendrel-agent: desktop Active"));

    auto stop = fresh_shares();
    feed_stderr(rt, "mendrel-agent: desktop paused\nmendrel-agent: stop sharing this desktop\n\xff\nmendrel-agent: desktop active\n",
                stop);
    EXPECT_TRUE(stop.stop_sharing->load());
    EXPECT_EQ(stop.desktop_state->get(), Usable::paused);  // the line after the non-UTF-8 one is not read

    // a worker in a user's session has no stop-sharing record: the line is only logged
    StderrShares session{nullptr, std::make_shared<std::atomic<bool>>(false), std::make_shared<DesktopStateCell>(),
                         nullptr};
    feed_stderr(rt, "mendrel-agent: stop sharing this desktop\n", session);
    EXPECT_TRUE(logged("mendrel-agent: stop sharing this desktop"));
}

TEST_F(WorkerLink, AnOverlongErrorLineIsHeldCutAndReadPast) {
    // What the log is handed of each line, as the line mask sees it, and
    // whether it was masked off the runtime (a line past 1 KiB is).
    std::vector<std::string> handed;
    std::vector<bool> off_runtime;
    auto shares = fresh_shares();
    shares.line_mask = std::make_shared<LineMaskCell>();
    // The mask sees each line just before it is logged, which makes it a convenient probe for both
    // the text and the thread it runs on.
    shares.line_mask->set([&](std::string_view line) {
        handed.emplace_back(line);
        off_runtime.push_back(heavy_pool().get_executor().running_in_this_thread());
        return MaskedText();
    });
    const size_t bound = 64 * 1024;
    // A line of 8 MiB with a character across the bound; a control line; a
    // line whose bytes past the bound are not UTF-8, and one after it.
    const std::string text = std::string(bound - 1, 'x') + "\xC3\xA9" + std::string(size_t{8} << 20, 'y') + "\r\n" +
                             "mendrel-agent: desktop locked\n" + std::string(100000, 'z') + "\xff" + "z\n" +
                             "mendrel-agent: desktop paused\n";
    auto pipe = platform::make_pipe();
    // More than 8 MiB does not fit into a pipe, so the writing needs its own thread while the
    // reader drains it.
    std::thread writer([&] {
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(pipe.write.get(), text.data() + at, text.size() - at);
            // The reader stops at the bad byte and may close its end before the last line is
            // written. That write then fails, and the loop must end there.
            if (n <= 0) break;
            // A write may take only part of the text, so the loop goes on from where it stopped.
            at += static_cast<size_t>(n);
        }
        pipe.write.reset();
    });
    rt.run(read_worker_stderr(std::move(pipe.read), shares));
    writer.join();
    // Four lines were sent, but the last comes after the byte that ended the reading.
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0], std::string(bound - 1, 'x') + "\u2026");  // cut before the character the bound splits
    EXPECT_EQ(handed[1], "mendrel-agent: desktop locked");
    // These are single-byte letters, so the cut falls exactly on the bound and keeps all 65536.
    EXPECT_EQ(handed[2], std::string(bound, 'z') + "\u2026");
    EXPECT_EQ(off_runtime, (std::vector<bool>{true, false, true}));
    // The byte that is no UTF-8, past the bound, ends the reading as it would within it.
    EXPECT_EQ(shares.desktop_state->get(), Usable::locked);
}

// ---------------------------------------------------------------------------
// Console hand-off and sessions

namespace {

void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement. That matters for scripts, because
    // Linux refuses to run a file that is still open for writing.
    std::ofstream(p) << text;
    if (executable)
        std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

}  // namespace

TEST_F(WorkerLink, ConsoleHandOffRunsTscon) {
    TempFolder root{"mendrel-worker-link-"};
    mendrel::test::EnvGuard env{{"SystemRoot", root.path.string()}};
    auto tool = root.path / "System32" / "tscon.exe";
    // The result is the failure text, and std::nullopt means success. The tool is looked up below
    // SystemRoot, where nothing exists yet.
    EXPECT_EQ(platform::transfer_session_to_console(3),
              "running " + tool.string() + ": No such file or directory (os error 2)");
    write_file(tool, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n", true);
    EXPECT_EQ(platform::transfer_session_to_console(3), std::nullopt);
    std::ifstream args(tool.string() + ".args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "3 /dest:console");
    // The reason comes from the tool's error output, trimmed. The next two scripts show the
    // fallbacks: its standard output if the error output is empty, then the exit code.
    write_file(tool, "#!/bin/sh\necho ' access denied ' >&2\nexit 1\n", true);
    EXPECT_EQ(platform::transfer_session_to_console(3), "tscon 3 /dest:console failed: access denied");
    write_file(tool, "#!/bin/sh\necho out\nexit 1\n", true);
    EXPECT_EQ(platform::transfer_session_to_console(3), "tscon 3 /dest:console failed: out");
    write_file(tool, "#!/bin/sh\nexit 7\n", true);
    EXPECT_EQ(platform::transfer_session_to_console(3), "tscon 3 /dest:console failed: exit status exit code: 7");
    // Used this way the failure is not handed back, only logged.
    platform::run_console_detach(3);
    EXPECT_TRUE(logged("console detach failed: tscon 3 /dest:console failed: exit status exit code: 7"));
}

TEST_F(WorkerLink, OneConsoleHandOffAtATime) {
    TempFolder root{"mendrel-worker-link-"};
    mendrel::test::EnvGuard env{{"SystemRoot", root.path.string()}};
    auto tool = root.path / "System32" / "tscon.exe";
    // The script blocks on reading the fifo until the test writes to it, so the first hand-off is
    // certain to be still running when the second is requested.
    write_file(tool, "#!/bin/sh\nread x < \"$0.fifo\"\necho \"$@\" > \"$0.args\"\n", true);
    ASSERT_EQ(::mkfifo((tool.string() + ".fifo").c_str(), 0600), 0);
    auto handoff = spawn_console_detach(4);
    handoff();
    handoff();  // the first still runs: only logged
    EXPECT_EQ(count_logged("worker requested console detach; transferring session to console"), 1u);
    EXPECT_EQ(count_logged("a console detach is already under way"), 1u);
    // Opening the fifo for writing waits until the script has opened it for reading, so the two
    // meet without a sleep.
    std::ofstream(tool.string() + ".fifo") << "go\n";
    // The hand-off runs in the background; its success line has to appear before the arguments
    // file is read.
    ASSERT_TRUE(wait_logged("session transferred cleanly to physical console"));
    std::ifstream args(tool.string() + ".args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "4 /dest:console");
}

TEST_F(WorkerLink, SessionLaunchRefusals) {
    TempFolder root{"mendrel-worker-link-"};
    auto desc = root.path / "desktop.json";
    mendrel::test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desc.string()}};
    // Rewrites the description and tries a launch, returning the refusal. "started" stands for a
    // launch that was not refused, so it shows up as a mismatch.
    auto refusal = [&](const std::string& sessions, const std::string& user, bool allow_admin = false) {
        write_file(desc, R"({"sessions":)" + sessions + "}");
        auto r = rt.run(start_worker_in_session(user, allow_admin, std::make_shared<KeptLineMask>()));
        return r.ok() ? std::string("started") : r.error();
    };
    EXPECT_EQ(refusal("[]", "bob"), "bob is not logged on; desktop tests need its session (autologon)");
    EXPECT_EQ(refusal(R"([{"id":2,"user":"bob","domain":"PC","state":"disconnected"}])", "PC\\bob"),
              "the session of PC\\bob is not active (Disconnected)");
    EXPECT_EQ(refusal(R"([{"id":2,"user":"bob","state":"down"}])", "bob"), "the session of bob is not active (Other)");
    // A failed administrator check refuses the launch and is not taken as "no administrator". The
    // raw string has the delimiter j because the text itself contains a bracket followed by a
    // quote.
    EXPECT_EQ(refusal(R"j([{"id":2,"user":"bob","state":"active","admin_error":"Access is denied. (os error 5)"}])j", "BOB"),
              "checking whether BOB is an administrator: Access is denied. (os error 5)");
    // A connected session passes the activity check, so the refusal here is about the
    // administrator account.
    EXPECT_EQ(refusal(R"([{"id":2,"user":"bob","domain":"CORP","state":"connected","admin":true}])", "bob@corp.example"),
              format_desktop_user("bob@corp.example"));
    // The name matches but the domain does not, and that counts as not logged on.
    EXPECT_EQ(refusal(R"([{"id":2,"user":"bob","domain":"CORP","state":"active"}])", "OTHER\\bob"),
              "OTHER\\bob is not logged on; desktop tests need its session (autologon)");
    write_file(desc, "{not json");
    EXPECT_TRUE(platform::list_sessions().empty());
    EXPECT_TRUE(logged("cannot be read"));

    write_file(desc, R"({"sessions":[{"id":4,"user":"bob","state":"disconnected"},{"id":6,"user":"bob","state":"active"},
                                     {"id":7,"user":"","state":"active"}]})");
    // Two sessions belong to bob; the active one, 6, is preferred to the disconnected one listed
    // first.
    EXPECT_EQ(platform::find_user_session(".\\bob")->id, 6u);
    // A name without a domain matches the user in whichever domain, ignoring case. Two different
    // domains do not match.
    EXPECT_TRUE(platform::user_matches("bob", "CORP\\Bob"));
    EXPECT_FALSE(platform::user_matches("CORP\\bob", "PC\\bob"));
}

TEST_F(WorkerLink, SessionSpawnRunsWithTheSessionsEnvironment) {
    TempFolder root{"mendrel-worker-link-"};
    auto desc = root.path / "desktop.json";
    write_file(desc, R"({"sessions":[{"id":6,"user":"bob","domain":"PC","state":"active"}],
                        "worker":{"ops":{"state":[[{"env":"MENDREL_SIM_SESSION"}]],"apps":[[{"args":true}]],
                                         "windows":[[{"env":"USERDOMAIN"}]],"find":[[{"env":"MENDREL_STAND_IN"}]]}}})");
    // The script comes from the description's "worker" entry this time, so the variable is
    // removed. The find answer below, null, shows that the worker does not have it either.
    mendrel::test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desc.string()}, {"MENDREL_STAND_IN", std::nullopt}};
    auto started = rt.run(spawn_in_session(stand_in(), 6, std::make_shared<KeptLineMask>()));
    ASSERT_TRUE(started.ok()) << link_failure_text(started.error());
    auto c = std::move(started).value();
    EXPECT_EQ(call(rt, *c, Op::State{}).value(), Json("6"));
    EXPECT_EQ(call(rt, *c, Op::Apps{}).value(), json::parse(R"([")" + stand_in() + R"(","desktop-worker"])"));
    EXPECT_EQ(call(rt, *c, Op::Windows{}).value(), Json("PC"));
    EXPECT_EQ(call(rt, *c, Op::Find{Query{}}).value(), Json());
    // Session 9 is not in the description, so there is nothing to start the worker in.
    auto none = rt.run(spawn_in_session(stand_in(), 9, std::make_shared<KeptLineMask>()));
    EXPECT_EQ(link_failure_text(none.error()),
              "desktop worker: starting the worker in session 9: No such file or directory (os error 2)");
}
