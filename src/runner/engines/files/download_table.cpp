#include "runner/engines/files/download_table.hpp"

#include "core/clock.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/path.hpp"

namespace mendrel::runner {

platform::Path downloads_dir(const platform::Path& files_dir) { return files_dir / "downloads"; }

void DownloadTable::add(const std::string& guid) {
    std::lock_guard lock(mutex_);
    entries_.try_emplace(guid);
}

uint64_t DownloadTable::begin(const std::string& guid, std::string suggested_filename,
                              std::optional<std::string> failure) {
    uint64_t ordinal;
    {
        std::lock_guard lock(mutex_);
        ordinal = ++begun_;
        DownloadEntry e;
        e.suggested_filename = std::move(suggested_filename);
        e.ordinal = ordinal;
        e.began = Clock::now();
        if (failure) {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = std::move(*failure);
        }
        entries_[guid] = std::move(e);
    }
    changed.set(changed.get() + 1);
    return ordinal;
}

uint64_t DownloadTable::begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

std::map<std::string, DownloadEntry> DownloadTable::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::optional<DownloadEntry> DownloadTable::entry(const std::string& guid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(guid);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> DownloadTable::record_progress(const std::string& guid, uint64_t received,
                                                           std::string_view state) {
    std::optional<std::string> message;
    {
        std::lock_guard lock(mutex_);
        uint64_t others = 0;
        for (const auto& [g, e] : entries_)
            if (g != guid) others += e.received_bytes;
        auto it = entries_.find(guid);
        if (it == entries_.end()) return std::nullopt;
        DownloadEntry& e = it->second;
        if (e.outcome == DownloadEntry::Outcome::Failed) return std::nullopt;
        e.received_bytes = received;
        if (received > max_download_bytes)
            message = fmt::format("bounds: download larger than {}", byte_size_text(max_download_bytes));
        else if (received + others > max_download_total)
            message = fmt::format("bounds: downloads larger than {} in all", byte_size_text(max_download_total));
        if (message) {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = *message;
        } else if (state == "canceled") {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = "the browser cancelled it";
        } else if (state == "completed") {
            e.outcome = DownloadEntry::Outcome::Completed;
        } else {
            e.outcome = DownloadEntry::Outcome::InProgress;
        }
    }
    changed.set(changed.get() + 1);
    return message;
}

}  // namespace mendrel::runner
