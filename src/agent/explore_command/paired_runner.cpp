// `explore`: lends this computer to the service as an exploration runner
// until Ctrl-C or the tray's stop sharing. It enrolls with the pairing
// code, keeps the runner identity and the case results waiting for upload
// in memory only, serves exploration, suite cases and live views, and
// unpairs when it is stopped.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "agent/api/backoff.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/case_worker.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "agent/entries.hpp"
#include "agent/explore/poll_task.hpp"
#include "agent/explore/explore_service.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/explore_command/paired_checkin.hpp"
#include "agent/service/service_loop.hpp"
#include "core/error.hpp"
#include "core/no_destructor.hpp"
#include "core/proxy_settings.hpp"
#include "core/terminal_text.hpp"
#include "core/task.hpp"
#include "core/version.hpp"
#include "desktop/client.hpp"
#include "platform/simulated/sessions.hpp"
#include "runner/api/launched_browser.hpp"
#include "platform/proxy_env.hpp"
#include "platform/signal_wait.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kTrayLook = std::chrono::milliseconds(500);

// Spool work of the folderless spool runs here.
asio::thread_pool& paired_pool() {
    static NoDestructor<asio::thread_pool> pool(1);  // work may still run while the process ends
    return *pool;
}

void out_line(const std::string& text) { write_terminal(stdout, text + "\n"); }

void err_line(const std::string& text) { write_terminal(stderr, text + "\n"); }

std::shared_ptr<Engines> paired_engines(uint32_t sessions, bool headed, std::optional<Path> chromium,
                                        bool no_sandbox, bool desktop, ProxySettings proxy) {
    EnginesSettings s;
    s.launch.proxy = std::move(proxy);
    s.launch.headed = headed;
    s.launch.no_sandbox = no_sandbox;
    s.launch.local_service = false;
    s.chromium = std::move(chromium);
    s.concurrency = sessions;
    if (desktop) {
        s.desktop_mode.kind = DesktopMode::Console{true};
        s.desktop_apps = {"*"};
    } else {
        s.desktop_mode.kind = DesktopMode::Unavailable{"not paired with --desktop"};
    }
    auto engines = Engines::create(std::move(s));
    if (desktop) install_desktop_sessions(*engines);
    return engines;
}

// Takes the browser out of the engine and lets this command's reference
// go: the last reference ends the browser process and removes its folders,
// so a session still using it keeps it until it is done.
asio::awaitable<void> close_engine_browser(Engines& engines) { co_await engines.browser().release(); }

enum class Stop { ctrl_c, tray };

asio::awaitable<Stop> wait_ctrl_c(platform::SignalWait& signals) {
    co_await signals.wait();
    co_return Stop::ctrl_c;
}

// Takes the desktop worker out of the engine's slot and lets it go.
asio::awaitable<void> release_desktop_worker(Engines& engines) {
    std::shared_ptr<desktop::WorkerClient> worker;
    {
        auto slot = co_await engines.lock_worker();
        worker = slot.take();
    }
}

// Reads the engine's worker each time: a worker started again after a
// crash carries the flag from then on.
asio::awaitable<Stop> watch_tray(std::shared_ptr<Engines> engines) {
    for (;;) {
        co_await Clock::sleep(kTrayLook);
        bool stop = false;
        {
            auto slot = co_await engines->lock_worker();
            stop = slot.worker() && slot.worker()->stop_sharing_requested();
        }
        if (stop) co_return Stop::tray;
    }
}

// Ctrl-C, or the tray's stop sharing of the paired desktop worker.
asio::awaitable<Stop> paired_wait_stop(platform::SignalWait& signals, std::shared_ptr<Engines> engines) {
    auto first = co_await (wait_ctrl_c(signals) || watch_tray(std::move(engines)));
    co_return first.index() == 0 ? std::get<0>(first) : std::get<1>(first);
}

}  // namespace

