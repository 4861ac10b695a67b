#include "agent/cases/case_loop.hpp"

#include <map>
#include <set>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/api/listener_calls.hpp"
#include "agent/cases/run_case.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/api/backoff.hpp"
#include "core/channel.hpp"
#include "core/log.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "mendrel_agent::cases";
constexpr auto kLongestWait = kCaseLoopBound;

using Triple = std::tuple<Uuid, uint32_t, std::optional<std::string>>;

Triple triple_of(const HeldCase& h) { return {h.case_id, h.attempt, h.note}; }

}  // namespace

std::string debug_answer(const std::variant<CasePoll, ClientError>& answer) {
    if (auto* e = std::get_if<ClientError>(&answer)) return fmt::format("Err({})", e->debug());
    const auto& poll = std::get<CasePoll>(answer);
    std::string cases;
    for (const auto& c : poll.cases) {
        if (!cases.empty()) cases += ", ";
        cases += fmt::format("{{ case: {}, attempt: {}, run: {} }}", c.case_id.text(), c.attempt, c.run.text());
    }
    std::string cancel;
    for (const auto& id : poll.cancel) {
        if (!cancel.empty()) cancel += ", ";
        cancel += id.text();
    }
    return fmt::format("Ok(CasePoll {{ cases: [{}], cancel: [{}] }})", cases, cancel);
}

asio::awaitable<PollOutcome> poll_cases_task(bool primary, CaseCapacity capacity, std::vector<HeldCase> held,
                                             std::shared_ptr<CaseWorker> worker) {
    log::event(log::Level::debug, kTarget, "cases poll",
               {log::display("primary", primary), log::word("capacity", debug_form(capacity)),
                log::word("held", debug_form(held))});
    CasePollRequest request;
    request.capacity = capacity;
    request.held = held;
    auto answer = co_await poll_cases(worker->polls, worker->api, worker->token, std::move(request));
    // The pause this poll's failure set, read before anything else settles.
    const auto pause = worker->polls.pause();
    // A poll the loop's end cut short failed for the stop, not the server.
    if (std::holds_alternative<ClientError>(answer) && co_await stop_requested())
        throw boost::system::system_error(asio::error::operation_aborted);
    PollOutcome out;
    out.primary = primary;
    out.capacity = capacity;
    out.held = std::move(held);
    out.pause = pause;
    if (auto* poll = std::get_if<CasePoll>(&answer)) {
        out.answer = std::move(*poll);
    } else {
        out.answer = std::get<ClientError>(std::move(answer));
    }
    log::event(log::Level::debug, kTarget, "cases poll answered",
               {log::display("primary", primary), log::word("answer", debug_answer(out.answer))});
    co_return out;
}

std::vector<std::pair<DispatchedCase, std::shared_ptr<runner::CancelSignal>>> claim_case(
    CaseWorker& worker, CasePoll answer, const std::vector<HeldCase>& held, const CaseCapacity& offered,
    size_t* took_room) {
    std::vector<std::pair<DispatchedCase, std::shared_ptr<runner::CancelSignal>>> claimed;
    // What the claims end or stop, acted on once the worker's lock is let go.
    std::vector<std::shared_ptr<runner::CancelSignal>> replaced;
    struct Stopped {
        Uuid id;
        uint32_t attempt;
        std::shared_ptr<runner::CancelSignal> cancel;
    };
    std::vector<Stopped> cancelled;
    uint32_t browser_room = offered.browser;
    bool desktop_room = true;
    size_t past_room = 0;
    worker.with_running([&](std::map<Uuid, RunningCase>& running) {
        for (auto& dispatched : answer.cases) {
            // A case the runner holds already is replaced in its place; a
            // new browser case takes room the poll offered, and past that
            // room it is not this runner's to run: the server gave more
            // than asked. Desktop cases run one at a time on the desktop,
            // waiting for it when it is taken: one an answer.
            if (!running.count(dispatched.case_id)) {
                const bool desktop = dispatched.test.desktop.has_value();
                if (desktop ? !desktop_room : browser_room == 0) {
                    ++past_room;
                    continue;
                }
                if (desktop)
                    desktop_room = false;
                else
                    --browser_room;
                if (took_room) ++*took_room;
            }
            auto token = std::make_shared<runner::CancelSignal>();
            RunningCase entry;
            entry.cancel = token;
            entry.attempt = dispatched.attempt;
            entry.desktop = dispatched.test.desktop.has_value();
            auto [it, inserted] = running.try_emplace(dispatched.case_id, entry);
            if (!inserted) {
                // A new claim of a held case: its earlier run stops.
                replaced.push_back(it->second.cancel);
                it->second = entry;
            }
            claimed.emplace_back(std::move(dispatched), std::move(token));
        }
        for (const auto& id : answer.cancel) {
            auto item = std::find_if(held.begin(), held.end(), [&](const HeldCase& h) { return h.case_id == id; });
            if (item == held.end()) continue;
            auto it = running.find(id);
            if (it == running.end() || it->second.attempt != item->attempt || it->second.cancel->is_cancelled())
                continue;
            cancelled.push_back(Stopped{id, item->attempt, it->second.cancel});
        }
    });
    for (const auto& earlier : replaced) earlier->cancel();
    for (const auto& [dispatched, token] : claimed)
        log::event(log::Level::info, kTarget, "case claimed",
                   {log::id("case", dispatched.case_id), log::display("attempt", dispatched.attempt),
                    log::id("run", dispatched.run), log::text("test", TextMasker::of_result(dispatched.test.name))});
    for (const auto& stopped : cancelled) {
        log::event(log::Level::info, kTarget, "case cancelled by the server: stopping it",
                   {log::id("case", stopped.id), log::display("attempt", stopped.attempt)});
        stopped.cancel->cancel();
    }
    if (past_room > 0)
        log::event(log::Level::warn, kTarget, "cases past the poll's capacity left unclaimed",
                   {log::display("cases", past_room), log::word("capacity", debug_form(offered))});
    worker.changed.notify();
    return claimed;
}

