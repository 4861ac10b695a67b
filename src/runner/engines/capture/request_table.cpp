#include "runner/engines/capture/request_table.hpp"

namespace mendrel::runner {

void RequestTable::State::settle(Map::iterator it) {
    if (!it->second.flight && it->second.record == kNoRecord) entries.erase(it);
}

InFlightRequest* RequestTable::Locked::in_flight(const RequestKey& key) {
    auto it = state_.entries.find(key);
    return it == state_.entries.end() ? nullptr : it->second.flight.get();
}

bool RequestTable::Locked::track(const RequestKey& key, InFlightRequest request, bool past_the_bound) {
    auto [it, added] = state_.entries.try_emplace(key);
    const bool tracked = !added && it->second.flight;
    if (!tracked && !past_the_bound && state_.in_flight >= kMaxInFlight) {
        if (added) state_.entries.erase(it);
        return false;
    }
    if (!tracked) ++state_.in_flight;
    it->second.flight = std::make_unique<InFlightRequest>(std::move(request));
    return true;
}

std::optional<InFlightRequest> RequestTable::Locked::finish(const RequestKey& key) {
    auto it = state_.entries.find(key);
    if (it == state_.entries.end() || !it->second.flight) return std::nullopt;
    std::optional<InFlightRequest> was(std::move(*it->second.flight));
    it->second.flight.reset();
    --state_.in_flight;
    state_.settle(it);
    return was;
}

size_t RequestTable::Locked::in_flight_count() const { return state_.in_flight; }

size_t RequestTable::in_flight() const {
    return state_.with([](const State& s) { return s.in_flight; });
}

std::optional<size_t> RequestTable::record_of(const RequestKey& key) const {
    return state_.with([&](const State& s) -> std::optional<size_t> {
        auto it = s.entries.find(key);
        if (it == s.entries.end() || it->second.record == kNoRecord) return std::nullopt;
        return it->second.record;
    });
}

void RequestTable::set_record(const RequestKey& key, size_t index) {
    state_.with([&](State& s) {
        auto& entry = s.entries[key];
        if (entry.record == kNoRecord) ++s.records;
        entry.record = index;
    });
}

void RequestTable::forget_record(const RequestKey& key) {
    state_.with([&](State& s) {
        auto it = s.entries.find(key);
        if (it == s.entries.end() || it->second.record == kNoRecord) return;
        it->second.record = kNoRecord;
        --s.records;
        s.settle(it);
    });
}

size_t RequestTable::records() const {
    return state_.with([](const State& s) { return s.records; });
}

size_t RequestTable::size() const {
    return state_.with([](const State& s) { return s.entries.size(); });
}

}  // namespace mendrel::runner
