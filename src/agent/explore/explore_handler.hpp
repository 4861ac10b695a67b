#pragma once
// One exploration request, from its operation word to its posted answer:
// opening a browser or desktop session into the service's table, a script
// run or an observation on a held session, a close, a trial run or a
// manual run; and the sweep that ends idle, expired and crashed sessions
// before each poll. Every refusal and failure becomes the answer; nothing
// here fails.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "agent/api/listener_answers.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/explore/explore_service.hpp"
#include "core/json.hpp"
#include "agent/api/masked_answer.hpp"

namespace mendrel::agent {

// The desktop for `holder` if it is free now; nothing when another run or
// session holds it (the holder is then dropped).
std::optional<DesktopHold> try_take_desktop(const Engines& engines, RunHolder holder);

// The answer of one request; the session table changes as the operation
// asks.
boost::asio::awaitable<MaskedAnswer> explore_request_answer(std::shared_ptr<ExploreService> service,
                                                          const ExploreRequest& request);

// Serves one request: its answer, the reservation given back, the answer
// posted.
boost::asio::awaitable<void> explore_session_loop(std::shared_ptr<ExploreService> service, ExploreRequest request);

// Ends every session that is idle 600 s, open 1800 s, or whose page,
// browser or worker is gone, leaving alone those busy with a request; each
// is closed, its desktop cleaned and handed back.
boost::asio::awaitable<void> end_explore_session(std::shared_ptr<ExploreService> service);

}  // namespace mendrel::agent
