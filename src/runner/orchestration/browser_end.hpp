#pragma once
// A run on a browser that ends or stops answering under it: the run ends at
// once with the browser named ("browser: the browser exited (killed by
// signal 9)"), and a failed run whose browser no longer answers names the
// browser rather than the wait of the step it was in.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/task.hpp"
#include "runner/engines/browser/browser_life.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/result/run_result.hpp"
#include "runner/surfaces/page/context/context.hpp"

namespace mendrel::runner {

// Returns the text once the browser has ended; never for a browser not
// watched (none).
boost::asio::awaitable<std::string> browser_ended(std::shared_ptr<const BrowserLife> life);

// Returns the text once the browser has ended or was found not answering
// ("the browser is not answering"); never for a browser not watched.
boost::asio::awaitable<std::string> browser_lost(std::shared_ptr<const BrowserLife> life);

// The run's follower of its browser: once the browser ends, the run fails
// with "browser: " and how it ended, which stops every wait of the run. A
// browser found not answering (by this run, another one, or the engine's
// check) ends the run as a whole at once, its cleanup too, which meets it
// as its error: no wait on it would ever be answered.
boost::asio::awaitable<void> follow_browser_end(std::shared_ptr<const BrowserLife> life,
                                                std::shared_ptr<RunControl> control);

// How long the browser may have said nothing before the watcher of a run on
// it asks it, and how long it may then leave the question unanswered, its
// own process sitting still, before it counts as not answering.
inline constexpr std::chrono::seconds kBrowserQuietBeforeQuestion{1};
inline constexpr std::chrono::seconds kBrowserWatchSilence{3};

// While a run is on the browser: asks it a trivial command whenever it has
// been quiet for kBrowserQuietBeforeQuestion; one that leaves it unanswered
// and says nothing at all for kBrowserWatchSilence while its process used
// (next to) no processor time is marked not answering, which ends every run
// on it at once (follow_browser_end). Ends then, or once the browser has
// ended; a run's end drops it.
boost::asio::awaitable<void> watch_browser_silence(ContextBrowser browser);

// The watchers of one run on a browser: its end (follow_browser_end) and its
// silence (watch_browser_silence), both started by watch_run_browser and
// both dropped with the value, so that every path that runs a script on a
// browser is ended the same way when the browser ends or stops answering.
class RunBrowserWatch {
public:
    RunBrowserWatch() = default;
    RunBrowserWatch(AbortOnDrop end, AbortOnDrop silence) : end_(std::move(end)), silence_(std::move(silence)) {}

private:
    // Declared in this order so that the silence watcher goes first.
    AbortOnDrop end_;
    AbortOnDrop silence_;
};

// Starts both watchers for a run under `control` on `browser`; nothing for
// none (a desktop run) or a browser not watched.
boost::asio::awaitable<RunBrowserWatch> watch_run_browser(const ContextBrowser* browser,
                                                          std::shared_ptr<RunControl> control);

// Whether the browser no longer answers, asked for what is left until
// `bound` (at least a short while, at most kBrowserAnswerLimit), as
// name_browser_failure asks it; true at once for one already found so. One
// found so is marked for good (it has not ended: its process goes with its
// close): every run on it ends at once with "browser: the browser is not
// answering", and its close waits for no answer.
boost::asio::awaitable<bool> found_not_answering(const ContextBrowser& browser, Clock::time_point bound);

// For a run that did not pass on this browser (none: a desktop run): a
// browser that ended makes the result an error naming how; one that is
// silent (asked a browser-level command, it neither answered nor sent
// anything for the whole question) makes it "browser: the browser is not
// answering". The question is given what is left until `bound` (the run's
// end), at least a short while and at most kBrowserAnswerLimit; a browser
// that talks meanwhile, whose process was at work during a question cut
// short, or (without that reading) that has not yet been silent for the
// whole kBrowserAnswerLimit counting from its last word, is busy and never
// named.
boost::asio::awaitable<void> name_browser_failure(const ContextBrowser* browser, RunResult& result,
                                                  Clock::time_point bound);

}  // namespace mendrel::runner
