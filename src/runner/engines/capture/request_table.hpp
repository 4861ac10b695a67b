#pragma once
// The network requests of one browser context, by the key DevTools gives
// them: one entry per request, read and changed by the two that follow
// requests. The waits keep a request's state while it is in flight (network
// idle, a response's wait); the capture keeps which of its records the
// request's later events update. An entry lives while either still needs
// it: a request the waits saw finish is marked finished, not removed, while
// it names a capture record, since its record still takes late events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/locked.hpp"
#include "runner/engines/proxy/guard_answer.hpp"

namespace mendrel::runner {

// A request as later events name it: the page's session and the request id.
struct RequestKey {
    std::optional<std::string> session;
    std::string request_id;
    bool operator==(const RequestKey&) const = default;
};

struct RequestKeyHash {
    size_t operator()(const RequestKey& k) const noexcept {
        size_t h = std::hash<std::string>{}(k.request_id);
        if (k.session) h ^= std::hash<std::string>{}(*k.session) * 31 + 0x9e3779b97f4a7c15ull;
        return h;
    }
};

// What the waits know of a request in flight.
struct InFlightRequest {
    std::optional<double> started;
    std::string url;
    std::string method;
    uint64_t page = 0;
    std::optional<uint16_t> status;
    bool blocked = false;
    std::string request_id;
    std::optional<GuardAnswer> guard;
};

// Bounded on both sides, whatever a page does: at most kMaxInFlight
// requests are tracked in flight (a request the guard refused aside, which
// the browser fails at once), and a request names a record only while the
// capture holds it, so never more of them than the capture's records. Each
// operation takes the table's lock for itself, never across a wait; the
// capture calls in under its own lock, never the other way round.
class RequestTable {
    struct State;

public:
    // New requests are tracked in flight while fewer than this many are.
    static constexpr size_t kMaxInFlight = 4096;

    // The table under its lock, for a change of the waits' side made of
    // several steps.
    class Locked {
    public:
        // The request in flight under the key; none when not tracked.
        InFlightRequest* in_flight(const RequestKey& key);
        // Tracks the request in flight under the key, replacing what was;
        // within the bound unless `past_the_bound`. Whether it is tracked.
        bool track(const RequestKey& key, InFlightRequest request, bool past_the_bound = false);
        // Marks the request finished for the waits: what it was in flight,
        // none when it was not tracked.
        std::optional<InFlightRequest> finish(const RequestKey& key);
        size_t in_flight_count() const;

    private:
        friend class RequestTable;
        explicit Locked(State& state) : state_(state) {}
        State& state_;
    };

    // `f` runs under the table's lock: it changes the table and waits for
    // nothing.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        return state_.with([&](State& state) -> decltype(auto) {
            Locked locked(state);
            return std::forward<F>(f)(locked);
        });
    }

    // The requests in flight.
    size_t in_flight() const;

    // The capture's side: the record the key names.
    std::optional<size_t> record_of(const RequestKey& key) const;
    void set_record(const RequestKey& key, size_t index);
    void forget_record(const RequestKey& key);
    // How many requests name a record.
    size_t records() const;

    // Entries of either side.
    size_t size() const;

private:
    static constexpr size_t kNoRecord = static_cast<size_t>(-1);
    struct Entry {
        std::unique_ptr<InFlightRequest> flight;  // none once finished for the waits
        size_t record = kNoRecord;
    };
    using Map = std::unordered_map<RequestKey, Entry, RequestKeyHash>;

    struct State {
        Map entries;
        size_t in_flight = 0;
        size_t records = 0;

        // Drops the entry when neither side needs it any more.
        void settle(Map::iterator it);
    };

    mendrel::Locked<State> state_;
};

// The capture's side of a request table, as the capture reads it: which
// record each request names. A copy reads the same table.
class RequestRecords {
public:
    explicit RequestRecords(std::shared_ptr<RequestTable> table = std::make_shared<RequestTable>())
        : table_(std::move(table)) {}

    std::optional<size_t> find(const RequestKey& key) const { return table_->record_of(key); }
    bool contains(const RequestKey& key) const { return find(key).has_value(); }
    void erase(const RequestKey& key) { table_->forget_record(key); }
    size_t size() const { return table_->records(); }

    // `requests[key] = index` names the record for the key.
    class Slot {
    public:
        Slot& operator=(size_t index) {
            table_.set_record(key_, index);
            return *this;
        }

    private:
        friend class RequestRecords;
        Slot(RequestTable& table, RequestKey key) : table_(table), key_(std::move(key)) {}
        RequestTable& table_;
        RequestKey key_;
    };
    Slot operator[](RequestKey key) { return Slot(*table_, std::move(key)); }

    const std::shared_ptr<RequestTable>& table() const { return table_; }

private:
    std::shared_ptr<RequestTable> table_;
};

}  // namespace mendrel::runner
