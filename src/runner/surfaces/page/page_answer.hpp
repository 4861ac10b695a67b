#pragma once
// Whether a page still answers: a page whose renderer loops in a script
// that never yields, or is stopped, takes every command and answers none.
// The question is the page's own (its main thread must take it up), asked
// once a wait on the page has gone unanswered; a page found so is marked,
// and nothing of its run waits on it afterwards.

#include <chrono>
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

// The reason a page found not answering by the question carries.
inline constexpr std::string_view kPageNotAnswering = "the page is not answering";

// Asks the page a trivial question and waits for the answer until
// `until`, at most kPageAnswerLimit: a page that leaves it unanswered is
// marked not answering with kPageNotAnswering, unless it answered some
// other command within kPageSilenceToMark (it is busy, not stopped). True
// when the page answers (an error answer counts), is busy so, is closed, or
// was already marked; false when it is marked now. A question cut short by `until` before kPageAnswerLimit
// marks nothing.
boost::asio::awaitable<bool> page_answers(const Page& page, Clock::time_point until);

// The page's not-answering reason, when it is marked; none for a page
// without state.
std::optional<std::string> page_not_answering(const Page& page);

// The reason an evidence item of such a page is not taken.
std::string not_taken_from(std::string_view why);

}  // namespace mendrel::runner
