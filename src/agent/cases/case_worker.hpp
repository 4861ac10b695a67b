#pragma once
// The case worker's shared record: the cases this runner holds, the
// capacity it offers in each poll, the spool of finished results, and the
// read-outs the check-in reports. The case loop, its poll tasks, one task
// per claimed case and the result uploader all hold it by shared reference.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "agent/api/reports.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/spool.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"
#include "core/step_hook.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

// The spool budget one more case needs: 16.5 MiB.
inline constexpr uint64_t kCaseSpoolNeed = 17301504;
// The most cases in flight and in the spool together.
inline constexpr uint64_t kMostCases = 200;
// The most characters (Unicode scalar values) of a note.
inline constexpr size_t kNoteChars = 256;

// The most case polls in flight at once.
inline constexpr size_t kMostPolls = 16;

// The case loop's longest wait: it looks again at least this often, and
// with capacity free a poll goes out within it.
inline constexpr Clock::duration kCaseLoopBound = std::chrono::seconds(5);

// What the case loop last did, for the check-in to tell a loop that stopped
// polling with capacity free.
struct PollWatch {
    bool started = false;
    Clock::time_point last_pass{};  // the loop last went to wait
    Clock::time_point last_poll{};  // the latest poll went out
    Clock::time_point next_poll{};  // no poll before this (a back-off)
    size_t in_flight = 0;
};

// The points of one upload cycle.
enum class UploadStep { Answered, Settled };
using UploadHook = StepHook<UploadStep>;

struct RunningCase {
    std::optional<std::string> note;
    std::shared_ptr<runner::CancelSignal> cancel;
    uint32_t attempt = 0;
    bool desktop = false;
    bool started = false;
    // The run has ended and let its engine go; the case is still held
    // while its result is written to the spool. It takes no slot of an
    // engine any more, so the next case can be claimed meanwhile.
    bool run_over = false;
};

// The browser cases this runner runs at once: the number asked for (at
// least 1), held to the cases in flight the spool's budget can take
// (kCaseSpoolNeed each); a number held is logged, once for the worker.
uint32_t case_capacity(uint32_t asked, const CaseSpool& spool);

inline constexpr uint64_t kCasePollCapHolding = 10;
inline constexpr uint64_t kCasePollCapIdle = 60;

class CaseWorker {
public:
    CaseWorker(ApiClient api, std::string token, std::shared_ptr<Engines> engines, CaseSpool spool,
               uint32_t case_concurrency, boost::asio::thread_pool& blocking)
        : api(std::move(api)),
          token(std::move(token)),
          engines(std::move(engines)),
          case_concurrency(case_capacity(case_concurrency, spool)),
          blocking(blocking),
          polls(poll_pace()) {
        cases_.with([&](Cases& c) { c.spool = std::move(spool); });
    }

    const ApiClient api;
    const std::string token;
    Clock::duration desktop_wait = std::chrono::seconds(120);
    const std::shared_ptr<Engines> engines;
    // The capacity in force: what the polls offer and the check-in reports.
    const uint32_t case_concurrency;
    // Spool operations touch files: they run here, each whole under the
    // worker's lock.
    boost::asio::thread_pool& blocking;

    // The case polls' sender: their back-off is capped at 10 s while the
    // runner holds a case and at 60 s otherwise, a Retry-After with it.
    ServerSender polls;

    Notify changed;  // wakes the case loop
    Notify upload;   // wakes the uploader
    // Registers a case run for live views under its case id, with the
    // test's name and whether it is a desktop test; the run writes the
    // registration's state, and dropping it ends the run's live views. The
    // service sets it to its relay's registration; unset (or none given)
    // case runs have no live views.
    std::function<std::optional<LiveRegistration>(const Uuid& case_id, const std::string& test, bool desktop)>
        register_live;

    std::vector<HeldCase> held();
    CaseCapacity reserve_capacity();
    void release_capacity(const CaseCapacity& capacity);
    void set_note(const DispatchedCase& dispatched, std::optional<std::string> note);
    // The spool's notices and a case loop that stopped polling while it
    // has capacity free, for the check-in's health.
    std::optional<std::string> status_message();
    // The case loop records each pass here.
    void note_loop(const PollWatch& watch);
    // Why no poll goes out though capacity is free, once that has lasted
    // more than twice the loop's bound; nothing otherwise.
    std::optional<std::string> poll_stall(Clock::time_point now);
    uint64_t set_aside_count();
    void acknowledge_set_aside(uint64_t n);
    // (running browser cases, case_concurrency)
    std::pair<uint32_t, uint32_t> count_running();
    // The run of this claim ended (its result not yet spooled): its engine
    // slot is free again, and the case loop is woken to offer it.
    void run_ended(const Uuid& case_id, uint32_t attempt, const std::shared_ptr<runner::CancelSignal>& cancel);

    // Runs `fn(spool)` under the worker's lock, on the calling thread.
    template <class Fn>
    auto with_spool(Fn&& fn) {
        return cases_.with([&](Cases& c) { return fn(c.spool); });
    }
    // Runs `fn(running map)` under the worker's lock.
    template <class Fn>
    auto with_running(Fn&& fn) {
        return cases_.with([&](Cases& c) { return fn(c.running); });
    }

private:
    SendPace poll_pace() {
        SendPace pace;
        pace.cap = [this] { return held().empty() ? kCasePollCapIdle : kCasePollCapHolding; };
        pace.retry_after_capped = true;
        return pace;
    }

    // The cases held, running and spooled, behind one lock: a case moving
    // from one to the other is seen in one place or both, never in neither.
    struct Cases {
        CaseSpool spool;
        std::map<Uuid, RunningCase> running;
        // Capacity the polls in flight offered.
        uint32_t pending_browser = 0;
        bool pending_desktop = false;
        PollWatch poll_watch;
    };
    Locked<Cases> cases_;
};

// Cuts a note to its first 256 Unicode scalar values.
std::string cut_note(std::string note);

}  // namespace mendrel::agent
