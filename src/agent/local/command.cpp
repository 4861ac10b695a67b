// `test run`: prepares the Test file, starts the engine it needs, runs it
// once, prints the summary, writes the output folder and turns the outcome
// into the exit status.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/run_engines/desktop_engine.hpp"
#include "agent/entries.hpp"
#include "agent/local/interrupt.hpp"
#include "agent/local/local_run.hpp"
#include "agent/local/result_file.hpp"
#include "agent/local/local_handoff.hpp"
#include "agent/local/step_choice.hpp"
#include "agent/local/summary.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "core/terminal_text.hpp"
#include "desktop/client.hpp"
#include "core/proxy_settings.hpp"
#include "runner/api/launched_browser.hpp"
#include "platform/job.hpp"
#include "platform/simulated_desktop/missing_desktop.hpp"
#include "runner/api/run.hpp"
#include "runner/api/masking.hpp"
#include "runner/api/script.hpp"
#include "platform/proxy_env.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The removal of a closed browser's folders normally ends at its first
// attempt.
constexpr std::chrono::seconds kFolderRemovalWait{2};
// After a run the command exits within 2 s of the run's end: the removal of
// its browser's folders goes on while the result is written, and is waited
// for until this long after the run's end at most, whatever the disk does.
constexpr std::chrono::milliseconds kFolderRemovalAfterRun{1500};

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

