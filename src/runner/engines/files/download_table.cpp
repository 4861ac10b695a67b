/*
 * Keeps the run's downloads by guid behind one lock and fails a download when its own size, or the
 * sum of all, passes a bound. begin() enters a download with its ordinal, record_progress() moves
 * it on, and entry() and entries() hand out copies, so a reader holds no lock while it looks.
 * begin() and a progress report that took effect bump the watch after the lock is released.
 */
#include "runner/engines/files/download_table.hpp"

#include "core/clock.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/path.hpp"

namespace mendrel::runner {

platform::Path downloads_dir(const platform::Path& files_dir) { return files_dir / "downloads"; }

void DownloadTable::add(const std::string& guid) {
    // try_emplace leaves an entry that exists as it is, where begin() replaces it. No waiter is
    // woken.
    state_.with([&](State& s) { s.entries.try_emplace(guid); });
}

uint64_t DownloadTable::begin(const std::string& guid, std::string suggested_filename,
                              std::optional<std::string> failure) {
    const uint64_t ordinal = state_.with([&](State& s) {
        const uint64_t ordinal = ++s.begun;
        DownloadEntry e;
        e.suggested_filename = std::move(suggested_filename);
        e.ordinal = ordinal;
        e.began = Clock::now();
        if (failure) {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = std::move(*failure);
        }
        s.entries[guid] = std::move(e);
        return ordinal;
    });
    // Comes after the entry is written, so that a woken waiter finds it.
    changed.set(changed.get() + 1);
    return ordinal;
}

uint64_t DownloadTable::begun() const {
    return state_.with([](const State& s) { return s.begun; });
}

std::map<std::string, DownloadEntry> DownloadTable::entries() const {
    return state_.with([](const State& s) { return s.entries; });
}

std::optional<DownloadEntry> DownloadTable::entry(const std::string& guid) const {
    return state_.with([&](const State& s) -> std::optional<DownloadEntry> {
        auto it = s.entries.find(guid);
        if (it == s.entries.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<std::string> DownloadTable::record_progress(const std::string& guid, uint64_t received,
                                                           std::string_view state) {
    // Nothing to announce when the download is unknown or already failed.
    struct Outcome {
        bool changed = false;
        std::optional<std::string> message;
    };
    Outcome out = state_.with([&](State& s) {
        Outcome out;
        // Failed downloads count here too, with the bytes they had received.
        uint64_t others = 0;
        for (const auto& [g, e] : s.entries)
            if (g != guid) others += e.received_bytes;
        auto it = s.entries.find(guid);
        if (it == s.entries.end()) return out;
        DownloadEntry& e = it->second;
        // Failed is final: a late "completed" cannot revive the download, and a bound's message is
        // returned only once.
        if (e.outcome == DownloadEntry::Outcome::Failed) return out;
        out.changed = true;
        e.received_bytes = received;
        // A size equal to a bound still passes. With bounds of 100 for one and 150 in all, 60
        // bytes beside 100 elsewhere make 160 and fail on the second.
        if (received > max_download_bytes)
            out.message = fmt::format("bounds: download larger than {}", byte_size_text(max_download_bytes));
        else if (received + others > max_download_total)
            out.message = fmt::format("bounds: downloads larger than {} in all", byte_size_text(max_download_total));
        // The bounds go before the reported state, so a download that completes beyond one is
        // failed all the same.
        if (out.message) {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = *out.message;
        } else if (state == "canceled") {
            e.outcome = DownloadEntry::Outcome::Failed;
            e.failure = "the browser cancelled it";
        } else if (state == "completed") {
            e.outcome = DownloadEntry::Outcome::Completed;
        } else {
            e.outcome = DownloadEntry::Outcome::InProgress;
        }
        return out;
    });
    if (!out.changed) return std::nullopt;
    changed.set(changed.get() + 1);
    return out.message;
}

}  // namespace mendrel::runner
