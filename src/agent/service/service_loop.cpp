#include "agent/service/service_loop.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/case_worker.hpp"
#include "agent/cases/spool.hpp"
#include "agent/run_engines/cleanup_run.hpp"
#include "agent/run_engines/cleanup/markers.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "agent/run_engines/handoff.hpp"
#include "agent/run_engines/live_notice.hpp"
#include "agent/entries.hpp"
#include "agent/explore/poll_task.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/service/apply_config.hpp"
#include "agent/api/backoff.hpp"
#include "agent/service/call_errors.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/state_files.hpp"
#include "agent/service/status_report.hpp"
#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "core/version.hpp"
#include "core/work_pools.hpp"
#include "platform/allocator.hpp"
#include "platform/cpus.hpp"
#include "platform/machine.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoTokenWait = std::chrono::seconds(60);
// A running runner says it is alive at info level this often at most.
constexpr auto kCheckinSummaryEvery = std::chrono::seconds(60);
constexpr auto kDesktopLook = std::chrono::seconds(5);
// What runs and bursts of answers freed goes back to the system as the
// check-in loop goes to sleep, at most this often: the agent's memory then
// follows the work in hand rather than its busiest moment so far, which the
// allocator alone keeps.
constexpr auto kGiveBackEvery = std::chrono::seconds(10);

std::optional<std::string> path_text(const std::optional<Path>& p) {
    if (!p) return std::nullopt;
    return p->string();
}

// The case spool's file work runs here, off the runtime's threads.
boost::asio::thread_pool& spool_pool() {
    return work_pools().lane(WorkKind::spool);
}

bool same_holder(const std::optional<DesktopHolder>& a, const std::optional<DesktopHolder>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->kind == b->kind && a->name == b->name && a->case_id == b->case_id && a->session == b->session &&
           a->suite_run == b->suite_run;
}

// Everything the service's own task keeps between its steps.
struct Loop {
    RunConfig config;
    ServiceHooks hooks;
    ApiClient api;
    std::string token;
    // The loops' senders: each paces its own rounds.
    std::unique_ptr<ServerSender> checkins = std::make_unique<ServerSender>(capped_pace(kCheckinBackoffCap));
    std::unique_ptr<ServerSender> config_pulls = std::make_unique<ServerSender>(capped_pace(kCheckinBackoffCap));
    std::shared_ptr<ServiceRunState> state;
    std::shared_ptr<CaseWorker> cases;
    Watch<uint64_t> checkin_signal{0};
    ConfigTasks config_tasks;
    std::optional<std::string> applied_artifact;
    // The configuration in force, secrets included; a fetched one that
    // equals it is not applied again.
    std::optional<MendrelAgentConfig> in_force;
    bool fetched_once = false;
    bool secrets_missing = false;
    uint32_t attempts = 0;
    // A wait of the failures in a row was cut short by the server answering
    // another call: the next failures wait in full.
    bool woken_back = false;
    std::optional<Drained> last_drained;
    // The check-ins since the last summary line, and when that was.
    uint32_t checkins_since_summary = 0;
    uint32_t failures_since_summary = 0;
    std::optional<Clock::time_point> last_summary;
    std::optional<Clock::time_point> last_give_back;
    boost::asio::any_io_executor executor;

    HostFacts host_facts() const {
        HostFacts f;
        f.hostname = host_name();
        // The host as it is, not the Windows host of the design: the
        // server sees where the agent really runs.
        f.os = "linux";
        f.arch = machine_arch();
        f.version = std::string(agent_version());
        f.browser = browser_engine_snapshot(*state->engines());
        f.desktop = enabled_desktop(*state->engines());
        return f;
    }

