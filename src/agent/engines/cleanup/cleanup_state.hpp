#pragma once
// What the desktop cleanup keeps between runs: the outcome of the last
// cleanup, its report lines not yet reported by a run, the programs it
// leaves running, the start of the run whose leftovers may still be on the
// desktop, the locked flag and the paths of the two marker files. Each part
// has its own lock, held only to copy or replace it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mendrel::agent {

class CleanupState {
public:
    // The not-clean text of the last cleanup; none when it left the desktop
    // clean.
    std::optional<std::string> outcome() const;
    // Stores the last cleanup's outcome; a clean one also forgets the run
    // start and removes desktop-run.json.
    void record_outcome(std::optional<std::string> outcome);

    // Keeps a cleanup's report lines for the next run to report.
    void keep_notes(std::vector<std::string> lines);
    // The kept report lines, forgotten once taken; none when none are kept.
    std::optional<std::vector<std::string>> take_notes();

    // desktop_spare: programs the cleanup leaves running.
    std::vector<std::string> spare() const;
    void set_spare(std::vector<std::string> spare);

    // The start of the desktop run whose leftovers may still be on the
    // desktop, Unix milliseconds.
    std::optional<uint64_t> run_start() const;
    // A run starts at `since_ms` on a clean desktop.
    void run_started(uint64_t since_ms);

    // The session was seen locked and desktop-locked.json written for it.
    bool locked() const { return locked_.load(); }
    // Sets the flag (cleared: clears it); whether it was set before.
    bool exchange_locked(bool locked) { return locked_.exchange(locked); }

    // desktop-run.json and desktop-locked.json; none until the service start
    // has looked at them.
    std::optional<std::filesystem::path> run_marker_path() const;
    std::optional<std::filesystem::path> locked_marker_path() const;
    void set_run_marker_path(std::filesystem::path path);
    void set_locked_marker_path(std::filesystem::path path);

private:
    mutable std::mutex outcome_lock_;
    std::optional<std::string> outcome_;
    mutable std::mutex notes_lock_;
    std::optional<std::vector<std::string>> notes_;
    mutable std::mutex spare_lock_;
    std::vector<std::string> spare_;
    mutable std::mutex run_marker_lock_;
    std::optional<std::filesystem::path> run_marker_path_;
    mutable std::mutex locked_marker_lock_;
    std::optional<std::filesystem::path> locked_marker_path_;
    mutable std::mutex run_lock_;
    std::optional<uint64_t> run_start_;
    std::atomic<bool> locked_{false};
};

}  // namespace mendrel::agent
