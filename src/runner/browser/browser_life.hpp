#pragma once
// Whether a launched browser still serves its runs. Its process's exit is
// watched through the process's pidfd, so that every run on the browser
// learns of it at once, whatever the run is waiting for; a browser that
// stopped answering is told apart from a page that did.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <signal.h>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "platform/process.hpp"

namespace mendrel::runner {

class CdpConnection;

// How long a browser has to answer a browser-level command before it
// counts as not answering.
inline constexpr std::chrono::seconds kBrowserAnswerLimit{2};
// The least it has when the run's own time is already up: the browser
// process answers a browser-level command in a few milliseconds when it
// runs at all.
inline constexpr std::chrono::milliseconds kBrowserAnswerFloor{250};

// The run message of a browser that no longer answers.
inline constexpr std::string_view kBrowserNotAnswering = "the browser is not answering";

class BrowserLife {
public:
    // Marks the browser ended, with the text that says how; the first text
    // stays. True when this call ended it.
    bool end(std::string how) const;
    // The text, once the browser has ended.
    std::optional<std::string> ended() const { return state_.get(); }
    // Returns the text once the browser has ended (at once when it has).
    boost::asio::awaitable<std::string> wait_ended() const;
    // A run found the browser not answering: its close then does not wait
    // for an answer that will not come.
    void note_not_answering() const { not_answering_ = true; }
    bool not_answering() const { return not_answering_; }

private:
    mutable std::atomic<bool> not_answering_{false};
    mutable std::mutex mutex_;  // makes the first end the one kept
    Watch<std::optional<std::string>> state_{std::nullopt};
};

// How an ended process ended, from its wait status: "the browser exited
// (killed by signal 9)", "the browser exited (status 1)".
std::string browser_exit_text(const siginfo_t& info);

// Waits until the process behind `pidfd` (a descriptor of its own, taken
// over) has ended, then ends `life` with its exit text and, when that was
// news (no one had ended or closed the browser), logs it once. Ends with
// its task's cancellation otherwise.
boost::asio::awaitable<void> watch_browser_exit(platform::UniqueFd pidfd, std::shared_ptr<const BrowserLife> life);

// Whether the browser answers a browser-level command within the limit (an
// error answer counts: the browser read it), or, late, kept sending its
// messages meanwhile; a page that hangs does not keep the browser from
// answering.
boost::asio::awaitable<bool> browser_answers(CdpConnection& connection, Clock::duration limit = kBrowserAnswerLimit);

}  // namespace mendrel::runner