    boost::asio::awaitable<State> obtain_identity(const HostFacts& first_facts) {
        try {
            if (auto stored = load_state(config.state_dir)) {
                if (stored->server_url != config.server_url)
                    log::event(log::Level::warn, kServiceTarget,
                               "enrolled with a different server URL; using the stored token",
                               {log::own("enrolled", stored->server_url), log::own("configured", config.server_url)});
                co_return *stored;
            }
        } catch (const Error& e) {
            log::error(kServiceTarget, "state: {}", OwnText(e.display()));
        }

        auto env_token = platform::env(platform::env_names::kAgentToken);
        auto env_instance = platform::env(platform::env_names::kInstanceId);
        if (env_token && env_instance && env_token->size() > 3 && env_token->starts_with(kRunnerTokenPrefix)) {
            State s{config.server_url, *env_instance, *env_token};
            try {
                co_await off_runtime(spool_pool(), [&] { save_state(config.state_dir, s); });
            } catch (const Error& e) {
                log::warn(kServiceTarget, "state: {}", OwnText(e.display()));
            }
            co_return s;
        }

        ServerSender enrolments(capped_pace(kEnrollBackoffCap));
        HostFacts facts = first_facts;
        for (;;) {
            if (!config.enrollment_token) {
                log::error(kServiceTarget,
                           "not enrolled and no enrollment token configured (enrollment_token, --enrollment-token or "
                           "MENDREL_ENROLLMENT_TOKEN)");
                co_await Clock::sleep(kNoTokenWait);
                continue;
            }
            auto answer = co_await post_enroll(enrolments, api, *config.enrollment_token, facts);
            if (auto* error = std::get_if<ClientError>(&answer)) {
                log::error(kServiceTarget, "enrollment: {}", OwnText(error->text()));
                // The Retry-After, bounded, else the back-off.
                co_await Clock::sleep(enrolments.pause());
                facts = host_facts();
                continue;
            }
            const auto& enrolled = std::get<EnrollResponse>(answer);
            if (enrolled.pending_approval) log::info(kServiceTarget, "enrolled; awaiting approval");
            State s{config.server_url, enrolled.instance_id, enrolled.token};
            try {
                co_await off_runtime(spool_pool(), [&] { save_state(config.state_dir, s); });
            } catch (const Error& e) {
                log::error(kServiceTarget, "saving the enrollment state to {}: {}", OwnText(config.state_dir.string()),
                           OwnText(e.display()));
            }
            co_return s;
        }
    }

    boost::asio::awaitable<void> apply(MendrelAgentConfig cfg, bool resuming) {
        co_await apply_usage(state, cfg.usage, config.state_dir);
        apply_config(executor, config_tasks, state, cfg, config.state_dir, resuming);
        in_force = std::move(cfg);
    }

    boost::asio::awaitable<void> resume() {
        std::optional<Applied> applied;
        try {
            applied = load_applied(config.state_dir);
        } catch (const Error& e) {
            log::warn(kServiceTarget, "applied config: {}", OwnText(e.display()));
            co_return;
        }
        if (!applied) co_return;
        log::event(log::Level::info, kServiceTarget, "resuming the applied config",
                   {log::own("artifact", applied->artifact), log::display("monitors", applied->config.monitors.size())});
        secrets_missing = missing_secrets(applied->config);
        co_await apply(applied->config, true);
        applied_artifact = applied->artifact;
    }

    StatusReport build_report(uint64_t dropped) const {
        StatusReport r;
        r.version = std::string(agent_version());
        r.applied_artifact = applied_artifact;
        const auto case_message = cases->status_message();
        auto health = status_report(*state, dropped, case_message, config.desktop_user);
        r.health = health.health;
        r.message = health.message;
        r.browser = browser_engine_snapshot(*state->engines());
        r.desktop = enabled_desktop(*state->engines());
        r.results_dropped = dropped;
        if (config.explore_sessions != 0) r.explore = ExploreStatus{config.explore_sessions, config.explore_desktop};
        r.test_api = 1;
        RunLoad load;
        const uint32_t free = state->run_slots()->available();
        load.monitors = SlotLoad{state->concurrency() > free ? state->concurrency() - free : 0, state->concurrency()};
        const auto [running, total] = cases->count_running();
        load.cases = SlotLoad{running, total};
        load.sessions = hooks.explore_sessions ? hooks.explore_sessions() : SlotLoad{0, config.explore_sessions};
        r.load = load;
        r.usage = state->usage_status();
        r.live = config.live_view;
        return r;
    }

