#pragma once
// One call to the desktop worker as the step primitives see it, and the
// step error made from a failed call.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/page/step_error.hpp"

namespace mendrel::runner {

// How a worker call failed: the worker answered with a failure of kind fail
// or of kind error (its message), or the call itself failed (a text of the
// link, such as "the worker has stopped").
struct WorkerCallError {
    enum class Kind { Fail, Error, Link };
    Kind kind = Kind::Link;
    std::string message;

    static WorkerCallError fail(std::string m) { return {Kind::Fail, std::move(m)}; }
    static WorkerCallError error(std::string m) { return {Kind::Error, std::move(m)}; }
    static WorkerCallError link(std::string m) { return {Kind::Link, std::move(m)}; }
    bool operator==(const WorkerCallError&) const = default;
};

template <class T>
using WorkerResult = Result<T, WorkerCallError>;

// The link to one running desktop worker. `call` sends one operation, the
// object {"op": wire name, fields...} (the link adds the request id), and
// gives the answer's value.
class WorkerLink {
public:
    virtual ~WorkerLink() = default;
    virtual boost::asio::awaitable<WorkerResult<json::Json>> call(json::Json op) = 0;
};

// The worker's own failures keep their message; only the link's get
// "desktop: ".
StepError desktop_error(const WorkerCallError& error);

}  // namespace mendrel::runner
