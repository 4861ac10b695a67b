#include "runner/engines/browser/browser.hpp"
#include "runner/engines/browser/too_old_error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include "platform/descriptor_stream.hpp"
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/no_destructor.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "runner/engines/browser/switches.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "runner/engines/browser/browser_spawn.hpp"
#include "core/log_event.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/process_exit.hpp"

namespace mendrel::runner {

namespace {
// The smallest hard file-size limit the browser is started under.
constexpr uint64_t kBrowserFileSizeFloor = uint64_t{64} * 1024 * 1024;
}  // namespace

namespace asio = boost::asio;
using asio::ip::tcp;
using json::Json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
// Once "Browser.close" is answered, how long the exit may take (within
// kCloseExitLimit) before the kill.
constexpr std::chrono::milliseconds kCloseAnsweredExit{200};

const char* const kFixedSwitches[] = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-sync",
    // The last four: each run's context is a window of the browser's own,
    // whose interface pages (the address bar's popups, the preloaded tab
    // search) headless never shows, yet each took a renderer of its own and
    // a fifth of a processor for as long as the run went on: a third of an
    // agent's throughput of small cases.
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
    "InterestFeedContentSuggestions,msDownloadsHub,PreloadTopChromeWebUI,WebUIOmniboxPopup,WebUIOmniboxAimPopup,"
    "WebUIOmniboxFullPopup",
    "--disable-domain-reliability",
    "--metrics-recording-only",
    "--password-store=basic",
    "--use-mock-keychain",
    "--mute-audio",
    "--hide-scrollbars",
    "--force-color-profile=srgb",
    "--accept-lang=en-US",
};

asio::awaitable<void> answer_forbidden(tcp::socket socket) {
    co_await asio::async_write(socket, asio::buffer(kForbiddenAnswer), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

asio::awaitable<void> read_browser_stderr(platform::DescriptorStream stream, std::shared_ptr<StderrTail> tail) {
    asio::streambuf buffer(1 << 20);
    for (;;) {
        auto [ec, n] = co_await asio::async_read_until(stream, buffer, '\n', asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // A last line without its line feed still counts.
            if (buffer.size() == 0) co_return;
            n = buffer.size();
        }
        std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
        buffer.consume(n);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!utf8::valid(line)) co_return;
        log_event(spdlog::level::trace, "chromium", log::process_line(line));
        tail->push(std::move(line));
        if (ec) co_return;
    }
}

// A browser running as the service account must own its folders (they are
// private to their owner).
void hand_to_browser_account(const platform::Path& dir) {
    auto account = platform::local_service_account();
    if (!account) throw Error("the browser's account (nobody) does not exist");
    for (auto p : {dir, dir / "Local State"}) {
        if (const auto given = platform::change_owner_no_follow(p, account->first, account->second);
            !given.ok() && !given.error().not_found())
            throw Error(fmt::format("handing {} to the browser's account: {}", p.string(), given.error().system_text()));
    }
}

// How the process ended, when it has ("killed by signal 9",
// "exited with status 3"); looked at, not reaped.
std::optional<std::string> exit_words(const platform::ChildProcess& process) {
    const auto end = platform::peek_exit(process);
    if (!end) return std::nullopt;
    switch (end->kind) {
        case platform::ProcessEnd::Kind::exited: return fmt::format("exited with status {}", end->value);
        case platform::ProcessEnd::Kind::killed: return fmt::format("killed by signal {}", end->value);
        default: return std::nullopt;
    }
}

}  // namespace

void StderrTail::push(std::string line) {
    lines_.with([&](std::deque<std::string>& lines) {
        lines.push_back(std::move(line));
        while (lines.size() > 20) lines.pop_front();
    });
}

std::string StderrTail::joined() const {
    return lines_.with([](const std::deque<std::string>& lines) {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        return out;
    });
}

