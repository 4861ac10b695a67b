#pragma once
// The case start report: before a claimed case runs, the server is told
// that it starts (a case poll with no capacity and this case alone, marked
// started) and answers whether it may go on. Repeated until the server
// takes it or the case is stopped.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/case_worker.hpp"

namespace mendrel::agent {

// The longest wait between two tries, in seconds.
inline constexpr uint64_t kStartReportCap = 30;

// True when the run may go on, false when it must not start.
boost::asio::awaitable<bool> report_case_started(std::shared_ptr<CaseWorker> worker, const DispatchedCase& dispatched,
                                                 std::shared_ptr<runner::CancelSignal> cancel);

}  // namespace mendrel::agent
