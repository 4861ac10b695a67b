// The real browser: launch, commands and answers, events routed by session,
// a crash in the middle of a command, close with and without an answer.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "runner/engines/files/download_table.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "platform/process.hpp"
#include "runner/support/real_browser.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/unknown_method.hpp"
#include "support/chromium.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/processes.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
namespace fs = std::filesystem;

using test::options_in;
using test::RealBrowser;
using test::TempFolder;

std::string launch_error(test::Runtime& rt, const BrowserLaunchOptions& o) {
    try {
        rt.run(launch_browser(o));
    } catch (const Error& e) {
        return e.display();
    }
    return "(launched)";
}

// Waits (for real time, as the removal runs on a plain thread) until the
// path is gone.
bool gone_within(const fs::path& p, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !fs::exists(p);
}

// The processes of the group that still run (an ended one not yet reaped
// does not count).
size_t running_in_group(pid_t group) {
    size_t n = 0;
    for (const auto& e : test::process_entries()) n += e.group == group && e.state != 'Z' && e.state != 'X';
    return n;
}

fs::path write_script(const fs::path& dir, const std::string& body) {
    fs::path p = dir / "fake-chromium";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(BrowserLaunch, RefusesSwitchesAndMissingExecutables) {
    test::Runtime rt;
    TempFolder temp;
    auto o = options_in(temp.path);
    o.chromium_args = {"--mute-audio", "--no-proxy-server", "--remote-debugging-port=9222", "--proxy-server=x"};
    EXPECT_EQ(launch_error(rt, o),
              "the Chromium arguments set a proxy (--no-proxy-server): each run's traffic goes through the runner's "
              "guard proxy; set the upstream with the runner's proxy option");
    o.chromium_args = {"--remote-debugging-port"};
    EXPECT_EQ(launch_error(rt, o),
              "the Chromium arguments open DevTools (--remote-debugging-port): the runner speaks to the browser over "
              "its pipes only, so that no other process can drive it");
    // A configured path is not searched past (without one the launch
    // searches, and this machine's browser is found).
    o.chromium_args = {};
    o.chromium = "/nonexistent/chromium";
    EXPECT_EQ(launch_error(rt, o), "chromium /nonexistent/chromium not found");
    // Nothing was created.
    EXPECT_TRUE(fs::is_empty(temp.path));
}

// A headed browser opens its first page; a headless one starts with no
// window at all, and the refusing proxy and the other fixed switches stay
// where they were.
TEST(BrowserLaunch, OnlyAHeadedBrowserOpensAFirstPage) {
    BrowserLaunchOptions o;
    o.chromium_args = {"--mute-audio"};
    for (bool headed : {false, true}) {
        o.headed = headed;
        auto args = browser_switches(o, "/tmp/p", 4242);
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args.front(), "--user-data-dir=/tmp/p");
        EXPECT_EQ(args.back(), headed ? "about:blank" : "--no-startup-window");
        EXPECT_EQ(args[args.size() - 2], "--disable-quic");
        EXPECT_EQ(std::count(args.begin(), args.end(), "about:blank"), headed ? 1 : 0);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--headless"), headed ? 0 : 1);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--proxy-server=http://127.0.0.1:4242"), 1);
    }
}