    void follow_drained(const std::optional<Drained>& drained) {
        if (same_drained(drained, last_drained)) return;
        if (drained)
            log::warn(kServiceTarget, "{}", OwnText(drained_description(*drained)));
        else
            log::info(kServiceTarget, "no longer drained: suite cases, sessions and trial runs are taken again");
        last_drained = drained;
        if (hooks.drained_notice)
            hooks.drained_notice(drained ? std::optional(drained_notice_text(*drained)) : std::nullopt);
    }

    boost::asio::awaitable<void> follow_artifact(const std::optional<std::string>& desired) {
        if (!desired) {
            if (!applied_artifact) co_return;
            log::info(kServiceTarget, "no monitors for this runner");
            MendrelAgentConfig empty;
            co_await apply(std::move(empty), false);
            in_force.reset();
            applied_artifact.reset();
            secrets_missing = false;
            co_await save_applied_config(std::nullopt);
            co_return;
        }
        if (applied_artifact == desired && !secrets_missing) co_return;

        auto fetched = co_await get_config(*config_pulls, api, token);
        if (auto* error = std::get_if<ClientError>(&fetched)) {
            if (has_status(*error, 403))
                log::info(kServiceTarget, "config not served: pending approval or quarantined");
            else
                log::warn(kServiceTarget, "pulling the config: {}", OwnText(error->text()));
            co_return;
        }
        auto& cfg = std::get<MendrelAgentConfig>(fetched);
        secrets_missing = missing_secrets(cfg);
        // The first configuration fetched is applied whatever: the resumed one
        // lacked its secrets. After that, an unchanged one changes nothing.
        if (fetched_once && in_force && *in_force == cfg) {
            // A new artifact of the same configuration: the record follows it.
            if (applied_artifact != desired) {
                Applied applied{*desired, cfg};
                co_await save_applied_config(std::move(applied));
            }
            applied_artifact = desired;
            co_return;
        }
        fetched_once = true;
        log::event(log::Level::info, kServiceTarget, "applying config",
                   {log::own("artifact", *desired), log::display("revision", cfg.revision),
                    log::display("monitors", cfg.monitors.size())});
        if (secrets_missing)
            log::warn(kServiceTarget,
                      "the config names secrets this runner did not receive; the tests that use them report errors");
        co_await apply(cfg, false);
        Applied applied{*desired, cfg};
        co_await save_applied_config(std::move(applied));
        applied_artifact = desired;
    }

    // The record is written and synced off the runtime, whose threads the
    // runs share.
    boost::asio::awaitable<void> save_applied_config(std::optional<Applied> applied) {
        auto failure = co_await off_runtime(spool_pool(), [&]() -> std::optional<Error> {
            try {
                save_applied(config.state_dir, applied);
            } catch (const Error& e) {
                return e;
            }
            return std::nullopt;
        });
        if (failure) log::warn(kServiceTarget, "saving the applied config: {}", OwnText(failure->display()));
    }

    boost::asio::awaitable<void> watch_desktop(std::optional<DesktopStatus> reported) {
        for (;;) {
            co_await Clock::sleep(kDesktopLook);
            if (!reported) continue;
            refresh_desktop_session(*state->engines());
            auto now = enabled_desktop(*state->engines());
            if (!now) continue;
            if (now->state != reported->state) co_return;
            if (!same_holder(now->holder, reported->holder)) co_return;
        }
    }

    // Before each check-in, while the desktop user's session can show a
    // desktop: the worker kept running between runs, an unclean desktop
    // cleaned again, the screen refreshed, and a second hand-off.
    boost::asio::awaitable<void> prepare_desktop() {
        Engines& engines = *state->engines();
        if (!std::holds_alternative<DesktopMode::User>(engines.desktop_mode().kind)) co_return;
        const auto desktop = desktop_engine_snapshot(engines);
        if (!desktop.state) co_return;
        switch (*desktop.state) {
            case DesktopState::active:
            case DesktopState::secure_desktop:
            case DesktopState::paused:
            case DesktopState::failed: break;
            // No worker is started in a locked, disconnected or logged-off
            // session, though the desktop engine's own judge would allow it.
            default: co_return;
        }
        {
            auto started = co_await ensure_desktop_worker(engines);
            if (!started.ok()) log::warn(kServiceTarget, "desktop worker: {}", OwnText(started.error()));
        }
        co_await retry_desktop_cleanup(engines);
        co_await refresh_desktop_state(engines);
        co_await console_handoff(engines);
    }