namespace {

class WorkerLoopNotes final : public CaseLoopObserver {
public:
    explicit WorkerLoopNotes(std::shared_ptr<CaseWorker> worker) : worker_(std::move(worker)) {}
    void loop_waits(const PollWatch& watch, const CaseLoopWait&) override { worker_->note_loop(watch); }

private:
    std::shared_ptr<CaseWorker> worker_;
};

using PollDone = std::pair<uint64_t, std::optional<PollOutcome>>;
using Claimed = std::vector<std::pair<DispatchedCase, std::shared_ptr<runner::CancelSignal>>>;

// One poll in flight; its outcome (none when the poll task failed) goes to
// `done`, and the loop is woken.
asio::awaitable<void> poll_task(uint64_t id, bool primary, CaseCapacity capacity, std::vector<HeldCase> held,
                                std::shared_ptr<CaseWorker> worker, Channel<PollDone> done) {
    std::optional<PollOutcome> out;
    try {
        out = co_await poll_cases_task(primary, capacity, std::move(held), worker);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;  // the loop is ending
        log::event(log::Level::error, kTarget, OwnText(fmt::format("cases poll: {}", e.what())));
    } catch (const std::exception& e) {
        log::event(log::Level::error, kTarget, OwnText(fmt::format("cases poll: {}", e.what())));
    }
    done.send({id, std::move(out)});
    worker->changed.notify();
}

// One claimed case's run. run_case turns a failed run into the case's
// result; what is left (the spool could not be written) ends this case
// alone, and its claim went with it.
asio::awaitable<void> run_task(uint64_t id, DispatchedCase dispatched, std::shared_ptr<CaseWorker> worker,
                               std::shared_ptr<runner::CancelSignal> token, Channel<uint64_t> done) {
    try {
        co_await run_case(std::move(dispatched), worker, std::move(token));
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        log::event(log::Level::error, kTarget, OwnText(fmt::format("case run: {}", e.what())));
    } catch (const std::exception& e) {
        log::event(log::Level::error, kTarget, OwnText(fmt::format("case run: {}", e.what())));
    }
    done.send(id);
    worker->changed.notify();
}

// A try of the browser's start; its outcome is recorded in the browser
// status.
asio::awaitable<void> browser_retry_task(std::shared_ptr<CaseWorker> worker) {
    try {
        co_await worker->engines->browser().start();
    } catch (const std::exception&) {
        // recorded in the browser status
    }
    worker->changed.notify();
}

// What one case loop keeps from pass to pass: its polls and case runs in
// flight, the capacity each poll reserved, the back-off of failed polls
// and what the check-in sees of the loop. Only the loop's own coroutine
// touches it.
class LoopPasses {
public:
    LoopPasses(std::shared_ptr<CaseWorker> worker, std::shared_ptr<CaseLoopObserver> observer,
               asio::any_io_executor ex)
        : worker_(std::move(worker)), w_(*worker_), observer_(std::move(observer)), ex_(std::move(ex)) {
        watch_.started = true;
    }

