// `test run`: prepares the Test file, starts the engine it needs, runs it
// once, prints the summary, writes the output folder and turns the outcome
// into the exit status.

#include <cstdio>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/engines/desktop_engine.hpp"
#include "agent/entries.hpp"
#include "agent/local/local_run.hpp"
#include "agent/local/result_file.hpp"
#include "agent/local/run_entry.hpp"
#include "agent/local/summary.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "core/terminal.hpp"
#include "core/proxy_settings.hpp"
#include "runner/browser/browser.hpp"
#include "runner/browser/browser_dirs.hpp"
#include "runner/browser/chromium_path.hpp"
#include "runner/entry/run_entry.hpp"

namespace mendrel::agent {

namespace {

// The removal of a closed browser's folders normally ends at its first
// attempt.
constexpr std::chrono::seconds kFolderRemovalWait{2};

void print_err(const std::string& line) { write_terminal(stderr, line + "\n"); }

void print_out(const std::string& line) { write_terminal(stdout, line + "\n"); }

int status_of(runner::RunOutcome outcome) {
    switch (outcome) {
    case runner::RunOutcome::Passed: return 0;
    case runner::RunOutcome::Failed: return 1;
    case runner::RunOutcome::Error: return 2;
    }
    return 2;
}

}  // namespace

namespace {

struct LaunchOutcome {
    std::unique_ptr<runner::BrowserProcess> browser;
    std::optional<std::string> failure;
};

boost::asio::awaitable<void> launch_task(runner::BrowserLaunchOptions launch, OneShot<LaunchOutcome>::Sender reply) {
    LaunchOutcome outcome;
    try {
        outcome.browser = co_await runner::launch_browser(launch);
    } catch (const Error& e) {
        outcome.failure = e.chain().front();
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    reply.send(std::move(outcome));
}

// The browser's launch as a task of its own, started before the test is
// fully prepared so that Chromium starts while the script is checked.
class BrowserLaunch {
public:
    BrowserLaunch(const boost::asio::any_io_executor& ex, const TestRunArgs& args, const ProxySettings& proxy)
        : BrowserLaunch(ex, launch_options(args, proxy), OneShot<LaunchOutcome>::make()) {}

    boost::asio::awaitable<LaunchOutcome> outcome() {
        auto got = co_await reply_.receive();
        if (!got) co_return LaunchOutcome{nullptr, std::string("the browser launch broke off")};
        co_return std::move(*got);
    }

    // For a run that will not happen: the launch is cut where it stands,
    // and a browser it started, whether it had answered yet or not, is
    // ended with its folders before this returns.
    boost::asio::awaitable<void> abandon() {
        task_.abort();
        auto got = co_await reply_.receive();
        if (got) got->browser.reset();
        runner::wait_browser_dirs_removed(kFolderRemovalWait);
    }

private:
    BrowserLaunch(const boost::asio::any_io_executor& ex, runner::BrowserLaunchOptions launch,
                  std::pair<OneShot<LaunchOutcome>::Sender, OneShot<LaunchOutcome>::Receiver> reply)
        : task_(spawn_task(ex, launch_task(std::move(launch), std::move(reply.first)))),
          reply_(std::move(reply.second)) {}

    static runner::BrowserLaunchOptions launch_options(const TestRunArgs& args, const ProxySettings& proxy) {
        runner::BrowserLaunchOptions launch;
        launch.proxy = proxy.clone();
        launch.chromium = args.chromium ? args.chromium : runner::find_chromium(std::nullopt);
        launch.headed = args.headed;
        launch.no_sandbox = args.no_sandbox;
        return launch;
    }

    TaskHandle task_;
    OneShot<LaunchOutcome>::Receiver reply_;
};

}  // namespace

boost::asio::awaitable<int> test_run_command(TestRunArgs args, boost::asio::thread_pool& blocking) {
    auto loaded = load_local_test(args.file);
    if (!loaded.ok()) {
        for (const auto& message : loaded.error()) print_err(fmt::format("{}: {}", args.file.string(), message));
        co_return 3;
    }
    // A browser test's browser starts now; a proxy setting that cannot be
    // read is reported once the test has been prepared.
    std::optional<ProxySettings> proxy;
    std::optional<std::string> proxy_failure;
    std::optional<BrowserLaunch> launch;
    if (loaded.value().is_browser()) {
        try {
            proxy = proxy_settings_from_env(std::nullopt, std::nullopt);
        } catch (const Error& e) {
            proxy_failure = e.display();
        }
        if (proxy) launch.emplace(co_await boost::asio::this_coro::executor, args, *proxy);
    }

    // The preparation checks the script, which takes a while: it runs off
    // the runtime, so that the launch goes on meanwhile.
    auto prepared = co_await off_runtime(blocking, [&] {
        return prepare_local_test(loaded.value(), args.file, args.secrets, args.env, args.params);
    });
    if (!prepared.ok()) {
        if (launch) co_await launch->abandon();
        for (const auto& message : prepared.error()) print_err(fmt::format("{}: {}", args.file.string(), message));
        co_return 3;
    }
    const LocalRun run = std::move(prepared).value();
    // With --out the evidence files are written as the run takes them; the
    // evidence that went missing is listed either way.
    std::shared_ptr<OutputFolder> folder;
    if (args.out) folder = std::make_shared<OutputFolder>(*args.out);
    auto evidence = std::make_shared<LocalEvidence>(folder);
    auto run_options = [&](ProxySettings proxy) {
        runner::RunOptions options = runner::local_run_options(args.out, args.step, std::move(proxy));
        options.evidence_sink = evidence;
        return options;
    };

    runner::RunResult result;
    std::string engine;
    if (run.is_desktop()) {
        // The desktop of this session, every app allowed, no cleanups.
        EnginesSettings settings;
        settings.desktop_mode.kind = DesktopMode::Console{false};
        settings.desktop_apps = {"*"};
        auto engines = Engines::create(std::move(settings));
        install_desktop_sessions(*engines);
        auto started = co_await ensure_desktop_worker(*engines);
        if (!started.ok()) {
            print_err("error: desktop: " + started.error());
            co_return 2;
        }
        auto options = std::make_shared<const runner::RunOptions>(run_options(ProxySettings::direct()));
        result = co_await engines->sessions->run_desktop_test(std::move(started).value(),
                                                              std::make_shared<const LocalRun>(run), options);
        engine = "desktop, " + std::get<spec::Desktop>(run.target).app;
        // The worker ends with the engines, here, before anything is printed.
    } else {
        if (proxy_failure) {
            print_err("error: " + *proxy_failure);
            co_return 2;
        }
        const runner::RunOptions options = run_options(proxy->clone());
        LaunchOutcome launched = co_await launch->outcome();
        if (launched.failure) {
            print_err("error: " + *launched.failure);
            co_return 2;
        }
        std::unique_ptr<runner::BrowserProcess> browser = std::move(launched.browser);
        result = co_await run_in_browser(*browser, run, options);
        engine = fmt::format("{} {}", runner::browser_kind_text(browser->kind), browser->version);
        co_await runner::close_browser(std::move(browser));
        // The folders go before the command returns; one that resists is
        // left to the next launch's sweep.
        runner::wait_browser_dirs_removed(kFolderRemovalWait);
    }

    print_run_summary(run, engine, result, evidence->missing_items());

    if (args.out) {
        std::optional<std::string> failure;
        try {
            folder->finish(result, evidence->missing_items());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            print_err(fmt::format("writing {}: {}", args.out->string(), *failure));
            co_return 2;
        }
        print_out("evidence: " + args.out->string());
    }
    co_return status_of(result.result);
}

}  // namespace mendrel::agent
