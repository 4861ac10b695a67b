#pragma once
// The run's download table as the browser reports progress: sizes held to
// the run's two download bounds, cancelled downloads recorded, waiters woken
// after every recorded progress.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/locked.hpp"
#include "platform/path.hpp"

namespace mendrel::runner {

struct DownloadEntry {
    enum class Outcome { InProgress, Completed, Failed };
    uint64_t received_bytes = 0;
    Outcome outcome = Outcome::InProgress;
    std::string failure;  // the message of a failed download
    // Set by begin(): the name the browser suggested, and the download's
    // place among the run's downloads (1 for the first).
    std::string suggested_filename;
    uint64_t ordinal = 0;
    // When the download began.
    std::chrono::steady_clock::time_point began{};
};

class DownloadTable {
public:
    DownloadTable(uint64_t max_download_bytes, uint64_t max_download_total)
        : max_download_bytes(max_download_bytes), max_download_total(max_download_total) {}

    const uint64_t max_download_bytes;
    const uint64_t max_download_total;
    // Bumped after every recorded progress; waiters watch it change.
    Watch<uint64_t> changed;

    // Records one progress report; returns the bound message when this
    // report exceeded a bound (the caller cancels the download).
    std::optional<std::string> record_progress(const std::string& guid, uint64_t received_bytes, std::string_view state);

    // Entries are made when the browser announces a download.
    void add(const std::string& guid);
    // Counts a begun download and enters it afresh (a repeated guid counts
    // again and starts from 0 bytes); with `failure` it is failed from the
    // start. Wakes the waiters; returns the download's ordinal.
    uint64_t begin(const std::string& guid, std::string suggested_filename, std::optional<std::string> failure);
    // How many downloads have begun.
    uint64_t begun() const;
    std::optional<DownloadEntry> entry(const std::string& guid) const;
    // Every entry, by guid.
    std::map<std::string, DownloadEntry> entries() const;

private:
    struct State {
        std::map<std::string, DownloadEntry> entries;
        uint64_t begun = 0;
    };
    Locked<State> state_;
};

// The folder the browser saves a run's downloads into.
platform::Path downloads_dir(const platform::Path& files_dir);

}  // namespace mendrel::runner
