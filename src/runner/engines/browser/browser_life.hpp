#pragma once
// Whether a launched browser still serves its runs. Its process's exit is
// watched through the process's pidfd, so that every run on the browser
// learns of it at once, whatever the run is waiting for; a browser that
// stopped answering is told apart from a page that did.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"
#include "platform/process.hpp"
#include "platform/process_exit.hpp"

namespace mendrel::runner {

class CdpConnection;

// How long a browser may be silent, asked a browser-level command, before
// a run names it as not answering.
inline constexpr std::chrono::seconds kBrowserAnswerLimit{2};

// The run message of a browser that no longer answers.
inline constexpr std::string_view kBrowserNotAnswering = "the browser is not answering";

class BrowserLife {
public:
    // Marks the browser ended, with the text that says how; the first text
    // stays. True when this call ended it.
    bool end(std::string how) const;
    // The text, once the browser has ended.
    std::optional<std::string> ended() const {
        return facts_.with([](const Facts& f) { return f.end; });
    }
    // Returns the text once the browser has ended (at once when it has).
    boost::asio::awaitable<std::string> wait_ended() const;
    // The browser was found not answering (by a run, or by the engine's
    // check): it has not ended (its process is still there, and ends with
    // its close), but every run on it ends at once, and its close does not
    // wait for an answer that will not come.
    void note_not_answering() const;
    bool not_answering() const {
        return facts_.with([](const Facts& f) { return f.not_answering; });
    }
    // Returns once the browser has ended or was found not answering, with
    // how it ended or "the browser is not answering" (at once when it has).
    boost::asio::awaitable<std::string> wait_lost() const;
    // What wait_lost gives, once it would return; none before.
    std::optional<std::string> lost() const;
    // Its launch has handed it out: from then on its exit is news of its
    // own; before, the launch's error tells it.
    void note_launched() const {
        facts_.with([](Facts& f) { f.launched = true; });
    }
    bool launched() const {
        return facts_.with([](const Facts& f) { return f.launched; });
    }

private:
    struct Facts {
        std::optional<std::string> end;  // the first end is the one kept
        bool not_answering = false;
        bool launched = false;
    };
    mutable Locked<Facts> facts_;
    // Its version moves when the browser ends or is found not answering,
    // once the facts say so, so that a wait for either wakes; its value
    // means nothing.
    Watch<bool> changed_{false};
};

// How an ended process ended, from its wait status: "the browser exited
// (killed by signal 9)", "the browser exited (status 1)"; "the browser
// exited" when that is unknown.
std::string browser_exit_text(const std::optional<platform::ProcessEnd>& end);

// Waits until the process behind `pidfd` (a descriptor of its own, taken
// over) has ended, then ends `life` with its exit text and, when that was
// news (no one had ended or closed the browser), logs it once: as a warning
// for a launched browser, at debug during its launch (whose error says it).
// Ends with its task's cancellation otherwise.
boost::asio::awaitable<void> watch_browser_exit(platform::UniqueFd pidfd, std::shared_ptr<const BrowserLife> life);

// What a health check of a browser found. The browser target is asked a
// trivial command ("Browser.getVersion"); the bound is one of silence: it
// starts when the command is sent and starts again with every message the
// browser sends (an event, another run's answer), so a browser that is busy
// (a page's long task, a flood of events, a large answer on its way) is
// never taken for one that stopped.
enum class BrowserHealth {
    answers,  // it answered (an error answer counts: the browser read it)
    busy,     // no answer yet at `give_up`, but the browser kept talking
    silent,   // no answer and nothing at all from the browser for the bound
    closed,   // its connection is closed
};

// Asks the browser and waits until it answers, until it has been silent for
// `bound`, or until `give_up` (none: as long as it keeps talking). Words the
// browser wrote before the question are no answer to it, even when our
// reader, kept waiting, takes them only during it: the silence counts from
// the moment the reader has taken them.
boost::asio::awaitable<BrowserHealth> check_browser_health(CdpConnection& connection, Clock::duration bound,
                                                           std::optional<Clock::time_point> give_up = std::nullopt);

// The same question, given until `give_up` alone: silent when the browser
// said nothing from the moment our reader had taken its earlier words
// until `give_up`; busy when it talked meanwhile. For a question cut short,
// where what the silence means is weighed by the caller.
boost::asio::awaitable<BrowserHealth> check_browser_health_until(CdpConnection& connection,
                                                                 Clock::time_point give_up);

}  // namespace mendrel::runner
