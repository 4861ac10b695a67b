#pragma once
// Results made without a run.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/run/prepared_run.hpp"
#include "core/masked_text.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

// An error result made without a run: a new run id, started now, no steps.
runner::MaskedResult run_finished_report(const PreparedRun& run, MaskedText message);
// The same with a message that may carry the run's text (a failure's):
// masked with the run's secrets, whose table is made off the runtime as a
// run's is.
boost::asio::awaitable<runner::MaskedResult> run_finished_report(const PreparedRun& run, std::string message);

}  // namespace mendrel::agent