namespace {

// Every BrowserProcess alive in this process. A browser leaves the set
// before it ends, and ending every browser holds the set, so no browser
// ended from here is destroyed meanwhile.
class LiveBrowsers {
public:
    static LiveBrowsers& get() {
        static NoDestructor<LiveBrowsers> live;  // used until the process ends
        return *live;
    }
    void add(BrowserProcess* browser) {
        all_.with([&](std::set<BrowserProcess*>& all) { all.insert(browser); });
    }
    // Waits for an end_all() that is ending this one.
    void remove(BrowserProcess* browser) {
        all_.with([&](std::set<BrowserProcess*>& all) { all.erase(browser); });
    }
    void end_all() {
        all_.with([](std::set<BrowserProcess*>& all) {
            for (BrowserProcess* browser : all) browser->end();
        });
    }

private:
    Locked<std::set<BrowserProcess*>> all_;
};

}  // namespace

BrowserProcess::BrowserProcess() { LiveBrowsers::get().add(this); }

BrowserProcess::~BrowserProcess() {
    LiveBrowsers::get().remove(this);
    end();
    exit_watch = AbortOnDrop();
    connection.reset();
    refusing_listener = AbortOnDrop();
}

void BrowserProcess::end() {
    std::call_once(ended_, [this] {
        // Runs still on the browser learn that it was ended, not that it
        // died.
        life->end("the browser was ended");
        // The process first, reaped, so that nothing writes into the
        // folders while they are removed.
        process.terminate();
        lock_file.reset();
        if (!profile_dir.empty()) start_remove_browser_dirs(profile_dir, files_dir, socket_dir);
    });
}

void end_all_browsers(std::chrono::milliseconds limit) {
    LiveBrowsers::get().end_all();
    wait_browser_dirs_removed(limit);
}

std::vector<std::string> browser_switches(const BrowserLaunchOptions& options, const platform::Path& profile_dir,
                                          uint16_t refusing_port) {
    std::vector<std::string> args;
    args.push_back("--user-data-dir=" + profile_dir.string());
    for (const char* s : kFixedSwitches) args.emplace_back(s);
    if (!options.headed) args.emplace_back("--headless");
    // Chromium refuses to run as root with its sandbox on, so root implies
    // the switch, as the service account does.
    if (options.no_sandbox || options.local_service || platform::effective_user_id() == 0) args.emplace_back("--no-sandbox");
    args.insert(args.end(), options.chromium_args.begin(), options.chromium_args.end());
    args.push_back(fmt::format("--proxy-server=http://127.0.0.1:{}", refusing_port));
    args.emplace_back("--webrtc-ip-handling-policy=disable_non_proxied_udp");
    args.emplace_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    args.emplace_back("--disable-quic");
    // A headed browser shows its first page. A headless one starts without
    // it: nothing ever uses that page (each run makes its own context and
    // page), and its window, renderer and attach-detach cost the launch a
    // renderer start on a machine the runs share.
    args.emplace_back(options.headed ? "about:blank" : "--no-startup-window");
    return args;
}

void write_browser_local_state(const platform::Path& profile_dir) {
    // Microseconds since 1601-01-01, as Chromium keeps its times.
    constexpr int64_t kEpochDelta = 11644473600000000;
    auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(Clock::system_now().time_since_epoch());
    int64_t micros = kEpochDelta + std::max<int64_t>(0, since_1970.count());
    Json state = {{"password_manager",
                   {{"os_password_blank", false}, {"os_password_last_changed", std::to_string(micros)}}}};
    platform::Path file = profile_dir / "Local State";
    if (const auto wrote = platform::write_plain_file(file, json::write(state)); !wrote.ok())
        throw Error(fmt::format("writing {}: {}", file.string(), wrote.error().system_text()));
}

asio::awaitable<void> run_refusing_listener(tcp::acceptor acceptor) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            co_await Clock::sleep(std::chrono::milliseconds(100));
            continue;
        }
        asio::co_spawn(ex, answer_forbidden(std::move(socket)), asio::detached);
    }
}