asio::awaitable<void> run_paired(std::string server_url, std::string pair, uint32_t sessions, bool headed,
                                 std::optional<Path> chromium, bool no_sandbox, std::optional<Path> ca_cert,
                                 bool desktop) {
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::string> ca_text;
    if (ca_cert) ca_text = ca_cert->string();
    ApiClient api = build_api_client(server_url, std::nullopt, std::nullopt, ca_text);
    ProxySettings proxy = platform::proxy_settings_from_env(std::nullopt, std::nullopt);
    auto engines = paired_engines(sessions, headed, std::move(chromium), no_sandbox, desktop, std::move(proxy));

    // A launch failure is recorded in the browser's status by the engine
    // and ends the command before any server call.
    std::optional<Error> launch_failed;
    try {
        co_await engines->browser().start();
    } catch (const Error& e) {
        launch_failed = e;
    } catch (const std::exception& e) {
        launch_failed = Error(e.what());
    }
    if (launch_failed) throw std::move(*launch_failed);

    // From here on every early end closes the browser this command launched.
    std::optional<Error> failed;
    std::string token;
    if (desktop) {
        // The engine starts the worker in this session with --paired, sets
        // it up and keeps it in its slot.
        std::optional<std::string> desktop_failure;
        try {
            auto started = co_await ensure_desktop_worker(*engines);
            if (!started.ok()) desktop_failure = started.error();
        } catch (const std::exception& e) {
            desktop_failure = e.what();
        }
        if (desktop_failure) failed = Error(fmt::format("desktop: {}", *desktop_failure));
    }
    if (!failed) {
        HostFacts facts;
        facts.hostname = host_name();
        facts.os = "linux";
        facts.arch = machine_arch();
        facts.version = std::string(agent_version());
        facts.browser = browser_engine_snapshot(*engines);
        if (desktop) {
            auto d = desktop_engine_snapshot(*engines);
            if (d.enabled) facts.desktop = std::move(d);
        }
        // One attempt: a pairing code that fails is the user's to renew.
        ServerSender pairing(capped_pace(kEnrollBackoffCap));
        auto enrolled = co_await post_enroll(pairing, api, pair, std::move(facts));
        if (auto* error = std::get_if<ClientError>(&enrolled)) {
            const auto* status = std::get_if<ClientError::Status>(&error->kind);
            if (status && status->status == 401)
                failed = Error("the pairing code is invalid, used or expired; create a new one on the Tests page");
            else
                failed = Error(error->text());
        } else {
            token = std::get<EnrollResponse>(enrolled).token;
        }
    }
    if (failed) {
        co_await release_desktop_worker(*engines);
        co_await close_engine_browser(*engines);
        throw std::move(*failed);
    }

    // Ctrl-C is heard from before the runner says it is paired; SIGTERM and
    // SIGHUP (a closed terminal) stop it the same way, unpaired and with
    // its browser's folders removed, instead of killing it.
    platform::SignalWait signals(executor);
    for (auto stop_signal :
         {platform::StopSignal::interrupt, platform::StopSignal::terminate, platform::StopSignal::hangup}) {
        if (failed) break;
        if (auto ec = signals.add(stop_signal))
            failed = Error(fmt::format("listening for Ctrl-C: {} (os error {})", ec.message(), ec.value()));
    }
    if (failed) {
        co_await release_desktop_worker(*engines);
        co_await close_engine_browser(*engines);
        throw std::move(*failed);
    }

    out_line(fmt::format("Paired: this computer is your exploration runner ({} sessions at once, {}).", sessions,
                         desktop ? "pages and apps" : "pages"));
    out_line("The assistant and `mendrelctl test explore` use it now. Stop with Ctrl-C.");

    auto relay = LiveRelay::create(true, api, token, engines, executor);
    auto service = ExploreService::create(api, token, engines, sessions, desktop, std::nullopt, relay);
    AbortOnDrop poll(spawn_task(executor, explore_poll_task(service)));

    auto cases = std::make_shared<CaseWorker>(api, token, engines, CaseSpool{}, sessions, paired_pool());
    cases->register_live = [relay](const Uuid& case_id, const std::string& test, bool on_desktop) {
        return relay->register_run(LiveRunKind::case_run(case_id), test, runner::RunKind::case_run,
                                   on_desktop ? runner::EngineKind::desktop : runner::EngineKind::browser,
                                   std::nullopt);
    };
    auto start = std::make_shared<Notify>();
    AbortOnDrop cases_task(spawn_task(executor, paired_cases_task(cases, start)));
    PairedCheckin checkin{api, token, engines, cases, start, sessions, desktop};
    AbortOnDrop checkin_task(spawn_task(executor, paired_checkin(std::move(checkin))));

    const Stop stop = co_await paired_wait_stop(signals, engines);
    if (stop == Stop::tray) out_line("Sharing stopped from the tray icon.");

    poll = AbortOnDrop();
    cases_task = AbortOnDrop();
    checkin_task = AbortOnDrop();
    out_line("Unpairing…");

    ServerSender unpairing(capped_pace(kCheckinBackoffCap));
    auto unpaired = co_await post_unpair(unpairing, api, token);
    if (auto* error = std::get_if<ClientError>(&unpaired))
        err_line(fmt::format("unpairing failed ({}); the server removes the runner after an hour", error->text()));

    co_await close_engine_browser(*engines);
    co_await release_desktop_worker(*engines);
}

}  // namespace mendrel::agent