// Without a folder of the caller's, the profile goes to the temporary
// folder of the account the browser runs as: the one the service's
// start-up sweep looks in. The fake browser tells where its profile is and
// ends at once; the failed launch then removes the folder it made.
TEST(BrowserLaunch, TheProfileGoesToTheAccountsTemporaryFolder) {
    test::Runtime rt;
    TempFolder root;
    TempFolder bin{{.mode = fs::perms(0755)}};
    struct Case {
        bool local_service;
        fs::path folder;
    };
    const Case cases[] = {
        {false, root.path / "user-tmp"},
        {true, root.path / "win" / "ServiceProfiles" / "LocalService" / "AppData" / "Local" / "Temp"},
    };
    mendrel::test::EnvGuard env{{"TMPDIR", (root.path / "user-tmp").string()},
                                   {"SystemRoot", (root.path / "win").string()}};
    fs::create_directories(root.path / "user-tmp");
    // The browser may run as another account, so it tells on its error
    // output, which the launch's error carries after how it ended.
    const std::string told = "chromium exited before it answered: ";
    const fs::path fake = write_script(
        bin.path, "for a; do case \"$a\" in --user-data-dir=*) echo \"${a#--user-data-dir=}\" >&2;; esac; done\nexit 0");
    for (const auto& c : cases) {
        auto o = options_in(root.path);
        o.temp_dir.reset();
        o.local_service = c.local_service;
        o.chromium = fake;
        std::string error = launch_error(rt, o);
        ASSERT_TRUE(error.starts_with(told)) << error;
        EXPECT_EQ(c.folder, agent_temp_dir(c.local_service));
        const std::string profile = error.substr(told.size());
        EXPECT_EQ(fs::path(profile).parent_path(), c.folder) << c.local_service;
        EXPECT_TRUE(fs::path(profile).filename().string().starts_with("mendrel-chromium-")) << profile;
        // Gone before the launch returned.
        EXPECT_FALSE(fs::exists(profile)) << profile;
    }
}

// A browser that ends before it answers: the error carries its last words,
// or how it ended when it wrote nothing on its standard error; its profile
// is gone before the launch returns.
TEST(BrowserLaunch, ABrowserThatExitsAtOnceReportsItsLastWordsOrHowItEnded) {
    test::Runtime rt;
    TempFolder temp;
    TempFolder bin;
    auto o = options_in(temp.path);
    std::string lines;
    for (int i = 1; i <= 23; ++i) lines += "echo line" + std::to_string(i) + " >&2\n";
    std::string last_words;
    for (int i = 4; i <= 23; ++i) last_words += (i > 4 ? "\n" : "") + std::string("line") + std::to_string(i);
    struct Case {
        std::string script;
        std::string told;
    };
    const Case cases[] = {
        {lines + "exit 3", last_words},
        {"exit 0", "exited with status 0"},
        {"kill -9 $$", "killed by signal 9"},
        {"echo dying >&2\nkill -TERM $$", "dying"},
        {"echo one >&2\nexit 1", "one"},
    };
    for (const auto& c : cases) {
        o.chromium = write_script(bin.path, c.script);
        EXPECT_EQ(launch_error(rt, o), "chromium exited before it answered: " + c.told);
        EXPECT_TRUE(fs::is_empty(temp.path)) << c.script;
    }
}

// The real browser killed half-way through its start, once it is at work in
// its profile (it never gets the first command, so it cannot answer it
// first): with its standard error silenced, the error names the kill, and
// the profile and every process of the browser are gone before the launch
// returns.
TEST(BrowserLaunch, ABrowserKilledDuringItsLaunchLeavesNothing) {
    test::Runtime rt;
    TempFolder temp;
    TempFolder bin;
    auto o = options_in(temp.path);
    const fs::path pid_file = bin.path / "pid";
    o.chromium = write_script(
        bin.path,
        "for a; do case \"$a\" in --user-data-dir=*) P=\"${a#--user-data-dir=}\";; esac; done\n"
        "echo $$ > '" + pid_file.string() + "'\n"
        "mkfifo \"$P/held\"\n"
        "(exec 3>&- 4>&-; until [ -L \"$P/SingletonLock\" ]; do sleep 0.05; done; sleep 0.5; kill -9 $$) &\n"
        "exec '" + test::chromium_path() + "' \"$@\" 3<>\"$P/held\" 2>/dev/null");
    EXPECT_EQ(launch_error(rt, o), "chromium exited before it answered: killed by signal 9");
    EXPECT_TRUE(fs::is_empty(temp.path));
    const pid_t pid = std::atoi(test::slurp(pid_file).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(running_in_group(pid), 0u);  // nothing of its process group runs
}

TEST(BrowserLaunch, ABrowserThatNeverAnswersIsEndedAfter30s) {
    test::Runtime rt;
    TempFolder temp;
    TempFolder bin;
    auto o = options_in(temp.path);
    // The fake browser tells its process id through a pipe, which the test
    // reads before time moves on, so the browser surely started.
    fs::path pid_pipe = bin.path / "pid";
    ASSERT_EQ(::mkfifo(pid_pipe.c_str(), 0600), 0);
    o.chromium = write_script(bin.path, "echo $$ > " + pid_pipe.string() + "\nexec sleep 1000");
    Clock::use_test_time();
    auto result = rt.spawn(launch_browser(o));
    pid_t pid = 0;
    std::ifstream(pid_pipe) >> pid;
    const auto held = test::HeldProcess::find(pid);
    ASSERT_TRUE(held);
    ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::seconds(31)));
    try {
        result.get();
        FAIL() << "launched";
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "chromium did not start within 30s");
    }
    EXPECT_TRUE(held->reaped());  // killed and reaped
}