    // One pass: takes in what ended, retries the browser when due, sends
    // the polls due, and waits until something wakes the loop or its wait
    // runs out.
    asio::awaitable<void> pass() {
        take_in_ended();
        retry_browser_when_due();
        send_due_poll();
        const auto until = note_wait();
        // Only the wake-up is raced against the clock; what woke the loop
        // is read from the channels at the top of the next pass. A value
        // received by one branch of a race that another branch won in the
        // same moment is dropped with the race: a poll's answer lost that
        // way left its cases unclaimed and its capacity reserved for good.
        co_await (w_.changed.notified() || Clock::sleep_until(until));
    }

private:
    void take_in_ended() {
        while (auto id = runs_done_.try_receive()) runs_.erase(*id);
        while (auto done = polls_done_.try_receive()) poll_answered(std::move(*done));
    }

    // A browser that failed to start is tried again now and then, so
    // browser capacity comes back after a passing failure.
    void retry_browser_when_due() {
        if (w_.engines->browser().retry_due())
            browser_retry_ = AbortOnDrop(spawn_task(ex_, browser_retry_task(worker_)));
    }

    // A poll goes out when its time has come and fewer than the most are in
    // flight: a primary one when the held cases changed since the last
    // primary poll (or none is in flight), else a further one offering
    // what capacity is free.
    void send_due_poll() {
        if (Clock::now() < next_poll_ || polls_.size() >= kMostPolls) return;
        auto held = w_.held();
        bool unchanged = primary_in_flight_ > 0;
        for (const auto& h : held)
            if (unchanged && !last_sent_.count(triple_of(h))) unchanged = false;
        if (unchanged) {
            auto capacity = w_.reserve_capacity();
            if (capacity.browser > 0 || capacity.desktop) start_poll(false, capacity, {});
            return;
        }
        last_sent_.clear();
        for (const auto& h : held) last_sent_.insert(triple_of(h));
        auto capacity = w_.reserve_capacity();
        start_poll(true, capacity, std::move(held));
        ++primary_in_flight_;
    }

    // Tells the observer the loop goes to wait, and gives when the wait
    // ends: a point in time fixed from this one reading of the clock, so
    // time passing before the wait starts is not waited again.
    Clock::time_point note_wait() {
        const auto now = Clock::now();
        auto until = now + kLongestWait;
        if (next_poll_ > now && next_poll_ - now <= kLongestWait) until = next_poll_;
        watch_.last_pass = now;
        watch_.next_poll = next_poll_;
        watch_.in_flight = polls_.size();
        observer_->loop_waits(watch_, {polls_.size(), failures_, until});
        return until;
    }

    void start_poll(bool primary, CaseCapacity capacity, std::vector<HeldCase> held) {
        const uint64_t id = ++next_id_;
        reserved_[id] = capacity;
        watch_.last_poll = Clock::now();
        polls_.emplace(id, AbortOnDrop(spawn_task(ex_, poll_task(id, primary, capacity, std::move(held), worker_,
                                                                 polls_done_))));
    }

    // Starts one run task per claimed case.
    void start_runs(Claimed claimed) {
        for (auto& [dispatched, token] : claimed) {
            const uint64_t run_id = ++next_id_;
            runs_.emplace(run_id, AbortOnDrop(spawn_task(ex_, run_task(run_id, std::move(dispatched), worker_,
                                                                       std::move(token), runs_done_))));
        }
    }

    // Takes in one poll that ended: its reservation is given back, an error
    // sets the back-off, an answer's cases are claimed.
    void poll_answered(PollDone done) {
        auto [id, outcome] = std::move(done);
        polls_.erase(id);
        auto capacity = reserved_[id];
        reserved_.erase(id);
        if (!outcome) {
            // The poll task failed: its reservation is given back, and the
            // primary count can be no more than the polls still in flight.
            w_.release_capacity(capacity);
            primary_in_flight_ = std::min(primary_in_flight_, polls_.size());
            return;
        }
        if (outcome->primary && primary_in_flight_ > 0) --primary_in_flight_;
        w_.release_capacity(outcome->capacity);
        if (auto* error = std::get_if<ClientError>(&outcome->answer)) {
            poll_failed(*error, outcome->pause);
            return;
        }
        if (failures_ > 0) w_.upload.notify();
        failures_ = 0;
        size_t took_room = 0;
        start_runs(claim_case(w_, std::get<CasePoll>(std::move(outcome->answer)), outcome->held, outcome->capacity,
                              &took_room));
        // A poll answered with nothing is not sent again within its second
        // (the sender holds it back), however fast the server answers; one
        // whose answer took up room it offered may go again at once. Cases
        // past that room, or ones the runner holds already, lift nothing.
        if (took_room > 0) {
            CasePollRequest sent;
            sent.capacity = outcome->capacity;
            sent.held = outcome->held;
            w_.polls.lift(case_poll_request(w_.token, sent));
        }
    }

