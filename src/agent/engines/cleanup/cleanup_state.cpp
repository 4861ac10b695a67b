#include "agent/engines/cleanup/cleanup_state.hpp"

#include <system_error>

namespace mendrel::agent {

std::optional<std::string> CleanupState::outcome() const {
    std::lock_guard lock(outcome_lock_);
    return outcome_;
}

void CleanupState::record_outcome(std::optional<std::string> outcome) {
    if (!outcome) {
        {
            std::lock_guard lock(run_lock_);
            run_start_.reset();
        }
        std::lock_guard lock(run_marker_lock_);
        if (run_marker_path_) {
            std::error_code ignored;
            std::filesystem::remove(*run_marker_path_, ignored);
        }
    }
    std::lock_guard lock(outcome_lock_);
    outcome_ = std::move(outcome);
}

void CleanupState::keep_notes(std::vector<std::string> lines) {
    std::lock_guard lock(notes_lock_);
    notes_ = std::move(lines);
}

std::optional<std::vector<std::string>> CleanupState::take_notes() {
    std::lock_guard lock(notes_lock_);
    auto notes = std::move(notes_);
    notes_.reset();
    return notes;
}

std::vector<std::string> CleanupState::spare() const {
    std::lock_guard lock(spare_lock_);
    return spare_;
}

void CleanupState::set_spare(std::vector<std::string> spare) {
    std::lock_guard lock(spare_lock_);
    spare_ = std::move(spare);
}

std::optional<uint64_t> CleanupState::run_start() const {
    std::lock_guard lock(run_lock_);
    return run_start_;
}

void CleanupState::run_started(uint64_t since_ms) {
    std::lock_guard lock(run_lock_);
    run_start_ = since_ms;
}

std::optional<std::filesystem::path> CleanupState::run_marker_path() const {
    std::lock_guard lock(run_marker_lock_);
    return run_marker_path_;
}

std::optional<std::filesystem::path> CleanupState::locked_marker_path() const {
    std::lock_guard lock(locked_marker_lock_);
    return locked_marker_path_;
}

void CleanupState::set_run_marker_path(std::filesystem::path path) {
    std::lock_guard lock(run_marker_lock_);
    run_marker_path_ = std::move(path);
}

void CleanupState::set_locked_marker_path(std::filesystem::path path) {
    std::lock_guard lock(locked_marker_lock_);
    locked_marker_path_ = std::move(path);
}

}  // namespace mendrel::agent