TEST(BrowserLaunch, AsTheServiceAccountTheBrowserRunsUnprivileged) {
    test::Runtime rt;
    TempFolder temp{{.mode = fs::perms(0755)}};
    auto o = options_in(temp.path);
    o.no_sandbox = false;  // implied
    o.local_service = true;
    auto browser = rt.run(launch_browser(o));
    EXPECT_TRUE(browser->local_service);
    auto account = platform::local_service_account();
    ASSERT_TRUE(account);
    std::ifstream status("/proc/" + std::to_string(browser->process.pid()) + "/status");
    std::string line;
    std::string uid_line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) uid_line = line;
    EXPECT_EQ(uid_line.substr(0, uid_line.find('\t', 5)), "Uid:\t" + std::to_string(account->first));
    auto r = rt.run(browser->connection->send(runner::Cdp::browser_get_version, Json::object()));
    EXPECT_TRUE(r.ok());
    rt.run(close_browser(std::move(browser)));
}


TEST_F(RealBrowser, LaunchesAndAnswersCommands) {
    EXPECT_EQ(browser->kind, BrowserKind::Chromium);
    EXPECT_FALSE(browser->version.empty());
    EXPECT_TRUE(fs::exists(browser->profile_dir / "mendrel.lock"));
    EXPECT_TRUE(fs::is_directory(browser->files_dir));
    std::ifstream local(browser->profile_dir / "Local State");
    std::string text((std::istreambuf_iterator<char>(local)), {});
    auto state = json::parse(text);
    EXPECT_EQ(state["password_manager"]["os_password_blank"], false);
    EXPECT_TRUE(state["password_manager"]["os_password_last_changed"].is_string());
    EXPECT_EQ(fs::status(browser->profile_dir).permissions() & fs::perms::all, fs::perms::owner_all);

    auto version = send(runner::Cdp::browser_get_version);
    ASSERT_TRUE(version.ok());
    EXPECT_NE(version.value()["product"].get<std::string>().find(browser->version), std::string::npos);
    // Headless, the browser holds no page of its own: every page is a run's.
    auto targets = send(runner::Cdp::target_get_targets);
    ASSERT_TRUE(targets.ok());
    for (const auto& t : targets.value()["targetInfos"]) EXPECT_NE(t["type"].get<std::string>(), "page");
    auto bad = send(UnknownCdpMethod::named("No.suchMethod"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().method, "No.suchMethod");
    EXPECT_EQ(bad.error().display(), "No.suchMethod: 'No.suchMethod' wasn't found");

    // A second lock on the live profile is refused.
    try {
        lock_browser_profile(browser->profile_dir);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "locking " + browser->profile_dir.string() +
                                   ": lock acquisition failed because the operation would block");
    }
}

TEST_F(RealBrowser, LoneSurrogatesArriveAsReplacementCharacters) {
    auto session = attach_page();
    auto r = send(runner::Cdp::runtime_evaluate, {{"expression", "'a\\ud83d' + 'b'"}, {"returnByValue", true}}, session);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r.value()["result"]["value"], "a\xEF\xBF\xBD" "b");
}

TEST_F(RealBrowser, RefusingListenerAnswers403ToEveryConnection) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), browser->refusing_port});
    std::string got;
    boost::system::error_code ec;
    std::array<char, 256> buf;
    for (;;) {
        size_t n = s.read_some(boost::asio::buffer(buf), ec);
        got.append(buf.data(), n);
        if (ec) break;
    }
    EXPECT_EQ(got, kForbiddenAnswer);
    EXPECT_EQ(got.size(), 64u);
}

