#include "agent/run_engines/desktop_engine.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "agent/run_engines/cleanup_run.hpp"
#include "agent/run_engines/cleanup/clean_desktop.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "desktop/answer_words.hpp"
#include "desktop/worker_launch.hpp"
#include "runner/api/desktop_runs.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kEnginesTarget = "mendrel_agent::engines";

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

const desktop::App* listed(const std::vector<desktop::App>& apps, std::string_view text,
                           std::variant<desktop::App, std::string>& holder) {
    holder = resolve_listed_app(apps, text);
    return std::get_if<desktop::App>(&holder);
}

// Whether an entry of desktop_apps admits the profile.
bool profile_admitted(const std::vector<desktop::App>& apps, const std::vector<std::string>& desktop_apps,
                      const std::string& name, const desktop::AppProfile& profile) {
    std::variant<desktop::App, std::string> target_holder;
    const desktop::App* target = nullptr;
    bool looked = false;
    for (const auto& entry : desktop_apps) {
        if (entry == "*" || same_ignoring_ascii_case(entry, name) || same_ignoring_ascii_case(entry, profile.app)) return true;
        if (!looked) {
            target = listed(apps, profile.app, target_holder);
            looked = true;
        }
        if (!target) continue;
        std::variant<desktop::App, std::string> entry_holder;
        if (const auto* found = listed(apps, entry, entry_holder); found && found->name == target->name) return true;
    }
    return false;
}

// The set-up of a new worker stops when one of its requests ended the
// worker: what it failed with, else that the worker stopped.
std::string stopped_text(const std::optional<std::string>& failure) {
    return failure.value_or(desktop::link_failure_text(desktop::CallError::worker("the worker has stopped")));
}

}  // namespace

asio::awaitable<WorkerStart> start_worker_in_session(const Engines& engines) {
    co_return co_await desktop::launch_worker(engines.desktop_mode(), engines.kept_line_mask());
}