    // Ends when the server answers an exchange after `seen` while the
    // check-in waits out a failure that said the server was away: any
    // exchange answered and accepted (a case poll, a result upload) shows it
    // is back. Never ends otherwise: not after a success, nor when the
    // server asked for the wait, refused the check-in or gave an answer that
    // could not be read.
    boost::asio::awaitable<void> server_back(uint64_t seen, bool kept) {
        if (attempts == 0 || kept) {
            const Watch<uint64_t> never{0};
            co_await never.changed(0);
        }
        co_await server_answers(api).changed(seen);
    }

    // One info line for the first check-in answered and then at most one a
    // minute, with what the check-ins since the last line reported; each
    // failed check-in has its own warning.
    void checkin_summary(const StatusReport& report, Clock::duration next) {
        ++checkins_since_summary;
        const auto now = Clock::now();
        if (last_summary && now - *last_summary < kCheckinSummaryEvery) return;
        std::vector<log::Field> fields = {log::display("checkins", checkins_since_summary),
                                          log::display("failed", failures_since_summary),
                                          log::word("health", word(report.health))};
        if (report.load) {
            fields.push_back(log::display("monitors_busy", report.load->monitors.busy));
            fields.push_back(log::display("cases_busy", report.load->cases.busy));
        }
        fields.push_back(log::display("next_checkin_s", std::chrono::duration_cast<std::chrono::seconds>(next).count()));
        log::event(log::Level::info, kServiceTarget, "checked in", fields);
        last_summary = now;
        checkins_since_summary = 0;
        failures_since_summary = 0;
    }

    // The trim walks the heaps: on the heavy pool, not on a runtime thread
    // that runs share.
    boost::asio::awaitable<void> give_back_memory() {
        const auto now = Clock::now();
        if (last_give_back && now - *last_give_back < kGiveBackEvery) co_return;
        last_give_back = now;
        co_await off_runtime(heavy_pool(), [] { platform::give_back_free_memory(); });
    }

    boost::asio::awaitable<void> checkin_cycles() {
        uint64_t session_seen = hooks.session_change.version();
        for (;;) {
            // Taken as the turn starts: what is dropped or set aside during
            // the desktop work below goes to the next check-in, and a
            // check-in that succeeds takes off only what it reported.
            const uint64_t dropped = state->results()->dropped();
            const uint64_t set_aside = cases->set_aside_count();
            // Once per pass, so the report shows the hand-off's outcome.
            co_await console_handoff(*state->engines());
            co_await prepare_desktop();
            StatusReport report = build_report(dropped);
            // Read before the post: an exchange answered while the check-in
            // fails still ends its back-off.
            const uint64_t answers_seen = server_answers(api).version();
            auto answer = co_await post_checkin(*checkins, api, token, report);
            // A check-in the service's end cut short failed for the stop,
            // not the server: it says nothing.
            if (std::holds_alternative<ClientError>(answer) && co_await stop_requested())
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            Clock::duration wait{};
            // A wait the server asked for (Retry-After), or one after an
            // answer that failed in itself, is kept whatever else the server
            // answers meanwhile.
            bool kept = false;
            if (auto* error = std::get_if<ClientError>(&answer)) {
                ++attempts;
                ++failures_since_summary;
                if (has_status(*error, 401))
                    log::error(kServiceTarget,
                               "checkin rejected: the runner token is not valid (re-enroll by removing state.json)");
                else
                    log::warn(kServiceTarget, "checkin: {}", OwnText(error->text()));
                // The Retry-After, bounded, else the back-off.
                wait = checkins->pause();
                // The server answering elsewhere cuts one wait of a row of
                // failures short, not each: a server that answers the other
                // calls and fails every check-in would have it go again
                // after every answer it gives them.
                kept = !server_away(*error) || woken_back;
            } else {
                const auto& checkin = std::get<CheckinResponse>(answer);
                attempts = 0;
                woken_back = false;
                follow_drained(checkin.drained);
                // The desktop's notice carries the drain note.
                state->engines()->set_drain_note(
                    checkin.drained ? std::optional(drained_notice_text(*checkin.drained)) : std::nullopt);
                co_await push_desktop_notice(*state->engines());
                checkin_signal.set(checkin_signal.get() + 1);
                state->results()->acknowledge_dropped(dropped);
                cases->acknowledge_set_aside(set_aside);
                co_await follow_artifact(checkin.desired_artifact);
                wait = checkin_wait(checkin.next_checkin_s);
                checkin_summary(report, wait);
            }
            co_await give_back_memory();
            auto woke = co_await (Clock::sleep(wait) || hooks.session_change.changed(session_seen) ||
                                  watch_desktop(report.desktop) || server_back(answers_seen, kept));
            // The sessions here are this system's own: nothing on this
            // platform is a Windows event.
            if (woke.index() == 1)
                log::debug(kServiceTarget, "waking up checkin loop after a session change event");
            else if (woke.index() == 2)
                log::debug(kServiceTarget, "checking in: the desktop's state changed");
            else if (woke.index() == 3) {
                log::debug(kServiceTarget, "checking in: the server answered again");
                woken_back = true;
            }
            // A wake-up of the loop's own goes at once, whatever the pause.
            if (woke.index() != 0) checkins->wake();
            session_seen = hooks.session_change.version();
        }
    }
};