TEST_F(RealBrowser, EventsReachTheRunOfTheirContextBySession) {
    test::HttpServer server("<html><body>page</body></html>");
    auto ctx = send(runner::Cdp::target_create_browser_context);
    ASSERT_TRUE(ctx.ok());
    std::string context_id = ctx.value()["browserContextId"];
    auto [tx, rx] = event_channel();
    conn->register_context(context_id, tx);
    // The connection's routes hold the run's channel from here on.
    WeakEventSender held(tx);
    tx = EventSender();

    // A page of another context is let go without reaching the run.
    ASSERT_TRUE(send(runner::Cdp::target_create_target, {{"url", "about:blank"}}).ok());
    auto created = send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", context_id}});
    ASSERT_TRUE(created.ok());
    std::string target_id = created.value()["targetId"];

    auto next = [&](const std::string& method) -> std::optional<CdpEvent> {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = rx.receive_until(end)) {
            if (ev->method == method) return ev;
        }
        return std::nullopt;
    };
    auto attached = next("Target.attachedToTarget");
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->params["targetInfo"]["browserContextId"], context_id);
    EXPECT_EQ(attached->params["targetInfo"]["targetId"], target_id);
    std::string session = attached->params["sessionId"];

    ASSERT_TRUE(send(runner::Cdp::page_enable, Json::object(), session).ok());
    ASSERT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), session).ok());
    std::string url = server.url("/page");
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", url}}, session).ok());
    auto navigated = next("Page.frameNavigated");
    ASSERT_TRUE(navigated);
    EXPECT_EQ(navigated->session, std::optional<std::string>(session));
    EXPECT_EQ(navigated->params["frame"]["url"], url);
    auto loaded = next("Page.loadEventFired");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->session, std::optional<std::string>(session));
    EXPECT_GE(server.count("/page"), 1u);

    // Closing the target detaches the session; the run hears of it.
    ASSERT_TRUE(send(runner::Cdp::target_close_target, {{"targetId", target_id}}).ok());
    auto detached = next("Target.detachedFromTarget");
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->params["sessionId"], session);
    auto late = send(runner::Cdp::runtime_evaluate, {{"expression", "1"}}, session);
    EXPECT_FALSE(late.ok());

    // Forgotten, the context lets go of its channel. An answer comes after
    // every message read before it has been routed, so no event of the
    // context is still being handed over then.
    conn->forget_context(context_id);
    ASSERT_TRUE(send(runner::Cdp::browser_get_version).ok());
    EXPECT_FALSE(held.lock());
}

TEST_F(RealBrowser, AContextsTrafficGoesThroughItsGuardProxy) {
    test::HttpServer server("<html><body>hello through the guard</body></html>");
    auto hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    auto guard = rt.run(start_guard_proxy(hosts, browser->proxy, browser->local_service));
    auto ctx = send(runner::Cdp::target_create_browser_context,
                    {{"proxyServer", guard->server_url()}, {"proxyBypassList", "<-loopback>"}});
    ASSERT_TRUE(ctx.ok()) << ctx.error().display();
    std::string context_id = ctx.value()["browserContextId"];
    auto [tx, rx] = event_channel();
    conn->register_context(context_id, tx);
    ASSERT_TRUE(send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", context_id}}).ok());
    std::string session;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (auto ev = rx.receive_until(end)) {
        if (ev->method == "Target.attachedToTarget") {
            session = ev->params["sessionId"];
            break;
        }
    }
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), session).ok());
    auto body_after = [&](const std::string& url) {
        auto nav = send(runner::Cdp::page_navigate, {{"url", url}}, session);
        EXPECT_TRUE(nav.ok()) << nav.error().display();
        for (int i = 0; i < 200; ++i) {
            auto r = send(runner::Cdp::runtime_evaluate,
                          {{"expression", "document.readyState + '|' + document.body.innerText"}, {"returnByValue", true}},
                          session);
            std::string v = r.ok() && r.value()["result"]["value"].is_string() ? r.value()["result"]["value"].get<std::string>() : "";
            if (v.rfind("complete|", 0) == 0 && v.size() > 9) return v.substr(9);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    };
    EXPECT_EQ(body_after(server.url("/")), "hello through the guard");
    // The guard passed the page's request on in origin form.
    auto heads = server.heads();
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const std::string& h) { return h.starts_with("GET / HTTP/1.1\r\n"); }));
    // A host outside the allowed hosts gets the guard's refusal.
    EXPECT_EQ(body_after("http://blocked.test/"), "blocked by the host guard: the host is outside allowHosts\n");
    auto tunnel = send(runner::Cdp::page_navigate, {{"url", "https://blocked.test/"}}, session);
    ASSERT_TRUE(tunnel.ok());
    EXPECT_EQ(tunnel.value()["errorText"], "net::ERR_TUNNEL_CONNECTION_FAILED");
    conn->forget_context(context_id);
    ASSERT_TRUE(send(runner::Cdp::target_dispose_browser_context, {{"browserContextId", context_id}}).ok());
}

