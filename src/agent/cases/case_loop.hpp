#pragma once
// The case loop: keeps up to 16 case polls in flight (a primary poll with
// the runner's held list whenever it changed, further polls offering newly
// freed capacity), claims the cases the server gives with its own polls'
// answers, starts one run task per case, stops the held cases the server
// cancels, and backs off after failed polls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/case_worker.hpp"
#include "core/clock.hpp"
#include "core/task.hpp"

namespace mendrel::agent {

// The case loop and the uploader side by side, until the task is ended;
// `upload_steps` goes to the uploader (see upload_case_results).
boost::asio::awaitable<void> spawn_case_worker(std::shared_ptr<CaseWorker> worker, UploadHook upload_steps = {});

// The loop as it goes to wait, its wake-up already fixed.
struct CaseLoopWait {
    size_t polls = 0;         // in flight
    uint32_t failures = 0;    // failed polls in a row
    Clock::time_point until;  // the wait ends then at the latest
};

// Told of each pass of the case loop as it goes to wait: what it last did
// (`watch`) and its wait.
class CaseLoopObserver {
public:
    virtual ~CaseLoopObserver() = default;
    virtual void loop_waits(const PollWatch& watch, const CaseLoopWait& wait) = 0;
};

// The observer of the worker's own loop: each pass goes to the worker
// (`note_loop`), for the check-in to tell a loop that stopped polling.
std::shared_ptr<CaseLoopObserver> worker_loop_notes(std::shared_ptr<CaseWorker> worker);

// Never returns; `observer` is told of each wait.
boost::asio::awaitable<void> case_loop(std::shared_ptr<CaseWorker> worker, std::shared_ptr<CaseLoopObserver> observer);

struct PollOutcome {
    bool primary = false;
    CaseCapacity capacity;
    std::vector<HeldCase> held;
    std::variant<CasePoll, ClientError> answer;
    Clock::duration pause{};  // the wait a failed poll set
};

// One poll request.
boost::asio::awaitable<PollOutcome> poll_cases_task(bool primary, CaseCapacity capacity, std::vector<HeldCase> held,
                                                    std::shared_ptr<CaseWorker> worker);

// Applies one answer: claims its cases (each replacing an earlier claim of
// the same case id) within the capacity the poll offered, leaving the new
// cases past it unclaimed, stops the held cases it cancels, and returns
// the runs to start, each with its new token. `took_room` counts the new
// cases claimed (those that took room the poll offered).
std::vector<std::pair<DispatchedCase, std::shared_ptr<runner::CancelSignal>>> claim_case(
    CaseWorker& worker, CasePoll answer, const std::vector<HeldCase>& held, const CaseCapacity& offered,
    size_t* took_room = nullptr);

// The answer as the debug log shows it: ids, attempts and cancels, never
// the tests or their secrets.
std::string debug_answer(const std::variant<CasePoll, ClientError>& answer);

}  // namespace mendrel::agent