boost::asio::awaitable<void> cases_task(Watch<uint64_t> checkin_signal, std::shared_ptr<CaseWorker> worker) {
    // A check-in answered before this wait began has already moved the
    // count on, so the wait ends at once.
    co_await checkin_signal.changed(0);
    co_await spawn_case_worker(std::move(worker));
}

}  // namespace

std::shared_ptr<Engines> build_engines(const RunConfig& config) {
    EnginesSettings s;
    s.launch.chromium_args = config.chromium_args;
    s.launch.proxy = config.proxy.clone();
    s.launch.no_sandbox = config.no_sandbox;
    s.launch.local_service = is_local_system_profile();
    s.chromium = config.chromium;
    s.concurrency = config.concurrency;
    // An agent spreads its runs over a few browsers, so that one heavy page
    // does not stall the others: half the processors it may use, rounded
    // up, never more than the runs it can have in flight.
    s.browsers = browser_pool_size(platform::usable_processors(),
                                   config.concurrency + config.case_concurrency + config.explore_sessions);
    if (config.desktop_user)
        s.desktop_mode.kind = DesktopMode::User{*config.desktop_user, config.allow_admin_desktop_user};
    s.desktop_apps = config.desktop_apps;
    s.desktop_app_profiles = config.desktop_app_profiles;
    s.desktop_auto_reconnect = config.desktop_auto_reconnect;
    auto engines = Engines::create(std::move(s));
    // Desktop runs go through the desktop user's session.
    if (!engines->desktop_mode().unavailable()) install_desktop_sessions(*engines);
    return engines;
}

std::string machine_arch() {
    auto arch = platform::machine_arch();
    if (!arch) return "unknown";
    return *arch;
}

std::string host_name() {
    auto name = platform::host_name();
    if (!name) return "localhost";
    return utf8::lossy(*name);
}

Clock::duration checkin_wait(uint64_t next_checkin_s) {
    if (next_checkin_s == 0) return std::chrono::seconds(1);
    return std::chrono::seconds(std::min<uint64_t>(next_checkin_s, 3600));
}

std::string drained_description(const Drained& d) {
    std::string out = "Drained by the server";
    if (d.reason) out += ": " + *d.reason;
    return out + "; monitors keep running, no new suite cases, sessions or trial runs";
}

std::string drained_notice_text(const Drained& d) {
    return d.reason ? "Drained: " + *d.reason : std::string("Drained by the server");
}

bool same_drained(const std::optional<Drained>& a, const std::optional<Drained>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->since == b->since && a->reason == b->reason);
}

