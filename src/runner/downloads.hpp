#pragma once
// The run's download table as the browser reports progress: sizes held to
// the run's two download bounds, cancelled downloads recorded, waiters woken
// after every recorded progress.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace mendrel::runner {

struct DownloadEntry {
    enum class Outcome { InProgress, Completed, Failed };
    uint64_t received_bytes = 0;
    Outcome outcome = Outcome::InProgress;
    std::string failure;  // the message of a failed download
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
    std::optional<DownloadEntry> entry(const std::string& guid) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DownloadEntry> entries_;
};



// The folder the browser saves a run's downloads into.
std::filesystem::path downloads_dir(const std::filesystem::path& files_dir);

}  // namespace mendrel::runner
