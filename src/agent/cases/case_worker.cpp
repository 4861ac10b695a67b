/*
 * Decides how many more cases may be claimed and reports on the cases held, working from one
 * record of running cases, spooled results and capacity already offered. Capacity is bounded
 * twice: by free engine slots and by room in the spool, since a running case will need space for
 * its result. reserve_capacity books what it offers, and release_capacity must later get the same
 * value back. run_ended frees an engine slot early, while the entry stays in the running map and
 * still counts against the spool. Engine state is read before the lock is taken, and wake-ups are
 * sent after it is released.
 */
#include "agent/cases/case_worker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

namespace {

uint64_t room_of(const CaseSpool& spool, uint64_t in_flight) {
    // Unsigned subtraction would wrap to a huge room if the spool were over budget, so each
    // difference here stops at 0.
    const uint64_t free_bytes = spool.budget > spool.bytes ? spool.budget - spool.bytes : 0;
    const uint64_t by_bytes = free_bytes / kCaseSpoolNeed;
    // Cases in flight have written nothing yet, so their future results are taken off here. With
    // 150 MiB free, 9 results of 16.5 MiB fit; 3 cases in flight leave room for 6.
    const uint64_t by_bytes_left = by_bytes > in_flight ? by_bytes - in_flight : 0;
    const uint64_t used = in_flight + spool.entries.size();
    const uint64_t by_count = kMostCases > used ? kMostCases - used : 0;
    return std::min(by_bytes_left, by_count);
}

}  // namespace

uint32_t case_capacity(uint32_t asked, const CaseSpool& spool) {
    const uint32_t wanted = std::max<uint32_t>(asked, 1);
    // At least 1 even when the budget is smaller than one result, and at most kMostCases, so the
    // narrowing cast below loses nothing. A budget of 100 MiB holds 6, so 8 asked for becomes 6.
    const uint64_t holds = std::max<uint64_t>(std::min(spool.budget / kCaseSpoolNeed, kMostCases), 1);
    if (wanted <= holds) return wanted;
    log::warn("mendrel_agent::cases",
              "case_concurrency {} is more than the result spool holds ({} cases of {} MiB): {} browser cases run at "
              "once",
              wanted, holds, spool.budget / 1048576, holds);
    return static_cast<uint32_t>(holds);
}

std::string cut_note(std::string note) {
    size_t chars = 0;
    size_t i = 0;
    while (i < note.size()) {
        // Checked only at the start of a character, so the cut never splits a UTF-8 sequence. A
        // note of exactly kNoteChars characters ends the loop first and is returned whole.
        if (chars == kNoteChars) {
            note.resize(i);
            break;
        }
        const auto c = static_cast<unsigned char>(note[i]);
        // The lead byte gives the length of the sequence; this relies on the note being valid
        // UTF-8.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return note;
}

std::vector<HeldCase> CaseWorker::held() {
    // Running and spooled are read at one moment: a case whose result moves
    // to the spool is listed once, not twice or not at all.
    std::vector<HeldCase> items = cases_.with([](const Cases& c) {
        std::vector<HeldCase> seen;
        seen.reserve(c.running.size() + c.spool.entries.size());
        for (const auto& [id, entry] : c.running)
            seen.push_back(HeldCase{id, entry.attempt, entry.started, entry.note});
        for (const auto& [run_id, slot] : c.spool.entries)
            seen.push_back(HeldCase{slot.case_id, slot.attempt, true, std::nullopt});
        return seen;
    });
    std::map<Uuid, HeldCase> merged;
    for (auto& item : items) {
        auto it = merged.find(item.case_id);
        if (it == merged.end()) {
            merged.emplace(item.case_id, std::move(item));
            continue;
        }
        const HeldCase& stored = it->second;
        // The higher attempt wins. At equal attempts a started entry stays, which keeps the
        // running entry's note; one not yet started gives way to the spooled one, which counts as
        // started.
        if (stored.attempt > item.attempt || (stored.attempt == item.attempt && stored.started)) continue;
        it->second = std::move(item);
    }
    std::vector<HeldCase> out;
    out.reserve(merged.size());
    for (auto& [id, item] : merged) out.push_back(std::move(item));
    return out;
}

CaseCapacity CaseWorker::reserve_capacity() {
    bool desktop_available = false;
    if (engines->sessions()) {
        refresh_desktop_session(*engines);
        desktop_available = desktop_engine_snapshot(*engines).available && engines->desktop_permits_free() > 0;
    }
    const bool browser_started = browser_engine_snapshot(*engines).available;

    return cases_.with([&](Cases& c) {
        uint64_t browser_running = 0;
        bool desktop_running = false;
        for (const auto& [id, entry] : c.running) {
            // A run that is over takes no engine slot, but it is still part of the total below
            // because its result has yet to reach the spool.
            if (entry.run_over) continue;
            if (entry.desktop) desktop_running = true;
            else ++browser_running;
        }
        const uint64_t total = c.running.size() + c.pending_browser + (c.pending_desktop ? 1 : 0);
        const uint64_t room = room_of(c.spool, total);
        const uint64_t busy = browser_running + c.pending_browser;
        const uint64_t free_browser = browser_started && case_concurrency > busy ? case_concurrency - busy : 0;
        CaseCapacity capacity;
        capacity.browser = static_cast<uint32_t>(std::min(room, free_browser));
        // Browser cases take the room first, and the desktop is offered only if some is left. With
        // 2 free browser slots, room 3 allows a desktop case as well, room 2 does not.
        capacity.desktop = free_browser < room && desktop_available && !desktop_running && !c.pending_desktop;
        // Booked under the same lock as the calculation, so two polls cannot offer the same slot.
        c.pending_browser += capacity.browser;
        if (capacity.desktop) c.pending_desktop = true;
        return capacity;
    });
}

void CaseWorker::release_capacity(const CaseCapacity& capacity) {
    cases_.with([&](Cases& c) {
        c.pending_browser = c.pending_browser > capacity.browser ? c.pending_browser - capacity.browser : 0;
        if (capacity.desktop) c.pending_desktop = false;
    });
}

void CaseWorker::set_note(const DispatchedCase& dispatched, std::optional<std::string> note) {
    // Cut before the comparison below, because the stored note is the cut one; a long note would
    // otherwise look changed each time.
    if (note) note = cut_note(std::move(*note));
    const bool changed_note = cases_.with([&](Cases& c) {
        auto it = c.running.find(dispatched.case_id);
        if (it == c.running.end() || it->second.attempt != dispatched.attempt) return false;
        // An unchanged note neither logs nor wakes the loop, which matters as the wait for the
        // desktop sets its note about once a second.
        if (it->second.note == note) return false;
        it->second.note = note;
        return true;
    });
    if (!changed_note) return;
    if (note)
        log::event(log::Level::info, "mendrel_agent::cases", OwnText(fmt::format("case {}", *note)),
                   {log::id("case", dispatched.case_id), log::text("test", TextMasker::of_result(dispatched.test.name))});
    changed.notify();
}

void CaseWorker::note_loop(const PollWatch& watch) {
    cases_.with([&](Cases& c) { c.poll_watch = watch; });
}

std::optional<std::string> CaseWorker::poll_stall(Clock::time_point now) {
    const bool browser_started = browser_engine_snapshot(*engines).available;
    if (!browser_started) return std::nullopt;
    struct Seen {
        PollWatch watch;
        uint64_t browser_running = 0;
        uint32_t pending_browser = 0;
        uint64_t room = 0;
    };
    const Seen seen = cases_.with([](const Cases& c) {
        Seen s{c.poll_watch, 0, c.pending_browser, room_of(c.spool, c.running.size())};
        for (const auto& [id, entry] : c.running)
            if (!entry.desktop && !entry.run_over) ++s.browser_running;
        return s;
    });
    const PollWatch& watch = seen.watch;
    if (!watch.started || seen.room == 0) return std::nullopt;
    const auto limit = 2 * kCaseLoopBound;
    const auto seconds = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::seconds>(d).count();
    };
    // A loop that no longer runs holds on to what its polls reserved: the
    // capacity free is what the running cases leave.
    if (now - watch.last_pass > limit) {
        if (case_concurrency <= seen.browser_running) return std::nullopt;
        return fmt::format("the case loop has not run for {}s; no cases are polled for", seconds(now - watch.last_pass));
    }
    // A running loop offers at its next pass whatever its polls in flight
    // have not reserved, unless it backs off or has the most polls out.
    if (case_concurrency <= seen.browser_running + seen.pending_browser) return std::nullopt;
    if (watch.in_flight >= kMostPolls) return std::nullopt;
    // A back-off is not a stall, so time counts from its end if that is later than the last poll.
    // If the last poll went out 40 s ago and the back-off ended 11 s ago, the 10 s limit is passed
    // and the message says 40 s.
    const auto since = std::max(watch.last_poll, watch.next_poll);
    if (now <= since || now - since <= limit) return std::nullopt;
    return fmt::format("no case poll has gone out for {}s with capacity free", seconds(now - watch.last_poll));
}

