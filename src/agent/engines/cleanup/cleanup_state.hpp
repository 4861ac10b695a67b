#pragma once
// What the desktop cleanup keeps between runs: the outcome of the last
// cleanup, its report lines not yet reported by a run, the programs it
// leaves running, the start of the run whose leftovers may still be on the
// desktop, the locked flag and the paths of the two marker files. Each part
// has its own lock, held only to copy or replace it.

#include <atomic>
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
    std::optional<std::string> outcome() const { return outcome_.get(); }
    // Stores the last cleanup's outcome; a clean one also forgets the run
    // start and removes desktop-run.json.
    void record_outcome(std::optional<std::string> outcome);

    // Keeps a cleanup's report lines for the next run to report.
    void keep_notes(std::vector<std::string> lines) { notes_.set(std::move(lines)); }
    // The kept report lines, forgotten once taken; none when none are kept.
    std::optional<std::vector<std::string>> take_notes() { return notes_.take(); }

    // desktop_spare: programs the cleanup leaves running.
    std::vector<std::string> spare() const { return spare_.get(); }
    void set_spare(std::vector<std::string> spare) { spare_.set(std::move(spare)); }

    // The start of the desktop run whose leftovers may still be on the
    // desktop, Unix milliseconds.
    std::optional<uint64_t> run_start() const { return run_start_.get(); }
    // A run starts at `since_ms` on a clean desktop.
    void run_started(uint64_t since_ms) { run_start_.set(since_ms); }

    // The session was seen locked and desktop-locked.json written for it.
    bool locked() const { return locked_.load(); }
    // Sets the flag (cleared: clears it); whether it was set before.
    bool exchange_locked(bool locked) { return locked_.exchange(locked); }

    // desktop-run.json and desktop-locked.json; none until the service start
    // has looked at them.
    std::optional<platform::Path> run_marker_path() const { return run_marker_path_.get(); }
    std::optional<platform::Path> locked_marker_path() const { return locked_marker_path_.get(); }
    void set_run_marker_path(platform::Path path) { run_marker_path_.set(std::move(path)); }
    void set_locked_marker_path(platform::Path path) { locked_marker_path_.set(std::move(path)); }

private:
    Locked<std::optional<std::string>> outcome_;
    Locked<std::optional<std::vector<std::string>>> notes_;
    Locked<std::vector<std::string>> spare_;
    Locked<std::optional<platform::Path>> run_marker_path_;
    Locked<std::optional<platform::Path>> locked_marker_path_;
    Locked<std::optional<uint64_t>> run_start_;
    std::atomic<bool> locked_{false};
};

}  // namespace mendrel::agent