std::vector<std::string> allowed_app_names(const std::vector<desktop::App>& apps,
                                           const std::vector<std::string>& desktop_apps,
                                           const desktop::ProfileMap& profiles) {
    std::vector<std::string> names;
    for (const auto& entry : desktop_apps) {
        std::variant<desktop::App, std::string> holder;
        const desktop::App* app = listed(apps, entry, holder);
        if (!app) continue;
        names.push_back(app->name);
        if (!app->title.empty()) names.push_back(app->title);
        names.insert(names.end(), app->aliases.begin(), app->aliases.end());
    }
    for (const auto& [name, profile] : profiles)
        if (profile_admitted(apps, desktop_apps, name, profile)) names.push_back(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

asio::awaitable<Result<std::vector<desktop::App>, std::string>> list_worker_apps(
    std::shared_ptr<desktop::WorkerClient> worker) {
    desktop::Op op = desktop::Op::Apps{};
    auto answer = co_await worker->request(std::move(op), kAppsDeadline);
    if (!answer.ok()) co_return desktop::link_failure_text(answer.error());
    try {
        co_return desktop::read_app_list(std::move(answer).value());
    } catch (const json::ReadError& e) {
        co_return "unexpected answer: " + e.display();
    }
}

asio::awaitable<void> refresh_worker_screen(Engines& engines, std::shared_ptr<desktop::WorkerClient> worker) {
    auto raced = co_await (desktop::decode_desktop_now(*worker) || Clock::sleep(kScreenDeadline));
    if (raced.index() != 0) co_return;
    auto& now = std::get<0>(raced);
    if (!now.ok()) co_return;
    engines.set_screen(now.value().screen);
}

asio::awaitable<void> refresh_desktop_state(Engines& engines) {
    auto permit = engines.try_take_desktop();
    if (!permit) co_return;
    std::shared_ptr<desktop::WorkerClient> worker;
    {
        auto slot = co_await engines.lock_worker();
        worker = slot.running();
    }
    if (worker) co_await refresh_worker_screen(engines, std::move(worker));
}

namespace {

// Sends the notice text and waits at most 5 s; the answer does not matter.
asio::awaitable<void> send_notice(std::shared_ptr<desktop::WorkerClient> worker, std::optional<std::string> text) {
    desktop::Op op = desktop::Op::Notice{std::move(text)};
    co_await (worker->call(std::move(op)) || Clock::sleep(kNoticeDeadline));
}

// The set-up of a new worker, under the worker lock: profiles, app names,
// the start's log line, the screen, the cleanup (User mode) and the notice.
// The failure text when one of its requests ended the worker.
asio::awaitable<std::optional<std::string>> set_up_worker(Engines& engines,
                                                          std::shared_ptr<desktop::WorkerClient> worker) {
    std::optional<std::string> failure;
    if (!engines.desktop_app_profiles().empty()) {
        auto registered = co_await worker->set_profiles(engines.desktop_app_profiles());
        if (!registered.ok()) {
            failure = desktop::link_failure_text(registered.error());
            log::warn(kEnginesTarget, "registering desktop_app_profiles on worker: {}", OwnText(*failure));
        }
    }
    if (!desktop::worker_link_open(*worker)) co_return stopped_text(failure);

    if (!apps_allow_any(engines)) {
        auto listed_apps = co_await list_worker_apps(worker);
        if (listed_apps.ok()) {
            auto names = allowed_app_names(listed_apps.value(), engines.desktop_apps(), engines.desktop_app_profiles());
            engines.set_app_names(std::move(names));
        } else {
            failure = listed_apps.error();
        }
        if (!desktop::worker_link_open(*worker)) co_return stopped_text(failure);
    }

    log::event(log::Level::info, kEnginesTarget, "desktop worker started",
               {log::display("session", worker->hello().session), log::own("user", worker->hello().user)});

    co_await refresh_worker_screen(engines, worker);
    if (!desktop::worker_link_open(*worker)) co_return stopped_text(std::nullopt);

    if (std::holds_alternative<DesktopMode::User>(engines.desktop_mode().kind)) {
        const std::optional<uint64_t> run_start = engines.cleanup().run_start();
        CleanupReport report = co_await clean_desktop(engines.cleanup(), worker, run_start, false);
        // A worker the cleanup lost says nothing about the desktop.
        if (!desktop::worker_link_open(*worker)) co_return stopped_text(report.outcome);
        if (report.outcome) report.lines.push_back("not clean: " + *report.outcome);
        set_cleanup_outcome(engines, report.outcome);
        if (!report.lines.empty()) engines.cleanup().keep_notes(std::move(report.lines));
    }

    std::optional<std::string> notice = engines.notice();
    if (notice) {
        co_await send_notice(worker, std::move(notice));
        if (!desktop::worker_link_open(*worker)) co_return stopped_text(std::nullopt);
    }
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<WorkerStart> ensure_desktop_worker(Engines& engines) {
    std::optional<Engines::WorkerSlot> slot = co_await engines.lock_worker();
    if (const auto* user = std::get_if<DesktopMode::User>(&engines.desktop_mode().kind)) {
        const std::string refusal = format_desktop_user(user->name);
        if (desktop_engine_snapshot(engines).message == refusal) {
            slot->clear();
            co_return refusal;
        }
    }
    if (auto running = slot->running()) co_return running;
    slot->clear();

    auto started = co_await start_worker_in_session(engines);
    std::optional<std::string> failure;
    std::shared_ptr<desktop::WorkerClient> worker;
    if (!started.ok()) {
        failure = started.error();
    } else {
        worker = std::move(started).value();
        failure = co_await set_up_worker(engines, worker);
    }
    if (failure) {
        if (worker) desktop::end_worker(*worker);
        engines.set_start_error(*failure);
        slot.reset();
        check_desktop_session(engines);
        co_return *failure;
    }

    engines.set_worker_session(worker->hello().session, worker->hello().user);
    engines.set_start_error(std::nullopt);
    slot->put(worker);
    slot.reset();
    check_desktop_session(engines);
    co_return worker;
}

asio::awaitable<std::variant<std::string, AppRefusal>> check_run_app(Engines& engines,
                                                                     std::shared_ptr<desktop::WorkerClient> worker,
                                                                     std::string app) {
    if (apps_allow_any(engines)) co_return app;
    auto listed_apps = co_await list_worker_apps(std::move(worker));
    if (!listed_apps.ok()) co_return AppRefusal{"listing the apps: " + listed_apps.error()};
    auto names = allowed_app_names(listed_apps.value(), engines.desktop_apps(), engines.desktop_app_profiles());
    engines.set_app_names(std::move(names));
    auto checked = check_desktop_app(listed_apps.value(), engines.desktop_apps(), engines.desktop_app_profiles(), app);
    if (auto* allowed = std::get_if<AppAllowed>(&checked)) co_return std::move(allowed->name);
    co_return std::get<AppRefusal>(std::move(checked));
}

namespace {

// The desktop operations of a run over the engine's own functions.
class EngineDesktopSessions : public DesktopSessions {
public:
    explicit EngineDesktopSessions(Engines& engines) : engines_(engines) {}

    void check_desktop_session() override { agent::check_desktop_session(engines_); }

    asio::awaitable<std::shared_ptr<desktop::WorkerClient>> ensure_desktop_worker() override {
        auto started = co_await agent::ensure_desktop_worker(engines_);
        if (!started.ok()) throw Error(started.error());
        co_return std::move(started).value();
    }

    asio::awaitable<std::variant<std::string, AppRefused>> check_run_app_shared(
        std::shared_ptr<desktop::WorkerClient> worker, std::string app) override {
        auto checked = co_await check_run_app(engines_, std::move(worker), std::move(app));
        if (auto* refused = std::get_if<AppRefusal>(&checked)) co_return AppRefused{std::move(refused->text)};
        co_return std::get<std::string>(std::move(checked));
    }

    asio::awaitable<std::vector<std::string>> clean_before_run(std::shared_ptr<desktop::WorkerClient>) override {
        auto cleaned = co_await agent::clean_before_run(engines_);
        if (auto* refusal = std::get_if<std::string>(&cleaned)) throw Error(*refusal);
        co_return std::get<std::vector<std::string>>(std::move(cleaned));
    }

    asio::awaitable<std::vector<std::string>> clean_after_run(std::shared_ptr<desktop::WorkerClient>) override {
        co_return co_await agent::clean_after_run(engines_);
    }

    asio::awaitable<runner::MaskedResult> run_desktop_test(std::shared_ptr<desktop::WorkerClient> worker,
                                                        std::shared_ptr<const runner::PreparedTest> test,
                                                        std::shared_ptr<const runner::RunOptions> options) override {
        runner::DesktopEngine desktop;
        desktop.worker = std::make_shared<runner::ClientWorkerLink>(std::move(worker));
        desktop.start_app = [](runner::DesktopAppStart start) { return runner::start_desktop_run(std::move(start)); };
        runner::RunEngine engine = runner::RunEngine::desktop(std::move(desktop));
        co_return co_await runner::run_test_entry(std::move(engine), std::move(test), std::move(options));
    }

private:
    Engines& engines_;
};

}  // namespace

void install_desktop_sessions(Engines& engines) { engines.set_sessions(std::make_shared<EngineDesktopSessions>(engines)); }

}  // namespace mendrel::agent
