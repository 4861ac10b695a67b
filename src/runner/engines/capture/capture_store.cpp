/*
 * Holds the console and network records of one run within a bound on entries and on bytes, and
 * counts what it turns away. RunCapture does the work: it masks texts, prices an entry by its JSON
 * length and appends it through admit; network entries are then found again by session and request
 * id to be completed. RunCaptureStore wraps one RunCapture and reaches it through records_.with.
 * Secrets must be in place before the first record, because texts are masked as they are added.
 */
#include "runner/engines/capture/capture_store.hpp"

#include <cmath>
#include <limits>

#include "core/json_member.hpp"
#include "core/json_write.hpp"
#include "core/text.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace {

template <class T>
json::Json or_null(const std::optional<T>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

// Compact JSON length plus one, written straight into a reused buffer: the
// same length as the record's JSON value written out, without building it.
template <class T>
void put_optional(json::ObjectWriter& w, std::string_view key, const std::optional<T>& v) {
    if (!v)
        w.key(key) += "null";
    else if constexpr (std::is_same_v<T, std::string>)
        w.member(key, *v);
    else
        w.member(key, static_cast<uint64_t>(*v));
}

// The members must match console_entry_json: a field added to one and not the other makes the byte
// count drift from what is written out. The buffer is kept per thread to save an allocation for
// each record.
uint64_t cost_of(const ConsoleEntry& e) {
    thread_local std::string out;
    out.clear();
    json::ObjectWriter w(out);
    w.member("offset_ms", e.offset_ms);
    w.member("step", e.step);
    w.member("level", e.level);
    w.member("text", e.text);
    if (e.source) w.member("source", *e.source);
    if (e.page) w.member("page", *e.page);
    w.end();
    return out.size() + 1;
}

// Has to stay in step with network_entry_json in the same way, including the members written as
// null.
uint64_t cost_of(const NetworkEntry& e) {
    thread_local std::string out;
    out.clear();
    json::ObjectWriter w(out);
    w.member("offset_ms", e.offset_ms);
    w.member("step", e.step);
    w.member("method", e.method);
    w.member("url", e.url);
    w.member("resource_type", e.resource_type);
    put_optional(w, "status", e.status);
    put_optional(w, "duration_ms", e.duration_ms);
    put_optional(w, "encoded_bytes", e.encoded_bytes);
    put_optional(w, "failed", e.failed);
    w.member("blocked", e.blocked);
    if (e.download) w.member("download", true);
    if (e.page) w.member("page", *e.page);
    w.end();
    return out.size() + 1;
}

// Appends within the list's bounds; the index when kept.
template <class Entry>
std::optional<size_t> admit(std::vector<Entry>& list, uint64_t& bytes, uint64_t& dropped, Entry entry, uint64_t cost) {
    // Tested before anything changes, so a refused entry leaves the list and the byte total as
    // they were, and a smaller one may still fit later. Indexes stay good because entries are only
    // appended here.
    if (list.size() >= kCaptureMaxEntries || bytes + cost > kCaptureMaxBytes) {
        ++dropped;
        return std::nullopt;
    }
    bytes += cost;
    list.push_back(std::move(entry));
    return list.size() - 1;
}

}  // namespace

json::Json console_entry_json(const ConsoleEntry& e) {
    json::Json o{{"offset_ms", e.offset_ms}, {"step", e.step}, {"level", e.level}, {"text", e.text}};
    if (e.source) o["source"] = *e.source;
    if (e.page) o["page"] = *e.page;
    return o;
}

// Outcomes not known yet are written as null, while `download` and `page` are left out when unset.
// `started` serves only to work out the duration and is not written.
json::Json network_entry_json(const NetworkEntry& e) {
    json::Json o{{"offset_ms", e.offset_ms},
                 {"step", e.step},
                 {"method", e.method},
                 {"url", e.url},
                 {"resource_type", e.resource_type},
                 {"status", or_null(e.status)},
                 {"duration_ms", or_null(e.duration_ms)},
                 {"encoded_bytes", or_null(e.encoded_bytes)},
                 {"failed", or_null(e.failed)},
                 {"blocked", e.blocked}};
    if (e.download) o["download"] = true;
    if (e.page) o["page"] = *e.page;
    return o;
}

void NetworkEntry::finish_at(const CdpEvent& event) { finish_at_params(event.params); }

