#include "runner/orchestration/browser_end.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "platform/job.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "platform/pid.hpp"
#include "core/log.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::string> browser_ended(std::shared_ptr<const BrowserLife> life) {
    if (!life) {
        const Watch<uint64_t> never{0};
        co_await never.changed(0);
    }
    co_return co_await life->wait_ended();
}

asio::awaitable<std::string> browser_lost(std::shared_ptr<const BrowserLife> life) {
    if (!life) {
        const Watch<uint64_t> never{0};
        co_await never.changed(0);
    }
    co_return co_await life->wait_lost();
}

asio::awaitable<void> follow_browser_end(std::shared_ptr<const BrowserLife> life, std::shared_ptr<RunControl> control) {
    if (!life) co_return;
    const std::string how = co_await life->wait_lost();
    if (life->not_answering())
        control->abort(fmt::format("browser: {}", how), CleanupOnAbort::fails);
    else
        control->fail(fmt::format("browser: {}", how));
}

asio::awaitable<RunBrowserWatch> watch_run_browser(const ContextBrowser* browser,
                                                   std::shared_ptr<RunControl> control) {
    if (!browser || !browser->life) co_return RunBrowserWatch();
    const auto ex = co_await asio::this_coro::executor;
    AbortOnDrop end(spawn_task(ex, follow_browser_end(browser->life, std::move(control))));
    AbortOnDrop silence(spawn_task(ex, watch_browser_silence(*browser)));
    co_return RunBrowserWatch(std::move(end), std::move(silence));
}

namespace {

// The shortest question; also the least time over which the processor time
// is weighed, however quickly the question ended. It fits in what the run's
// end keeps for itself.
constexpr std::chrono::milliseconds kShortestQuestion{250};
static_assert(kShortestQuestion <= kEndReserve);

// The browser's process and its helpers (GPU, network, page processes):
// the processor time they have used, and whether the browser's own process
// is stopped.
asio::awaitable<std::optional<platform::ProcessTreeState>> tree_state(platform::Pid pid) {
    co_return co_await off_runtime(heavy_pool(), [pid] { return platform::process_tree_state(pid); });
}

// Whether the browser sat still between two readings: its own process
// stopped, or it and its helpers used at most `most` and waited for the
// processor no longer than that (a helper that ended meanwhile takes its
// time out of the sums: that is work, not stillness). A browser kept from
// the processor by a loaded machine uses none and is not still: it waits
// to run, and its answer with it.
bool sat_still(const platform::ProcessTreeState& before, const platform::ProcessTreeState& after,
               std::chrono::milliseconds most) {
    if (after.stopped) return true;
    const auto used = after.cpu - before.cpu;
    const auto waited = after.waited - before.waited;
    return used >= std::chrono::milliseconds::zero() && used <= most &&
           waited >= std::chrono::microseconds::zero() && waited <= most;
}

// Whether the browser says nothing, asked for `limit`. A short question
// near the run's end proves nothing alone: a browser busy with one large
// piece of work (a big capture, which its GPU process does while its own
// process waits) is quiet for a while. When the question was cut short,
// what the browser's processes did meanwhile tells: its own process
// stopped is still (though a page process may spin on), and so is a tree
// of processes that used no processor time at all; any use is a busy
// browser, since on a loaded machine a busy one may get a small share of so
// short a question, and a browser named for a run's failure that did not
// cause it is worse than one left unnamed (the run ends at its bound
// either way). Without that reading, only one
// that has said nothing for the whole answer limit, the question included,
// counts. Silence from the last word alone would miss a browser stopped a
// moment before the end, and take one alone with a heavy page, idle while
// its run searched the last capture and busy with the next, for stopped.
// Silent, answers (busy counts so) or closed: a question that fails on the
// closed pipe tells of a browser gone before our reader has read the pipe's
// end.
asio::awaitable<BrowserHealth> browser_silent(const ContextBrowser& browser, Clock::duration limit) {
    const bool cut_short = limit < kBrowserAnswerLimit && browser.process > 0;
    std::optional<platform::ProcessTreeState> before;
    if (cut_short) before = co_await tree_state(browser.process);
    const auto health = co_await check_browser_health_until(*browser.connection, Clock::now() + limit);
    if (health == BrowserHealth::closed || browser.connection->is_closed()) co_return BrowserHealth::closed;
    if (health != BrowserHealth::silent) co_return BrowserHealth::answers;
    bool silent = Clock::now() - browser.connection->last_received() >= kBrowserAnswerLimit;
    if (before) {
        if (const auto after = co_await tree_state(browser.process)) {
            silent = sat_still(*before, *after, std::chrono::milliseconds::zero());
            log::event(log::Level::debug, "mdr_runner::browser", "a silent browser's processes over the question",
                       {log::display("cpu_ms", (after->cpu - before->cpu).count()),
                        log::display("waited_us", (after->waited - before->waited).count()),
                        log::display("stopped", after->stopped), log::display("still", silent)});
        }
    }
    co_return silent ? BrowserHealth::silent : BrowserHealth::answers;
}

// What the question of found_not_answering found: silent (now marked),
// closed, or neither.
asio::awaitable<BrowserHealth> ask_not_answering(const ContextBrowser& browser, Clock::time_point bound) {
    if (browser.life && browser.life->not_answering()) co_return BrowserHealth::silent;
    if (!browser.connection || browser.connection->is_closed()) co_return BrowserHealth::closed;
    if (browser.life && browser.life->ended()) co_return BrowserHealth::closed;
    const auto limit = std::clamp<Clock::duration>(bound - Clock::now(), kShortestQuestion, kBrowserAnswerLimit);
    const auto health = co_await browser_silent(browser, limit);
    if (health == BrowserHealth::silent && browser.life) browser.life->note_not_answering();
    co_return health;
}

// The most processor time a browser and its helpers that sit still
// (stopped, hung) use over the watcher's question; one kept from the processor by a
// busy machine still takes its turns, and its answer with them.
constexpr std::chrono::milliseconds kStillProcess{20};

}  // namespace