TEST_F(RealBrowser, DownloadsAreRoutedToTheirRunAndHeldToItsBounds) {
    const std::string payload(3000, 'd');
    test::HttpServer server("<html><body>page</body></html>");
    server.route("/file", test::plain(200, payload,
                                      {{"Content-Type", "application/octet-stream"},
                                       {"Content-Disposition", "attachment; filename=\"f.bin\""}}));
    auto session = attach_page();
    std::string context_id;
    fs::path folder = downloads_dir(browser->files_dir);
    fs::create_directories(folder);
    // The context of the attached page is the last one created.
    auto contexts = send(runner::Cdp::target_get_browser_contexts);
    ASSERT_TRUE(contexts.ok());
    context_id = contexts.value()["browserContextIds"].back();
    ASSERT_TRUE(send(runner::Cdp::browser_set_download_behavior, {{"behavior", "allowAndName"},
                                                     {"browserContextId", context_id},
                                                     {"downloadPath", folder.string()},
                                                     {"eventsEnabled", true}})
                    .ok());
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", server.url("/page")}}, session).ok());
    for (int i = 0; i < 200; ++i) {
        auto r = send(runner::Cdp::runtime_evaluate, {{"expression", "document.readyState"}, {"returnByValue", true}}, session);
        if (r.ok() && r.value()["result"]["value"] == "complete") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    DownloadTable table(2048, 1 << 20);
    ASSERT_TRUE(send(runner::Cdp::runtime_evaluate,
                     {{"expression", "const a = document.createElement('a'); a.href = '/file'; a.download = 'f.bin';"
                                     "document.body.appendChild(a); a.click(); 1"}},
                     session)
                    .ok());
    std::optional<std::string> bound;
    std::string final_state;
    bool began = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (auto ev = events->receive_until(end)) {
        if (ev->method == "Browser.downloadWillBegin") {
            began = true;
            table.add(ev->params["guid"]);
        } else if (ev->method == "Browser.downloadProgress") {
            uint64_t received = ev->params["receivedBytes"].is_number_unsigned() ? ev->params["receivedBytes"].get<uint64_t>() : 0;
            if (auto m = table.record_progress(ev->params["guid"], received, ev->params.value("state", "")))
                bound = m;
            final_state = ev->params.value("state", "");
            if (final_state != "inProgress") break;
        }
    }
    EXPECT_TRUE(began);
    EXPECT_EQ(bound, "bounds: download larger than 2 KiB");
    // The download's last progress event came, with the state that ends its
    // route.
    EXPECT_EQ(final_state, "completed");
}

TEST_F(RealBrowser, ACrashInTheMiddleOfACommandEndsItWithClosed) {
    auto session = attach_page();
    // Commands sent in turn on one strand reach the pipe in that order: once
    // the second is answered, the first has been written and waits.
    auto strand = boost::asio::make_strand(rt.ctx());
    auto pending = boost::asio::co_spawn(
        strand, conn->send(runner::Cdp::runtime_evaluate, {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, session),
        boost::asio::use_future);
    auto behind = boost::asio::co_spawn(strand, conn->send(runner::Cdp::browser_get_version, Json::object()), boost::asio::use_future);
    ASSERT_TRUE(behind.get().ok());
    ASSERT_EQ(::kill(browser->process.pid(), SIGKILL), 0);
    auto outcome = pending.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().display(), "browser connection closed");
    EXPECT_TRUE(conn->is_closed());
    auto after = send(runner::Cdp::browser_get_version);
    EXPECT_TRUE(after.error().is_closed());
    // Closing a dead browser still releases it, without waiting: on a
    // frozen clock no limit of the close ever comes, so it ends only on what
    // the browser's end itself brings (its exit, its pipe's end).
    auto profile = browser->profile_dir;
    auto files = browser->files_dir;
    {
        test::FrozenClock frozen;
        // The reader marks itself done right after it failed the command.
        while (!conn->reader_done()) std::this_thread::yield();
        const auto start = Clock::now();
        rt.run(close_browser(std::move(browser)));
        EXPECT_EQ(Clock::now(), start);
    }
    EXPECT_TRUE(gone_within(profile, std::chrono::seconds(10)));
    EXPECT_TRUE(gone_within(files, std::chrono::seconds(10)));
}

TEST_F(RealBrowser, CloseWithAnAnswerEndsTheBrowserAndRemovesItsFolders) {
    const auto held = test::HeldProcess::find(browser->process.pid());
    ASSERT_TRUE(held);
    auto profile = browser->profile_dir;
    auto files = browser->files_dir;
    rt.run(close_browser(std::move(browser)));
    EXPECT_TRUE(held->reaped());
    EXPECT_TRUE(conn->is_closed());
    EXPECT_TRUE(gone_within(profile, std::chrono::seconds(10)));
    EXPECT_TRUE(gone_within(files, std::chrono::seconds(10)));
}

// Chromium's singleton folder lies beside the profile (the browser's TMPDIR
// is the folder of its profile), and goes with every browser, however it
// ends: closed, killed, or caught half-way through its own shutdown with the
// profile's link to the folder already gone.
TEST(BrowserFolders, ChromiumsSingletonFolderGoesWithEveryBrowser) {
    enum class End { close, kill, link_gone };
    for (End end : {End::close, End::kill, End::link_gone}) {
        SCOPED_TRACE(static_cast<int>(end));
        test::Runtime rt{2};
        TempFolder temp;
        auto browser = rt.run(launch_browser(options_in(temp.path)));
        ASSERT_TRUE(browser->socket_dir);
        const fs::path socket_dir = *browser->socket_dir;
        EXPECT_TRUE(fs::exists(socket_dir / "SingletonSocket"));
        EXPECT_EQ(chromium_socket_dir(browser->profile_dir), socket_dir);
        EXPECT_EQ(socket_dir.parent_path(), temp.path);
        std::ifstream environ("/proc/" + std::to_string(browser->process.pid()) + "/environ");
        std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        EXPECT_NE(env.find("TMPDIR=" + temp.path.string() + '\0'), std::string::npos);
        // Nothing of the browser lies beside its two folders but that one.
        for (const auto& entry : fs::directory_iterator(temp.path))
            EXPECT_TRUE(entry.path().filename().string().starts_with("mendrel-") || entry.path() == socket_dir)
                << entry.path();
        const fs::path profile = browser->profile_dir;
        if (end == End::kill) {
            ASSERT_EQ(::kill(browser->process.pid(), SIGKILL), 0);
        }
        if (end == End::link_gone) {
            ASSERT_TRUE(test::stop_child(browser->process.pid()));
            fs::remove(profile / "SingletonSocket");
        }
        if (end == End::close)
            rt.run(close_browser(std::move(browser)));
        else
            browser.reset();
        EXPECT_TRUE(gone_within(socket_dir, std::chrono::seconds(10)));
        EXPECT_TRUE(gone_within(profile, std::chrono::seconds(10)));
    }
}

TEST_F(RealBrowser, CloseWithoutAnAnswerEndsTheBrowserAfterTheLimit) {
    const auto held = test::HeldProcess::find(browser->process.pid());
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->stop());  // it can no longer answer
    Clock::use_test_time();
    auto closing = rt.spawn(close_browser(std::move(browser)));
    // Only the limit of the unanswered close is waiting.
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    Clock::advance(kCloseExitLimit + std::chrono::seconds(1));
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(held->reaped());
}

}  // namespace
}  // namespace mendrel::runner