// DevTools timestamps are in seconds: a start of 10.0 and an end of 10.2346 give 234.6, rounded to
// 235 ms. Without either time the duration stays as it was.
void NetworkEntry::finish_at_params(const json::Json& params) {
    auto timestamp = json::number_member(params, "timestamp");
    if (!started || !timestamp) return;
    double ms = (*timestamp - *started) * 1000.0;
    if (!(ms > 0)) {
        duration_ms = 0;  // earlier than the start (or not a number)
        return;
    }
    ms = std::round(ms);
    // 2^64 and above is clamped, because casting such a double would be undefined.
    duration_ms = ms >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

// Whole seconds and the rest are added up separately and cut, not rounded: 2.0159 s gives 2000 +
// 15 = 2015. A clock reading before `start` gives 0.
uint64_t RunCapture::offset_now() const {
    auto d = Clock::now() - start;
    if (d.count() < 0) return 0;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<uint64_t>(secs.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1000000;
}

namespace {

// Masked across the cut, so that a cut never leaves part of a secret behind
// and a huge text costs what is kept of it.
std::string masked_cut(const Secrets& secrets, std::string_view text) { return TextMasker::cut(secrets, text).take(); }

}  // namespace

void RunCapture::add_console(std::optional<uint64_t> page, std::string level, std::string_view text,
                             std::optional<std::string> source) {
    ConsoleEntry e;
    e.offset_ms = offset_now();
    e.level = std::move(level);
    if (page && *page != 0) e.page = page;
    // A record refused even with empty texts is refused before its texts
    // are masked: a flood past the bounds costs no masking.
    if (source) e.source.emplace();
    // The cost here is the least the record can have, with empty texts but with the "source"
    // member counted if there will be one.
    if (console.size() >= kCaptureMaxEntries || console_bytes + cost_of(e) > kCaptureMaxBytes) {
        ++console_dropped;
        return;
    }
    e.text = masked_cut(secrets, text);
    if (source) e.source = masked_cut(secrets, *source);
    // Worked out anew now that the texts are filled in, and before the move: as an argument beside
    // std::move(e) it might read an emptied entry.
    uint64_t cost = cost_of(e);
    admit(console, console_bytes, console_dropped, std::move(e), cost);
}

std::optional<size_t> RunCapture::add_request(std::string_view url, std::string method, std::string resource_type,
                                              std::optional<double> started, std::optional<uint64_t> page) {
    NetworkEntry e;
    e.offset_ms = offset_now();
    e.method = std::move(method);
    e.url = masked_cut(secrets, url);
    e.resource_type = std::move(resource_type);
    e.started = started;
    // Needs no test for 0, since page_of never returns it: add_page_session does not store page 0.
    e.page = page;
    // Status, duration, size and failure are filled in later without touching network_bytes, so a
    // fixed extra is counted up front.
    uint64_t cost = cost_of(e) + kAnnouncedRequestCost;
    return admit(network, network_bytes, network_dropped, std::move(e), cost);
}

// For a request whose outcome is already known. It gets no key in `requests`, so later events
// cannot change it, and its cost needs no extra.
void RunCapture::add_api_request(std::optional<uint64_t> page, std::string method, std::string_view url,
                                 std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                                 std::optional<uint64_t> encoded_bytes, std::optional<std::string_view> failed) {
    NetworkEntry e;
    e.offset_ms = offset_now();
    e.method = std::move(method);
    e.url = masked_cut(secrets, url);
    e.resource_type = "Request";
    e.status = status;
    e.duration_ms = duration_ms;
    e.encoded_bytes = encoded_bytes;
    if (failed) e.failed = masked_cut(secrets, *failed);
    if (page && *page != 0) e.page = page;
    uint64_t cost = cost_of(e);
    admit(network, network_bytes, network_dropped, std::move(e), cost);
}

// The pointer is good only until the next append, which can move the entries. An index past the
// end counts as unknown, as the table can be handed in from outside.
NetworkEntry* RunCapture::find_key(const RequestKey& key) {
    auto index = requests.find(key);
    if (!index || *index >= network.size()) return nullptr;
    return &network[*index];
}

NetworkEntry* RunCapture::find_request(const CdpEvent& event) {
    if (!event.params.is_object()) return nullptr;
    auto it = event.params.find("requestId");
    if (it == event.params.end() || !it->is_string()) return nullptr;
    return find_key(RequestKey{event.session, it->get<std::string>()});
}

// Works whether or not the request was announced before. If not, it creates the record and stores
// the key, so that the later announcement finds this record and only adds the start time.
void RunCapture::mark_blocked(const std::optional<std::string>& session, const std::optional<std::string>& request_id,
                              std::string_view url, std::string method, std::string resource_type) {
    if (request_id) {
        if (auto* known = find_key(RequestKey{session, *request_id})) {
            known->blocked = true;
            // A block is the reason the request ended, so an error noted earlier is dropped.
            known->failed.reset();
            return;
        }
    }
    auto index = add_request(url, std::move(method), std::move(resource_type), std::nullopt, page_of(session));
    if (!index) return;
    network[*index].blocked = true;
    if (request_id) requests[RequestKey{session, *request_id}] = *index;
}

// No session, or one that was never added, gives no page, which is how the first page's records
// look too.
std::optional<uint64_t> RunCapture::page_of(const std::optional<std::string>& session) const {
    if (!session) return std::nullopt;
    auto it = pages.find(*session);
    if (it == pages.end()) return std::nullopt;
    return it->second;
}

void RunCapture::add_page_session(const std::string& session, uint64_t page) {
    if (page == 0) return;  // the first page's records carry no page
    pages[session] = page;
}

// Masks the records already held with the secrets passed in, not with the member `secrets`. The
// byte totals stay as counted on entry, even where a text changes length.
void RunCapture::redact(const Secrets& secrets_to_mask) {
    if (secrets_to_mask.masks_nothing()) return;
    auto mask = [&](std::string& text) { text = TextMasker::whole(secrets_to_mask, text).take(); };
    for (auto& e : console) {
        mask(e.level);
        mask(e.text);
        if (e.source) mask(*e.source);
    }
    for (auto& e : network) {
        mask(e.method);
        mask(e.url);
        mask(e.resource_type);
        if (e.failed) mask(*e.failed);
    }
}

void mark_network_download(RunCapture& capture, std::string_view url) {
    // Stored URLs were cut when recorded, so a long one can only match after the same cut.
    const std::string key = cut_text(url);
    // Goes from the newest record back and marks one at most. A record already marked is passed
    // over, so two downloads of one URL mark two records.
    for (auto it = capture.network.rbegin(); it != capture.network.rend(); ++it) {
        auto& n = *it;
        // A candidate has been answered but has no final size: a status is there and the
        // loading-finished event has not filled in `encoded_bytes`.
        if (n.url != key || n.download || n.blocked || !n.status || n.encoded_bytes) continue;
        if (n.failed && *n.failed != "net::ERR_ABORTED") continue;
        if (n.resource_type != "Other" && n.resource_type != "Document") continue;
        n.download = true;
        // The browser reports a request it turned into a download as aborted, which is no failure
        // here.
        n.failed.reset();
        return;
    }
}

RunCaptureStore::RunCaptureStore(Clock::time_point start, Secrets secrets, std::shared_ptr<RequestTable> requests) {
    records_.with([&](RunCapture& records) {
        // This assignment replaces the whole object, so the secrets have to be set after it or
        // they would be lost.
        records = RunCapture(start, std::move(requests));
        // Masked as recorded, before any text is cut to its bound.
        records.secrets = std::move(secrets);
    });
}

void RunCaptureStore::add_console(std::optional<uint64_t> page, std::string level, std::string_view text,
                              std::optional<std::string> source) {
    records_.with([&](RunCapture& records) { records.add_console(page, std::move(level), text, std::move(source)); });
}

void RunCaptureStore::add_api_request(std::optional<uint64_t> page, std::string method, std::string_view url,
                                  std::optional<uint16_t> status, std::optional<uint64_t> duration_ms,
                                  std::optional<uint64_t> encoded_bytes, std::optional<std::string_view> failed,
                                  bool blocked) {
    records_.with([&](RunCapture& records) {
        // A refused record leaves the size unchanged. Without the comparison, back() would mark an
        // older record as blocked, or be called on an empty list.
        const size_t before = records.network.size();
        records.add_api_request(page, std::move(method), url, status, duration_ms, encoded_bytes, failed);
        if (blocked && records.network.size() > before) records.network.back().blocked = true;
    });
}

void RunCaptureStore::mark_blocked(const std::optional<std::string>& session, const std::optional<std::string>& request_id,
                               std::string_view url, std::string method, std::string resource_type) {
    records_.with([&](RunCapture& records) {
        records.mark_blocked(session, request_id, url, std::move(method), std::move(resource_type));
    });
}

void RunCaptureStore::add_page_session(const std::string& session, uint64_t page) {
    records_.with([&](RunCapture& records) { records.add_page_session(session, page); });
}

void RunCaptureStore::record_event(const CdpEvent& event) {
    records_.with([&](RunCapture& records) { records.record_event(event); });
}

void RunCaptureStore::mark_download(std::string_view url) {
    records_.with([&](RunCapture& records) { mark_network_download(records, url); });
}

json::Json RunCaptureStore::console_json(std::span<const StepTiming> steps) const {
    return records_.with([&](const RunCapture& records) { return records.console_json(steps); });
}

json::Json RunCaptureStore::network_json(std::span<const StepTiming> steps) const {
    return records_.with([&](const RunCapture& records) { return records.network_json(steps); });
}

// Copies field by field while inside records_.with. The request table and the session pages are
// left out, so the copy is for reading: it cannot match further events to its requests. A new
// field of the records has to be added here too.
RunCapture RunCaptureStore::records() const {
    return records_.with([](const RunCapture& records) {
        RunCapture copy(records.start);
        copy.console = records.console;
        copy.console_bytes = records.console_bytes;
        copy.console_dropped = records.console_dropped;
        copy.network = records.network;
        copy.network_bytes = records.network_bytes;
        copy.network_dropped = records.network_dropped;
        copy.secrets = records.secrets;
        return copy;
    });
}

}  // namespace mendrel::runner