std::optional<std::string> CaseWorker::status_message() {
    // Called ahead of the locked block below because poll_stall takes the same lock itself.
    auto stall = poll_stall(Clock::now());
    std::vector<std::string> parts;
    if (stall) parts.push_back(*stall);
    cases_.with([&](const Cases& c) {
        const CaseSpool& spool = c.spool;
        // Passing 0 leaves running cases out, so this notice appears only when the spooled results
        // alone use up the room.
        if (room_of(spool, 0) == 0)
            parts.push_back(fmt::format(
                "{} case results wait for upload and fill the spool; no cases are claimed until they are uploaded",
                spool.entries.size()));
        if (spool.unreadable != 0)
            parts.push_back(fmt::format("{} spooled case results were unreadable and set aside{}", spool.unreadable,
                                        spool.quarantine ? " in " + spool.quarantine->string() : std::string()));
    });
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, "; "));
}

uint64_t CaseWorker::set_aside_count() {
    return cases_.with([](const Cases& c) { return c.spool.unreadable; });
}

void CaseWorker::acknowledge_set_aside(uint64_t n) {
    // Subtracts the acknowledged number instead of clearing the count, so results set aside since
    // it was read stay reported: 3 read, 4 by now, 1 remains.
    cases_.with([&](Cases& c) { c.spool.unreadable = c.spool.unreadable > n ? c.spool.unreadable - n : 0; });
}

std::pair<uint32_t, uint32_t> CaseWorker::count_running() {
    const uint32_t browser = cases_.with([](const Cases& c) {
        uint32_t n = 0;
        for (const auto& [id, entry] : c.running)
            if (!entry.desktop && !entry.run_over) ++n;
        return n;
    });
    return {browser, case_concurrency};
}

void CaseWorker::run_ended(const Uuid& case_id, uint32_t attempt, const std::shared_ptr<runner::CancelSignal>& cancel) {
    const bool ended = cases_.with([&](Cases& c) {
        auto it = c.running.find(case_id);
        // The cancel signal tells apart two claims of the same case and attempt, so a replaced run
        // cannot free the slot of its successor.
        if (it == c.running.end() || it->second.attempt != attempt || it->second.cancel != cancel) return false;
        it->second.run_over = true;
        return true;
    });
    if (ended) changed.notify();
}

}  // namespace mendrel::agent
