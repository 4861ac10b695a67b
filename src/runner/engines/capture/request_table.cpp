#include "runner/engines/capture/request_table.hpp"

namespace mendrel::runner {

void RequestTable::settle(Map::iterator it) {
    if (!it->second.flight && it->second.record == kNoRecord) entries_.erase(it);
}

InFlightRequest* RequestTable::Locked::in_flight(const RequestKey& key) {
    auto it = table_.entries_.find(key);
    return it == table_.entries_.end() ? nullptr : it->second.flight.get();
}

bool RequestTable::Locked::track(const RequestKey& key, InFlightRequest request, bool past_the_bound) {
    auto [it, added] = table_.entries_.try_emplace(key);
    const bool tracked = !added && it->second.flight;
    if (!tracked && !past_the_bound && table_.in_flight_ >= kMaxInFlight) {
        if (added) table_.entries_.erase(it);
        return false;
    }
    if (!tracked) ++table_.in_flight_;
    it->second.flight = std::make_unique<InFlightRequest>(std::move(request));
    return true;
}

std::optional<InFlightRequest> RequestTable::Locked::finish(const RequestKey& key) {
    auto it = table_.entries_.find(key);
    if (it == table_.entries_.end() || !it->second.flight) return std::nullopt;
    std::optional<InFlightRequest> was(std::move(*it->second.flight));
    it->second.flight.reset();
    --table_.in_flight_;
    table_.settle(it);
    return was;
}

size_t RequestTable::Locked::in_flight_count() const { return table_.in_flight_; }

size_t RequestTable::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

std::optional<size_t> RequestTable::record_of(const RequestKey& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.record == kNoRecord) return std::nullopt;
    return it->second.record;
}

void RequestTable::set_record(const RequestKey& key, size_t index) {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[key];
    if (entry.record == kNoRecord) ++records_;
    entry.record = index;
}

void RequestTable::forget_record(const RequestKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.record == kNoRecord) return;
    it->second.record = kNoRecord;
    --records_;
    settle(it);
}

size_t RequestTable::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

size_t RequestTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace mendrel::runner