asio::awaitable<void> watch_browser_silence(ContextBrowser browser) {
    if (!browser.connection || !browser.life) co_return;
    for (;;) {
        if (browser.connection->is_closed() || browser.life->ended() || browser.life->not_answering()) co_return;
        const auto ask_at = browser.connection->last_received() + kBrowserQuietBeforeQuestion;
        if (Clock::now() < ask_at) {
            co_await Clock::sleep_until(ask_at);
            continue;
        }
        std::optional<platform::ProcessTreeState> before;
        if (browser.process > 0) before = co_await tree_state(browser.process);
        const auto health = co_await check_browser_health(*browser.connection, kBrowserWatchSilence);
        if (health == BrowserHealth::closed) co_return;
        if (health == BrowserHealth::silent) {
            // What its processes did tells a browser that sits still from
            // one starved by a loaded machine or waiting on its helpers;
            // without that reading the silence alone.
            bool still = true;
            if (before)
                if (const auto after = co_await tree_state(browser.process))
                    still = sat_still(*before, *after, kStillProcess);
            if (still && !browser.connection->is_closed() && !browser.life->ended()) {
                log::event(log::Level::info, "mdr_runner::browser",
                           "the browser neither answered nor sent anything while a run was on it",
                           {log::display("silent_s", kBrowserWatchSilence.count())});
                browser.life->note_not_answering();
                co_return;
            }
        }
        co_await Clock::sleep(kBrowserQuietBeforeQuestion);
    }
}

asio::awaitable<bool> found_not_answering(const ContextBrowser& browser, Clock::time_point bound) {
    co_return co_await ask_not_answering(browser, bound) == BrowserHealth::silent;
}

asio::awaitable<void> name_browser_failure(const ContextBrowser* browser, RunResult& result, Clock::time_point bound) {
    if (!browser || result.result == RunOutcome::Passed) co_return;
    auto ended = [&]() -> std::optional<std::string> {
        if (!browser->life) return std::nullopt;
        if (browser->life->not_answering()) return std::string(kBrowserNotAnswering);
        return browser->life->ended();
    };
    std::optional<std::string> how = ended();
    if (!how && browser->connection) {
        // The question fits in what is left of the run's end, within
        // bounds: the run still ends in time. Only silence for that whole
        // while names the browser; one that talks meanwhile is busy.
        // A command sent after the browser's end fails on the closed pipe
        // before our reader has read to the pipe's end and marked the
        // connection closed: the question's closed answer counts as closed.
        const BrowserHealth health = browser->connection->is_closed()
                                         ? BrowserHealth::closed
                                         : co_await ask_not_answering(*browser, bound);
        if (health == BrowserHealth::closed) {
            // The pipe ends with the process: the exit's text follows.
            how = ended();
            if (!how) {
                const auto exit_wait =
                    std::clamp<Clock::duration>(bound - Clock::now(), kShortestQuestion, kBrowserAnswerLimit);
                auto raced = co_await (browser_ended(browser->life) || Clock::sleep(exit_wait));
                how = raced.index() == 0 ? std::get<0>(std::move(raced)) : std::string("browser connection closed");
            }
        } else if (health == BrowserHealth::silent) {
            how = ended().value_or(std::string(kBrowserNotAnswering));
        }
    }
    if (!how) co_return;
    // The step the browser's end cut was no failure of the test: it is the
    // browser's error too, with the run's message.
    const std::string named = fmt::format("browser: {}", *how);
    const std::optional<std::string> was = result.message;
    for (auto& step : result.steps) {
        if (step.result != StepOutcome::Failed && step.result != StepOutcome::Error) continue;
        if (!step.error || !was) continue;
        if (*step.error != *was && *was != "cleanup failed: " + *step.error) continue;
        step.result = StepOutcome::Error;
        step.error = named;
    }
    result.result = RunOutcome::Error;
    result.message = named;
}

}  // namespace mendrel::runner
