#pragma once
// Runs a script through the engine task with a fake run on the other side:
// a step loop that answers each request through a handler, and the run
// setup's part of the end-of-script hand-over.

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runner/orchestration/cleanup_handover.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/request.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "runner/engines/script/host/script_task.hpp"
#include "runner/support/built_test.hpp"

namespace mendrel::runner::testing {

struct SeenRequest {
    std::string op;
    json::Json args;  // as an array
    std::optional<uint32_t> line;
};

struct ScriptRun {
    std::vector<SeenRequest> requests;
    std::optional<ScriptError> result;
    // The end-of-script notice and the main phase's outcome decided then.
    std::optional<json::Json> notice;
    std::optional<PhaseOutcome> main_outcome;
    std::shared_ptr<RunControl> control;

    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (auto& r : requests) out.push_back(r.op);
        return out;
    }
    std::vector<std::string> prints() const {
        std::vector<std::string> out;
        for (auto& r : requests)
            if (r.op == "print") out.push_back(r.args[0].get<std::string>());
        return out;
    }
};

// Gives the answer for one request; nothing drops the reply unanswered.
using Handler = std::function<std::optional<ScriptReply>(const ScriptRequest&)>;

inline std::optional<ScriptReply> answer_null(const ScriptRequest&) { return ScriptReply::ok(nullptr); }

struct RunOptions {
    std::string params = "{}";
    Clock::duration budget = std::chrono::seconds(30);
    Clock::duration cleanup_budget = std::chrono::seconds(30);
    // The answer to the end-of-script request (null starts the cleanup).
    std::optional<ScriptReply> end_answer = ScriptReply::ok(nullptr);
    // The run's control; a fresh one with `budget` when not given.
    std::shared_ptr<RunControl> control;
};

// A run record for the hand-over: a desktop test without a session, with
// the cleanup budget given.
inline std::unique_ptr<RunContext> handover_run(std::shared_ptr<RunControl> control, Clock::duration cleanup_budget) {
    runner::TestInputs inputs;
    inputs.target = documents::Desktop{"app", {}, {}};
    inputs.evidence = documents::EvidenceMode::off;
    inputs.bounds.cleanup_timeout = cleanup_budget;
    auto prepared = test::built_test(std::move(inputs));
    return std::make_unique<RunContext>(prepared, std::make_shared<runner::RunOptions>(), std::move(control),
                                        Uuid::v7(), Clock::now());
}

// The transition at the marker, run to its end on this thread, then the
// marker's answer.
inline void hand_over(RunContext& run, ScriptRequest& request) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, cleanup_transition(run, request), boost::asio::detached);
    io.run();
    answer_request(request, ScriptReply::ok(nullptr));
}

inline ScriptRun run_script(const std::string& script, Handler handler = answer_null, RunOptions options = {}) {
    ScriptRun out;
    out.control = options.control ? options.control : RunControl::make(options.budget);
    auto [sender, receiver] = make_request_channel();
    auto run = handover_run(out.control, options.cleanup_budget);
    std::optional<ScriptError> result;
    std::thread task([&, sender = std::move(sender)]() mutable {
        result = run_script_task(script, options.params, std::move(sender), out.control);
    });
    while (auto request = receiver.receive_blocking()) {
        json::Json args = json::Json::array();
        for (auto& a : request->args) args.push_back(a);
        out.requests.push_back(SeenRequest{request->op, args, request->line});
        if (request->op == kEndOfScriptOp) {
            out.notice = request->args.at(0);
            if (options.end_answer && !options.end_answer->is_error) {
                hand_over(*run, *request);
                out.main_outcome = run->main_outcome;
            } else if (options.end_answer) {
                answer_request(*request, *options.end_answer);
            }
            continue;
        }
        // Answered as the run answers: early to the host, then the slot.
        if (auto reply = handler(*request)) answer_request(*request, std::move(*reply));
    }
    task.join();
    out.result = std::move(result);
    return out;
}

}  // namespace mendrel::runner::testing
