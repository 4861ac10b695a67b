// `test run`: prepares the Test file, starts the engine it needs, runs it
// once, prints the summary, writes the output folder and turns the outcome
// into the exit status.

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "agent/engines/desktop_engine.hpp"
#include "agent/entries.hpp"
#include "agent/local/local_run.hpp"
#include "agent/local/result_file.hpp"
#include "agent/local/run_entry.hpp"
#include "agent/local/summary.hpp"
#include "core/error.hpp"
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

boost::asio::awaitable<int> test_run_command(TestRunArgs args) {
    auto prepared = run_local_test(args.file, args.secrets, args.env, args.params);
    if (!prepared.ok()) {
        for (const auto& message : prepared.error()) print_err(fmt::format("{}: {}", args.file.string(), message));
        co_return 3;
    }
    const LocalRun run = std::move(prepared).value();
    // With --out the evidence files are written as the run takes them.
    std::shared_ptr<OutputFolder> folder;
    if (args.out) folder = std::make_shared<OutputFolder>(*args.out);
    auto run_options = [&](ProxySettings proxy) {
        runner::RunOptions options = runner::local_run_options(args.out, args.step, std::move(proxy));
        options.evidence_sink = folder;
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
        std::optional<ProxySettings> proxy;
        try {
            proxy = proxy_settings_from_env(std::nullopt, std::nullopt);
        } catch (const Error& e) {
            print_err("error: " + e.display());
            co_return 2;
        }
        const runner::RunOptions options = run_options(proxy->clone());
        runner::BrowserLaunchOptions launch;
        launch.proxy = options.proxy.clone();
        launch.chromium = args.chromium ? args.chromium : runner::find_chromium(std::nullopt);
        launch.headed = args.headed;
        launch.no_sandbox = args.no_sandbox;
        std::unique_ptr<runner::BrowserProcess> browser;
        std::optional<std::string> failure;
        try {
            browser = co_await runner::launch_browser(launch);
        } catch (const Error& e) {
            failure = e.chain().front();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            print_err("error: " + *failure);
            co_return 2;
        }
        result = co_await run_in_browser(*browser, run, options);
        engine = fmt::format("{} {}", runner::browser_kind_text(browser->kind), browser->version);
        co_await runner::close_browser(std::move(browser));
        // The folders go before the command returns; one that resists is
        // left to the next launch's sweep.
        runner::wait_browser_dirs_removed(kFolderRemovalWait);
    }

    print_run_summary(run, engine, result);

    if (args.out) {
        std::optional<std::string> failure;
        try {
            folder->finish(result);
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
