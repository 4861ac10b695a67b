#pragma once
// The case-result uploader: posts the spooled results one per request, in
// ascending order of run id, and applies the receipt that names each: an
// accepted result leaves the spool, one whose evidence was refused stays
// without it and is posted again, a refused one is dropped. Failed posts
// wait Retry-After in full, whoever wakes the uploader; the back-off after
// a server that was away ends early on a wake-up (a newly spooled result,
// a case poll answered again).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/case_worker.hpp"

namespace mendrel::agent {

// Runs until its task is ended. `steps` is told after each step of an
// upload cycle (crash tests end the uploader there); nobody by default.
boost::asio::awaitable<void> upload_case_results(std::shared_ptr<CaseWorker> worker, UploadHook steps = {});

}  // namespace mendrel::agent