namespace {

// The Chromium the options name (or the one found), once the options and
// the environment allow a launch: arguments that would take the browser's
// traffic or its DevTools past the runner are refused, and so is a
// file-size limit the browser's profile would not fit under.
platform::Path launchable_chromium(const BrowserLaunchOptions& options) {
    if (auto flag = find_proxy_flag(options.chromium_args))
        throw Error(fmt::format("the Chromium arguments set a proxy ({}): each run's traffic goes through the "
                                "runner's guard proxy; set the upstream with the runner's proxy option",
                                *flag));
    if (auto flag = find_devtools_flag(options.chromium_args))
        throw Error(fmt::format("the Chromium arguments open DevTools ({}): the runner speaks to the browser over "
                                "its pipes only, so that no other process can drive it",
                                *flag));
    const std::optional<platform::Path> found = find_chromium(options.chromium);
    if (!found && !options.chromium)
        throw Error("chromium not found (set MENDREL_CHROMIUM or the chromium path in the config)");
    if (!found || !platform::is_executable_file(*found))
        throw Error(fmt::format("chromium {} not found", (found ? *found : *options.chromium).string()));
    // The browser starts with its file-size limit raised to the hard limit;
    // a hard limit too small for its profile and cache files would end its
    // writes (and the pages that wait on them) as a test's failure would
    // read: it is the environment's, said before anything starts.
    if (auto hard = platform::file_size_hard_limit(); hard && *hard < kBrowserFileSizeFloor)
        throw Error(fmt::format("the file-size limit ({} KiB, as `ulimit -f` sets it) is below the {} MiB the "
                                "browser writes its profile and cache with; raise it where the agent starts",
                                *hard / 1024, kBrowserFileSizeFloor / (1024 * 1024)));
    return *found;
}

// The folder the browser's folders are made in (the one the service's
// start-up sweep looks in), swept of what ended processes left. Named in
// full: the browser's TMPDIR must not depend on its working folder.
platform::Path browser_temp_folder(const BrowserLaunchOptions& options) {
    platform::Path temp = options.temp_dir ? *options.temp_dir : agent_temp_dir(options.local_service);
    if (temp.is_relative()) {
        if (auto whole = platform::absolute_path(temp); whole.ok()) temp = std::move(whole).value();
    }
    prepare_browser_dirs(temp, std::chrono::milliseconds(0));
    return temp;
}

// Fills the new profile folder before the browser starts on it.
void set_up_profile(const platform::Path& profile_dir, bool local_service) {
    write_browser_local_state(profile_dir);
    if (local_service) {
        // The service's browser runs as another account, which may not
        // write to the folder of its profile: its temporary folder lies in
        // its profile, named relative to it (its working folder), so the
        // socket's path stays short however deep the profile lies.
        create_private_dir(profile_dir / kBrowserTempName);
        hand_to_browser_account(profile_dir);
        hand_to_browser_account(profile_dir / kBrowserTempName);
    }
}

// A listener on a port of 127.0.0.1 of its own, for the refusing proxy.
tcp::acceptor open_refusing_acceptor(const asio::any_io_executor& ex) {
    tcp::acceptor acceptor(ex);
    tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    boost::system::error_code ec;
    acceptor.open(loopback.protocol(), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw Error(ec.message());
    return acceptor;
}

// Starts the browser. It works in the agent's own working folder, so a
// relative path in the configured arguments means what it says there. Its
// TMPDIR is the folder of its profile: Chromium's singleton folder lies
// beside the profile, where its release and the sweep find it, and the
// socket's path stays short (a folder inside the profile, named in full,
// would take it past the length a socket's path may have). The service's
// browser works in its profile (see set_up_profile), so its executable is
// named in full.
ChromiumSpawn spawn_browser_process(const BrowserLaunchOptions& options, const platform::Path& executable,
                                    const platform::Path& temp, const platform::Path& profile_dir,
                                    const std::vector<std::string>& args) {
    try {
        std::optional<platform::Path> working_dir;
        std::string browser_temp = temp.string();
        std::string program = executable.string();
        if (options.local_service) {
            working_dir = profile_dir;
            browser_temp = std::string(kBrowserTempName);
            if (const auto whole = platform::absolute_path(executable); whole.ok()) program = whole.value().string();
        }
        return spawn_chromium_with_pipes(program, args, options.local_service, working_dir, browser_temp);
    } catch (const std::system_error& e) {
        throw Error(fmt::format("starting {}: {}", executable.string(), e.code().message()));
    }
}

// The browser's answer to its first question (its version), within the
// start limit. A browser that does not answer in time, or exits first, is
// ended by `end_failed` before the launch fails with its last words.
asio::awaitable<Json> first_browser_answer(CdpConnection& connection, const BrowserLife& life,
                                           const StderrTail& tail, const platform::ChildProcess& process,
                                           const std::function<void()>& end_failed) {
    auto first = co_await (connection.send(Cdp::browser_get_version, Json::object()) || Clock::sleep(kStartLimit) ||
                           life.wait_ended());
    if (first.index() == 1) {
        end_failed();
        throw Error("chromium did not start within 30s");
    }
    const bool exited = first.index() == 2;
    CdpResult answer = exited ? CdpResult() : std::get<0>(std::move(first));
    if (exited || !answer.ok()) {
        if (exited || answer.error().is_closed()) {
            // Its last words; how it ended only when it said nothing.
            co_await Clock::sleep(std::chrono::milliseconds(200));
            std::string told = tail.joined();
            if (told.empty()) told = exit_words(process).value_or("");
            end_failed();
            throw Error("chromium exited before it answered: " + told);
        }
        throw Error("chromium: " + answer.error().display());
    }
    co_return std::move(answer).value();
}

// The version the browser's answer to its first question names.
BrowserVersion answered_version(const Json& info) {
    auto text_of = [&](const char* key) {
        auto it = info.is_object() ? info.find(key) : info.end();
        return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return read_browser_version(text_of("product"), text_of("userAgent"));
}

// Every page and shared worker the browser opens from now on is attached,
// held until the run that owns it has set it up.
asio::awaitable<void> attach_browser_targets(CdpConnection& connection) {
    Json attach = {{"autoAttach", true},
                   {"filter", Json::array({{{"type", "page"}}, {{"type", "shared_worker"}}})},
                   {"flatten", true},
                   {"waitForDebuggerOnStart", true}};
    CdpResult attached = co_await connection.send(Cdp::target_set_auto_attach, std::move(attach));
    if (!attached.ok()) throw Error(attached.error().display());
}

}  // namespace

asio::awaitable<std::unique_ptr<BrowserProcess>> launch_browser(const BrowserLaunchOptions& options_ref) {
    const BrowserLaunchOptions options = options_ref;
    auto ex = co_await asio::this_coro::executor;
    const auto launch_started = Clock::now();

    const platform::Path executable = launchable_chromium(options);
    BrowserKind kind = browser_kind_from_path(executable.string());
    const platform::Path temp = browser_temp_folder(options);
    const std::string id = Uuid::v7().text();
    const platform::Path profile_dir = temp / (std::string(kProfilePrefix) + id);
    create_private_dir(profile_dir);
    // Until the record below owns them, a failed or abandoned launch removes
    // the folders it made, after the spawned process (declared later, so
    // ended first) is gone.
    struct RemoveUnlessOwned {
        platform::Path profile_dir, files_dir;
        bool owned = false;
        ~RemoveUnlessOwned() {
            if (!owned) start_remove_browser_dirs(profile_dir, files_dir);
        }
    } folders{profile_dir, {}};
    platform::UniqueFd lock = lock_browser_profile(profile_dir);
    set_up_profile(profile_dir, options.local_service);

    tcp::acceptor acceptor = open_refusing_acceptor(ex);
    uint16_t refusing_port = acceptor.local_endpoint().port();
    AbortOnDrop listener(spawn_task(ex, run_refusing_listener(std::move(acceptor))));
    const std::vector<std::string> args = browser_switches(options, profile_dir, refusing_port);

    ChromiumSpawn spawned = spawn_browser_process(options, executable, temp, profile_dir, args);
    auto connection = CdpConnection::create(ex, std::move(spawned.devtools_read), std::move(spawned.devtools_write));
    auto tail = std::make_shared<StderrTail>();
    asio::co_spawn(ex, read_browser_stderr(platform::descriptor_stream(ex, std::move(spawned.stderr_read)), tail),
                   asio::detached);

    // A browser that failed its start is ended, its whole process group with
    // it, and its profile removed before the launch fails: nothing of it
    // outlives the command that tried it. What resists is left to the
    // background removal.
    const std::function<void()> end_failed = [&] {
        spawned.process.terminate();
        lock.reset();
        if (remove_browser_profile(profile_dir)) folders.owned = true;
    };
    // The process is watched from its start: a browser killed before it
    // answers may leave children that hold its pipe open, so the pipe alone
    // would not tell.
    auto life = std::make_shared<BrowserLife>();
    AbortOnDrop exit_watch;
    if (auto fd = platform::dup_cloexec(spawned.process.pidfd()); fd.ok())
        exit_watch = AbortOnDrop(spawn_task(ex, watch_browser_exit(std::move(fd).value(), life)));
    const Json info = co_await first_browser_answer(*connection, *life, *tail, spawned.process, end_failed);
    const BrowserVersion seen = answered_version(info);
    const std::string version = seen.version;
    if (seen.is_edge) kind = BrowserKind::Edge;

    const platform::Path files_dir = temp / (std::string(kFilesPrefix) + id);
    folders.files_dir = files_dir;
    create_private_dir(files_dir);
    if (options.local_service) hand_to_browser_account(files_dir);

    auto browser = std::make_unique<BrowserProcess>();
    browser->connection = std::move(connection);
    browser->process = std::move(spawned.process);
    browser->profile_dir = profile_dir;
    browser->files_dir = files_dir;
    // The browser made it before it answered.
    browser->socket_dir = chromium_socket_dir(profile_dir);
    browser->lock_file = std::move(lock);
    browser->refusing_listener = std::move(listener);
    browser->version = version;
    browser->proxy = std::make_shared<const ProxySettings>(options.proxy.clone());
    browser->local_service = options.local_service;
    browser->kind = kind;
    browser->refusing_port = refusing_port;
    folders.owned = true;
    browser->life = life;
    browser->exit_watch = std::move(exit_watch);

    if (auto too_old = check_browser_version(kind, version)) {
        co_await close_browser(std::move(browser));
        throw TooOldError(*too_old);
    }
    co_await attach_browser_targets(*browser->connection);
    const auto launch_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launch_started).count();
    log::event(log::Level::debug, "mdr_runner::open", "browser launched", {log::display("ms", launch_ms)});
    browser->life->note_launched();
    co_return browser;
}

asio::awaitable<void> close_browser(std::unique_ptr<BrowserProcess> browser) {
    if (!browser) co_return;
    // Its exit from here on is the one asked for.
    browser->life->end("the browser was closed");
    auto conn = browser->connection;
    // The answer and the exit share one limit: a browser that does not
    // answer may still be on its way out, and one that does not exit is
    // killed by the release.
    auto limit = Clock::now() + kCloseExitLimit;
    if (browser->life->not_answering()) {
        // A run found it not answering: it is ended at once.
        limit = Clock::now();
    } else {
        auto answered = co_await (conn->send(Cdp::browser_close, Json::object()) || Clock::sleep_until(limit));
        // Answered, or its pipe closed: the browser is on its way out and
        // gets a short while for it, however busy the machine; then the kill.
        if (answered.index() == 0) limit = std::min(limit, Clock::now() + kCloseAnsweredExit);
    }
    // Each pause between two checks ends early when the process ends (its
    // pidfd turns readable), so that the exit is seen when it happens.
    std::optional<platform::DescriptorStream> exit_watch;
    if (auto fd = platform::dup_cloexec(browser->process.pidfd()); fd.ok())
        exit_watch.emplace(platform::descriptor_stream(co_await asio::this_coro::executor, std::move(fd).value()));
    while (platform::process_running(browser->process) && Clock::now() < limit) {
        const auto pause = std::min(limit, Clock::now() + std::chrono::milliseconds(100));
        if (exit_watch)
            co_await (exit_watch->async_wait(platform::DescriptorStream::wait_read,
                                             asio::as_tuple(asio::use_awaitable)) ||
                      Clock::sleep_until(pause));
        else
            co_await Clock::sleep_until(pause);
    }
    exit_watch.reset();
    browser.reset();
    // The ended process closes the pipe; wait (bounded) until the reader has
    // failed what was still pending, so no reply lands after our caller's
    // runtime is gone.
    const auto reader_limit = Clock::now() + kCloseReaderWait;
    while (!conn->reader_done() && Clock::now() < reader_limit)
        co_await Clock::sleep_until(std::min(reader_limit, Clock::now() + std::chrono::milliseconds(10)));
}

}  // namespace mendrel::runner