    // Of failed polls in a row the 1st and every 20th are warned of. The
    // next poll waits the sender's pause: a Retry-After cut to the cap,
    // else the back-off, whose sub-second spread comes on top of the cap so
    // that runners at the cap do not all poll in the same moment.
    void poll_failed(const ClientError& error, Clock::duration pause) {
        const uint32_t before = failures_++;
        if (before == 0 || failures_ % 20 == 0)
            log::event(log::Level::warn, kTarget, OwnText(fmt::format("cases poll: {}", error.text())));
        next_poll_ = Clock::now() + pause;
    }

    const std::shared_ptr<CaseWorker> worker_;
    CaseWorker& w_;
    const std::shared_ptr<CaseLoopObserver> observer_;
    const asio::any_io_executor ex_;
    // Declared in the order they are let go backwards: the browser retry,
    // the runs and the polls end before the channels they send to.
    Channel<PollDone> polls_done_;
    Channel<uint64_t> runs_done_;
    std::map<uint64_t, AbortOnDrop> polls_;
    std::map<uint64_t, AbortOnDrop> runs_;
    std::map<uint64_t, CaseCapacity> reserved_;  // of each poll in flight
    AbortOnDrop browser_retry_;
    uint64_t next_id_ = 0;
    size_t primary_in_flight_ = 0;
    std::set<Triple> last_sent_;
    uint32_t failures_ = 0;
    Clock::time_point next_poll_ = Clock::now();
    PollWatch watch_;  // what the check-in sees of this loop
};

}  // namespace

std::shared_ptr<CaseLoopObserver> worker_loop_notes(std::shared_ptr<CaseWorker> worker) {
    return std::make_shared<WorkerLoopNotes>(std::move(worker));
}

asio::awaitable<void> case_loop(std::shared_ptr<CaseWorker> worker, std::shared_ptr<CaseLoopObserver> observer) {
    LoopPasses passes(std::move(worker), std::move(observer), co_await asio::this_coro::executor);
    bool failed_pass = false;
    for (;;) {
        if (failed_pass) {
            // A pass that failed is not tried again at once.
            failed_pass = false;
            co_await Clock::sleep(std::chrono::seconds(1));
        }
        // A failure inside one pass is logged and the loop goes on: the
        // polls in flight and the case runs stay with it, and a loop that
        // ended here would leave its capacity reserved and poll no more.
        try {
            co_await passes.pass();
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;  // the loop is ending
            log::event(log::Level::error, kTarget, OwnText(fmt::format("cases: {}", e.what())));
            failed_pass = true;
        } catch (const std::exception& e) {
            log::event(log::Level::error, kTarget, OwnText(fmt::format("cases: {}", e.what())));
            failed_pass = true;
        }
    }
}

namespace {

// Runs one activity of the case worker for good: one that ends by a failure
// is logged and started again, so it never takes the other down with it
// (an upload that failed once ended the case loop too, its polls in flight
// and its case runs with it, and the runner polled no more).
template <class Start>
asio::awaitable<void> kept_running(std::string_view what, Start start) {
    for (;;) {
        try {
            co_await start();
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;  // the worker is ending
            log::event(log::Level::error, kTarget, OwnText(fmt::format("{}: {}; starting it again", what, e.what())));
        } catch (const std::exception& e) {
            log::event(log::Level::error, kTarget, OwnText(fmt::format("{}: {}; starting it again", what, e.what())));
        }
        co_await Clock::sleep(std::chrono::seconds(1));
    }
}

}  // namespace

asio::awaitable<void> spawn_case_worker(std::shared_ptr<CaseWorker> worker, UploadHook upload_steps) {
    auto loop = [worker] { return case_loop(worker, worker_loop_notes(worker)); };
    auto upload = [worker, upload_steps] { return upload_case_results(worker, upload_steps); };
    co_await (kept_running("case loop", std::move(loop)) && kept_running("case results upload", std::move(upload)));
}

}  // namespace mendrel::agent
