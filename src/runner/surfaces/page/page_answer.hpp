#pragma once
// Whether a page still answers: a page whose renderer loops in a script
// that never yields, or is stopped, takes every command and answers none.
// The question is the page's own (its main thread must take it up), asked
// once a wait on the page has gone unanswered; a page found so is marked,
// and nothing of its run waits on it while the mark holds. The mark holds
// until the page answers the questions it keeps being asked.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

// How long a page may leave a trivial question unanswered before it counts
// as not answering; also the least time a wait's unanswered try must have
// had before it marks its page.
inline constexpr std::chrono::seconds kPageAnswerLimit{1};

// How long a page must have answered nothing at all before an unanswered
// question marks it: a large page's long task (a layout of many rows, a
// big picture) leaves a question waiting for seconds while the answers
// before it came moments ago; a page that loops or is stopped has been
// silent since.
inline constexpr std::chrono::seconds kPageSilenceToMark{5};

// Whether the page has answered nothing for kPageSilenceToMark (nor ever,
// since the run's waits on it began then).
bool page_silent_long(const Page& page);

// What a page that leaves a command unanswered is at, as seen from the
// outside while it is asked: whether its script engine still takes an
// interrupt (its main thread runs a script; one that never yields reaches
// its next turn of the loop, never the end of the task), and whether any
// renderer of its browser spent processor time meanwhile (a renderer at a
// long task of its own, a layout of many rows, does; a stopped one, or one
// whose thread waits on something that never comes, does not).
struct PageLife {
    bool script_running = false;
    bool renderer_working = false;
};

// Asks until `until`; a browser that does not answer counts as no renderer
// at work.
boost::asio::awaitable<PageLife> page_life(const Page& page, Clock::time_point until);

// Whether a page that left a command unanswered for kPageAnswerLimit has
// stopped answering rather than being slow: silent for kPageSilenceToMark,
// and running a script that never yields or held still. A live page at a
// long task of its own is slow, and is waited on within each operation's
// own bound.
bool page_stopped(const Page& page, const PageLife& life);

// How long a wait that ended on an unanswered command asks what the page
// is at before it tells whether the page stopped.
inline constexpr std::chrono::milliseconds kPageLifeAsk{500};

// Marks the page not answering with `why` (the first finding stays) and
// keeps asking it, on the caller's executor, one question in flight at a
// time: a trivial script (its main thread must take it up), then a picture
// of one pixel (its frames must come). Once it has answered both the mark
// is lifted (a page at a long task of its own answers once the task ends);
// the page's close ends the questions. True when marked now.
boost::asio::awaitable<bool> mark_not_answering(const Page& page, std::string why);

// Where a wait's findings mark a page: with `why` (mark_not_answering),
// when page_stopped says so of what it is at. True when marked now.
boost::asio::awaitable<bool> mark_if_stopped(const Page& page, const PageLife& life, std::string why);

// A wait whose command went unanswered for kPageAnswerLimit, at its end:
// asks what the page is at for kPageLifeAsk and marks it with `why` when it
// stopped, unless a frame of another process is what does not answer (see
// frame_not_answering). True when marked now. Without `script_counts`, a
// page whose script engine takes the interrupt is not taken for one that
// runs a script that never yields: only a page whose renderer does no work
// is marked (a page at its first layout of a huge document takes the
// interrupt between the slices of that work, however long it lasts).
boost::asio::awaitable<bool> mark_unanswered(const Page& page, std::string why, bool script_counts = true);

// The address (without its query) of a frame of the page that runs in a
// process of its own (a frame of another site) and does not answer, its
// renderer stopped or its script never yielding, while the page itself
// answers. Each frame and the page are asked a trivial question at once,
// within kPageAnswerLimit; the first silent frame that `wanted` (given its
// target id and address) accepts is told. None when the page itself is
// silent (the page is the part that stopped), or every frame answers.
boost::asio::awaitable<std::optional<std::string>> frame_not_answering(
    const Page& page, std::function<bool(const std::string& target_id, const std::string& url)> wanted = {});

// " (the frame {url} is not answering)": what a message that a frame held
// adds.
std::string frame_stopped_part(std::string_view url);

// The reason a page found not answering by the question carries.
inline constexpr std::string_view kPageNotAnswering = "the page is not answering";

// Asks the page a trivial question and waits for the answer for
// kPageAnswerLimit, or until `bound` (the caller's outer bound, such as the
// run's) when that comes first: a page that leaves it unanswered is marked
// not answering with kPageNotAnswering when page_stopped says so (asked
// within the same time), else it is only busy. True when the page answers
// (an error answer counts), is busy so, is closed, or was already marked;
// false when it is marked now. A question that `bound` cuts short of
// kPageAnswerLimit marks nothing.
boost::asio::awaitable<bool> page_answers(const Page& page, Clock::time_point bound);

// The page's not-answering reason, when it is marked; none for a page
// without state.
std::optional<std::string> page_not_answering(const Page& page);

// The reason an evidence item of such a page is not taken.
std::string not_taken_from(std::string_view why);

}  // namespace mendrel::runner
