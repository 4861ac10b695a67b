#pragma once
// One call to the desktop worker as the step primitives see it, and the
// step error made from a failed call.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "desktop/acted.hpp"
#include "desktop/client.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The link to one running desktop worker: `call` sends one operation and
// gives the answer's value, or how the call failed.
class WorkerLink {
public:
    virtual ~WorkerLink() = default;
    virtual boost::asio::awaitable<desktop::CallResult<json::Json>> call(desktop::Op op) = 0;
    // False once the worker was ended or its link closed; never waits.
    virtual bool is_open() const = 0;
    // `call` within `limit`; when the limit passes first, the worker is
    // ended (`end`) and the call fails with "the worker did not answer {op}
    // for {n}s and was ended".
    virtual boost::asio::awaitable<desktop::CallResult<json::Json>> request(desktop::Op op, Clock::duration limit);
    // Ends the worker: its link is closed from then on.
    virtual void end() {}
    // The unanswered request that has waited longest, when there is one.
    virtual std::optional<desktop::WorkerStatus> status() const { return std::nullopt; }
};

// The link over a running worker's client.
class ClientWorkerLink : public WorkerLink {
public:
    explicit ClientWorkerLink(std::shared_ptr<desktop::WorkerClient> client) : client_(std::move(client)) {}
    boost::asio::awaitable<desktop::CallResult<json::Json>> call(desktop::Op op) override;
    bool is_open() const override { return desktop::worker_link_open(*client_); }
    boost::asio::awaitable<desktop::CallResult<json::Json>> request(desktop::Op op, Clock::duration limit) override;
    void end() override { desktop::end_worker(*client_); }
    std::optional<desktop::WorkerStatus> status() const override { return desktop::worker_status(*client_); }
    const std::shared_ptr<desktop::WorkerClient>& client() const { return client_; }

private:
    std::shared_ptr<desktop::WorkerClient> client_;
};

// The worker's own failures keep their message and kind; only the client's
// get "desktop: ".
StepError desktop_error(const desktop::CallError& error);

// The link failure of a request the worker left unanswered for `limit`.
desktop::CallError worker_unanswered(std::string_view op, Clock::duration limit);

// How the step words a refusal of `check` or `select` (`operation`), about
// the control `subject` (the selector's text form) designates: the control's
// kind is an error of the script, a missing, disabled or covered option a
// failure of the test.
StepError refusal_message(std::string_view subject, std::string_view operation, const desktop::Refusal& refusal);

// Why an element did not become ready: the last state the worker reported,
// or none when no element matched.
std::string readiness_message(std::string_view subject, const std::optional<desktop::Readiness>& last);

}  // namespace mendrel::runner