boost::asio::awaitable<void> run_service(RunConfig config, ServiceHooks hooks) {
    auto loop = std::make_shared<Loop>();
    loop->executor = co_await boost::asio::this_coro::executor;
    loop->api = build_api_client(config.server_url, path_text(config.client_cert), path_text(config.client_key),
                                 path_text(config.ca_cert));
    loop->state = std::make_shared<ServiceRunState>(hooks.engines ? hooks.engines : build_engines(config),
                                                    config.concurrency, config.proxy.clone());
    auto& state = *loop->state;
    const std::shared_ptr<Engines>& engines = state.engines();
    check_desktop_markers(engines->cleanup(), engines->desktop_mode(), config.state_dir, config.desktop_spare);
    loop->config = std::move(config);
    loop->hooks = std::move(hooks);
    Loop& l = *loop;

    // Warm the browser up; a failure shows in the browser's status.
    std::optional<std::string> warm_failure;
    try {
        co_await engines->browser().start();
    } catch (const boost::system::system_error& e) {
        // A stop while the browser starts ends the service here; it is no
        // failure of the browser.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        warm_failure = e.what();
    } catch (const std::exception& e) {
        warm_failure = e.what();
    }
    if (warm_failure) log::error(kServiceTarget, "chromium: {}", OwnText(*warm_failure));
    // A session an RDP client left is handed to the console even while the
    // runner waits for its identity.
    co_await console_handoff(*engines);

    const State identity = co_await l.obtain_identity(l.host_facts());
    l.token = identity.token;
    state.enrolled(identity.instance_id);
    log::event(log::Level::info, kServiceTarget, "enrolled", {log::own("instance_id", identity.instance_id)});
    if (!l.config.live_view) log::info(kServiceTarget, "live views are off (live_view = false)");
    const auto live = LiveRelay::create(l.config.live_view, l.api, l.token, engines, l.executor);
    state.live_relay_started(live);
    if (l.hooks.started_for_testing) l.hooks.started_for_testing(loop->state);

    // Dropping these ends every task the service started.
    std::vector<AbortOnDrop> tasks;
    if (engines->browser().most() > 1) tasks.emplace_back(spawn_task(l.executor, end_idle_browsers(engines)));
    tasks.emplace_back(spawn_task(l.executor, upload_result_task(l.api, l.token, state.results())));
    l.cases = std::make_shared<CaseWorker>(l.api, l.token, engines, resume_spool(l.config.state_dir),
                                           l.config.case_concurrency, spool_pool());
    l.cases->register_live = [live](const Uuid& case_id, const std::string& test, bool desktop) {
        return live->register_run(LiveRunKind::case_run(case_id), test, runner::RunKind::case_run,
                                  desktop ? runner::EngineKind::desktop : runner::EngineKind::browser, std::nullopt);
    };
    tasks.emplace_back(spawn_task(l.executor, cases_task(l.checkin_signal, l.cases)));
    if (l.config.explore_sessions != 0)
        log::event(log::Level::info, kServiceTarget, "exploration enabled",
                   {log::display("sessions", l.config.explore_sessions)});
    auto handler = manual_run_handler(l.api, l.token, loop->state);
    if (l.hooks.explore_poll) {
        tasks.emplace_back(spawn_task(l.executor, l.hooks.explore_poll(handler, live)));
    } else {
        // Exploration is always served; with it off the limit is 0 and the
        // poll offers no capacity.
        auto explore = ExploreService::create(l.api, l.token, engines, l.config.explore_sessions,
                                              l.config.explore_desktop, handler, live);
        if (!l.hooks.explore_sessions)
            l.hooks.explore_sessions = [explore] {
                return SlotLoad{static_cast<uint32_t>(explore->with_state().size()), explore->session_limit};
            };
        tasks.emplace_back(spawn_task(l.executor, explore_poll_task(explore)));
    }

    co_await l.resume();
    co_await l.checkin_cycles();
}

boost::asio::awaitable<void> run_service(RunConfig config) {
    ServiceHooks hooks;
    co_await run_service(std::move(config), std::move(hooks));
}

}  // namespace mendrel::agent