namespace {

// When the command began, on both clocks: a run that never started began
// then, however late the signal came.
struct CommandStart {
    Clock::time_point at = Clock::now();
    std::chrono::system_clock::time_point wall = Clock::system_now();
};

// The result of a run that was interrupted before it started.
runner::MaskedResult interrupted_result(const LocalRun& run, const CommandStart& started) {
    runner::MaskedResult result = runner::ResultMasker::report(run, TextMasker::fixed("interrupted"));
    result.set_timing(started.wall, runner::whole_ms(Clock::now() - started.at));
    return result;
}

// The end of every run that ran or was meant to: the summary, the output
// folder, the status (128 plus the signal's number once one came). A run
// that a signal cut short is told as interrupted, whatever it recorded.
int finish_run(const TestRunArgs& args, OutputFolder* folder, const LocalEvidence& evidence, const LocalRun& run,
               const std::string& engine, runner::MaskedResult& result, const RunInterrupt& interrupt, bool cut_short,
               bool& not_written) {
    if (cut_short) result.set_outcome(runner::RunOutcome::Error, TextMasker::fixed("interrupted"));
    const auto missing = evidence.missing_items();
    // The folder is written before the summary is told, so that the
    // summary's header never stands over a result that was not written.
    std::optional<std::string> failure;
    if (folder) {
        try {
            folder->finish(result, missing);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    print_run_summary(run, engine, result, missing, failure, cut_short);
    if (failure) {
        // A result that was asked for and not written fails the command,
        // stopped or not: its status is never the one of a written result.
        print_err(fmt::format("writing {}: {}", args.out->string(), *failure));
        not_written = true;
        return 2;
    }
    if (folder) print_out("evidence: " + args.out->string());
    return interrupt.signal() ? interrupt.exit_status() : status_of(result->result);
}

}  // namespace

namespace {

// A run the signal stopped ends by itself (the signal aborts its control);
// one still going after the grace loses its browser, which ends every wait
// on it. `held` closes when this lets go of the browser.
boost::asio::awaitable<void> end_browser_after_grace(const RunInterrupt& interrupt, runner::BrowserProcess& browser,
                                                     OneShot<bool>::Sender held) {
    co_await interrupt.wait_then_grace();
    browser.end();
    held.send(true);
}

// The same for a desktop run: its worker is ended, which ends every call
// the run waits on.
boost::asio::awaitable<void> end_worker_after_grace(const RunInterrupt& interrupt,
                                                    std::shared_ptr<desktop::WorkerClient> worker,
                                                    OneShot<bool>::Sender held) {
    co_await interrupt.wait_then_grace();
    desktop::end_worker(*worker);
    held.send(true);
}

// Nothing of this browser is used again and its profile goes with it: it
// is ended at once rather than asked to close, whose orderly shutdown of
// every process takes the better part of a second, and several on a busy
// machine, after the run's reported end. The removal of its folders starts
// here; the command waits for it once the result is written.
boost::asio::awaitable<void> end_browser(std::unique_ptr<runner::BrowserProcess> browser) {
    browser->end();
    co_await runner::close_browser(std::move(browser));
}

boost::asio::awaitable<int> run_command(TestRunArgs& args, boost::asio::thread_pool& blocking,
                                        const RunInterrupt& interrupt, bool& not_written);

}  // namespace

boost::asio::awaitable<int> test_run_command(TestRunArgs args, boost::asio::thread_pool& blocking) {
    const auto ex = co_await boost::asio::this_coro::executor;
    // Heard before anything else: a signal from here on ends the command
    // with 128 plus its number, never by the signal's default action.
    const RunInterrupt interrupt(ex);
    bool not_written = false;
    const int status = co_await run_command(args, blocking, interrupt, not_written);
    if (not_written) co_return status;
    co_return interrupt.signal() ? interrupt.exit_status() : status;
}

namespace {

boost::asio::awaitable<int> run_command(TestRunArgs& args, boost::asio::thread_pool& blocking,
                                        const RunInterrupt& interrupt, bool& not_written) {
    const auto ex = co_await boost::asio::this_coro::executor;
    const CommandStart started;

    // The output folder is left as it is until the run starts: a test that
    // cannot be prepared, or an engine that cannot be set up, writes no
    // result and keeps the earlier run's. Made ready then, an earlier run's
    // result.json never stands for this run's; a folder that cannot take
    // the result is told after the run and its summary.
    std::shared_ptr<OutputFolder> folder;
    if (args.out) folder = std::make_shared<OutputFolder>(*args.out);
    auto ready_folder = [&] {
        if (folder) folder->prepare();
    };
    // The script host the run will use starts now, while the test is read.
    runner::host::start_script_host_for_one_run();

    // Reading the file and its embedded files takes a while for a large one.
    auto loaded = co_await off_runtime(blocking, [&] { return load_local_test(args.file); });
    if (!loaded.ok()) {
        for (const auto& message : masked_with_given_secrets(std::move(loaded).error(), args.secrets))
            print_err(fmt::format("{}: {}", args.file.string(), message));
        co_return 3;
    }
    // A browser test's browser starts now; a proxy setting that cannot be
    // read is reported once the test has been prepared.
    std::optional<ProxySettings> proxy;
    std::optional<std::string> proxy_failure;
    std::optional<BrowserLaunch> launch;
    if (loaded.value().is_browser()) {
        try {
            proxy = platform::proxy_settings_from_env(std::nullopt, std::nullopt);
        } catch (const Error& e) {
            proxy_failure = e.display();
        }
        // A command already stopped starts no browser.
        if (proxy && !interrupt.signal()) launch.emplace(ex, args, *proxy);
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
    const std::shared_ptr<const LocalRun> prepared_run = std::move(prepared).value();
    const LocalRun& run = *prepared_run;
    if (interrupt.signal() && !launch) {
        ready_folder();
        runner::MaskedResult never = interrupted_result(run, started);
        co_return co_await off_runtime(blocking, [&] {
            return finish_run(args, folder.get(), LocalEvidence(folder), run,
                              run.is_desktop() ? "desktop not started" : "browser not started", never, interrupt, true, not_written);
        });
    }
    if (args.step) {
        StepChoice choice = check_stop_step(run.script, run.unreachable, run.lines, *args.step);
        if (choice.refusal) {
            if (launch) co_await launch->abandon();
            print_err("error: " + *choice.refusal);
            co_return 2;
        }
        if (choice.warning) print_err("warning: " + *choice.warning);
    }
    // With --out the evidence files are written as the run takes them; the
    // evidence that went missing is listed either way.
    auto evidence = std::make_shared<LocalEvidence>(folder);
    auto run_options = [&](ProxySettings proxy) {
        runner::RunOptions options = runner::local_run_options(args.out, args.step, std::move(proxy));
        // A folder that cannot take the result takes no downloads either.
        if (folder && !folder->ready()) options.downloads_dir.reset();
        options.evidence_sink = evidence;
        options.cancel = interrupt.cancel();
        return options;
    };

    runner::MaskedResult result;
    std::string engine;
    bool cut_short = false;
    std::optional<Clock::time_point> run_ended;
    if (run.is_desktop()) {
        engine = "desktop, " + std::get<documents::Desktop>(run.target).app;
        if (auto missing = platform::desktop::missing_desktop_text()) {
            print_err("error: desktop: " + *missing);
            co_return 2;
        }
        // The desktop of this session, every app allowed, no cleanups.
        EnginesSettings settings;
        settings.desktop_mode.kind = DesktopMode::Console{false};
        settings.desktop_apps = {"*"};
        auto engines = Engines::create(std::move(settings));
        install_desktop_sessions(*engines);
        auto started_worker = co_await ensure_desktop_worker(*engines);
        if (!started_worker.ok()) {
            print_err("error: desktop: " + started_worker.error());
            co_return 2;
        }
        // The worker ends with the engines.
        ready_folder();
        auto options = std::make_shared<const runner::RunOptions>(run_options(ProxySettings::direct()));
        std::shared_ptr<desktop::WorkerClient> worker = std::move(started_worker).value();
        // The worker and whatever it starts (the app above all) form a job
        // that ends before the command does: a worker still waiting for an
        // app's window would otherwise run on with the app after the run
        // has been reported.
        std::optional<platform::ProcessJob> worker_job;
        if (auto pid = desktop::worker_process_id(*worker)) {
            int error = 0;
            worker_job = platform::ProcessJob::create(*pid, error);
        }
        {
            // As with a browser: the run ends by itself with what it did, and
            // one still going after the grace loses its worker.
            auto [held, let_go] = OneShot<bool>::make();
            TaskHandle backstop = spawn_task(ex, end_worker_after_grace(interrupt, worker, std::move(held)));
            result = co_await engines->sessions()->run_desktop_test(worker, prepared_run, options);
            backstop.abort();
            co_await let_go.receive();
        }
        cut_short = interrupt.signal() != 0;
        // The worker ends here, with its app, before anything is printed.
        if (worker_job) worker_job->kill_all();
        desktop::end_worker(*worker);
    } else {
        if (proxy_failure) {
            print_err("error: " + *proxy_failure);
            co_return 2;
        }
        auto launched_or_stopped = co_await (launch->outcome() || interrupt.wait());
        if (launched_or_stopped.index() == 1) {
            // Interrupted before the browser answered: it is ended with its
            // folders, and the run never starts.
            co_await launch->abandon();
            ready_folder();
            runner::MaskedResult never = interrupted_result(run, started);
            co_return co_await off_runtime(blocking, [&] {
                return finish_run(args, folder.get(), *evidence, run, "browser not started", never, interrupt, true, not_written);
            });
        }
        LaunchOutcome launched = std::move(std::get<0>(launched_or_stopped));
        if (launched.failure) {
            // What the failed launch could not remove at once goes before
            // the command returns too.
            runner::wait_browser_dirs_removed(kFolderRemovalWait);
            print_err("error: " + *launched.failure);
            co_return 2;
        }
        std::unique_ptr<runner::BrowserProcess> browser = std::move(launched.browser);
        ready_folder();
        const runner::RunOptions options = run_options(proxy->clone());
        {
            auto [held, let_go] = OneShot<bool>::make();
            TaskHandle backstop = spawn_task(ex, end_browser_after_grace(interrupt, *browser, std::move(held)));
            result = co_await run_in_browser(*browser, prepared_run, options);
            run_ended = Clock::now();
            backstop.abort();
            co_await let_go.receive();
        }
        cut_short = interrupt.signal() != 0;
        engine = fmt::format("{} {}", runner::browser_kind_text(browser->kind), browser->version);
        co_await end_browser(std::move(browser));
    }
    // The result's atomic write waits for the disk, and so does the wait
    // for the browser's folders: off the runtime.
    co_return co_await off_runtime(blocking, [&] {
        const int status =
            finish_run(args, folder.get(), *evidence, run, engine, result, interrupt, cut_short, not_written);
        // The folders go before the command returns, unless their removal
        // outlasts its share of the command's end (a disk that stalls): it
        // is then left where it stands, to the next launch's sweep.
        if (run_ended) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*run_ended + kFolderRemovalAfterRun - Clock::now());
            runner::wait_browser_dirs_removed(std::max(left, std::chrono::milliseconds(0)));
        }
        return status;
    });
}

}  // namespace

}  // namespace mendrel::agent
