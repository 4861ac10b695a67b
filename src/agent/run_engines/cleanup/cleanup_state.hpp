#pragma once
// What the desktop cleanup keeps between runs: the outcome of the last
// cleanup, its report lines not yet reported by a run, the programs it
// leaves running, the start of the run whose leftovers may still be on the
// desktop, the locked flag and the paths of the two marker files. All of it
// sits behind one lock, held only to copy or replace a part.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/locked.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

class CleanupState {
public:
    // The not-clean text of the last cleanup; none when it left the desktop
    // clean.
    std::optional<std::string> outcome() const { return read(&Facts::outcome); }
    // Stores the last cleanup's outcome; a clean one also forgets the run
    // start and removes desktop-run.json.
    void record_outcome(std::optional<std::string> outcome);

    // Keeps a cleanup's report lines for the next run to report.
    void keep_notes(std::vector<std::string> lines) {
        facts_.with([&](Facts& f) { f.notes = std::move(lines); });
    }
    // The kept report lines, forgotten once taken; none when none are kept.
    std::optional<std::vector<std::string>> take_notes() {
        return facts_.with([](Facts& f) { return std::exchange(f.notes, std::nullopt); });
    }

    // desktop_spare: programs the cleanup leaves running.
    std::vector<std::string> spare() const { return read(&Facts::spare); }
    void set_spare(std::vector<std::string> spare) {
        facts_.with([&](Facts& f) { f.spare = std::move(spare); });
    }

    // The start of the desktop run whose leftovers may still be on the
    // desktop, Unix milliseconds.
    std::optional<uint64_t> run_start() const { return read(&Facts::run_start); }
    // A run starts at `since_ms` on a clean desktop.
    void run_started(uint64_t since_ms) {
        facts_.with([&](Facts& f) { f.run_start = since_ms; });
    }

    // The session was seen locked and desktop-locked.json written for it.
    bool locked() const { return read(&Facts::locked); }
    // Sets the flag (cleared: clears it); whether it was set before.
    bool exchange_locked(bool locked) {
        return facts_.with([&](Facts& f) { return std::exchange(f.locked, locked); });
    }

    // desktop-run.json and desktop-locked.json; none until the service start
    // has looked at them.
    std::optional<platform::Path> run_marker_path() const { return read(&Facts::run_marker_path); }
    std::optional<platform::Path> locked_marker_path() const { return read(&Facts::locked_marker_path); }
    void set_run_marker_path(platform::Path path) {
        facts_.with([&](Facts& f) { f.run_marker_path = std::move(path); });
    }
    void set_locked_marker_path(platform::Path path) {
        facts_.with([&](Facts& f) { f.locked_marker_path = std::move(path); });
    }

private:
    struct Facts {
        std::optional<std::string> outcome;
        std::optional<std::vector<std::string>> notes;
        std::vector<std::string> spare;
        std::optional<platform::Path> run_marker_path;
        std::optional<platform::Path> locked_marker_path;
        std::optional<uint64_t> run_start;
        bool locked = false;
    };
    // A copy of one part.
    template <class T>
    T read(T Facts::*part) const {
        return facts_.with([&](const Facts& f) { return f.*part; });
    }
    Locked<Facts> facts_;
};

}  // namespace mendrel::agent
