/*
 * Keeps the log of a run's operations within fixed bounds, its texts masked, and writes it out as
 * JSON. An entry goes through `record`, which cuts, masks, measures and appends it, then evicts
 * from the front; the `seq` it returns is what `attach_frame` needs to tie a picture to that
 * entry. `entries_bytes` and `frames_bytes` are running totals that must change together with
 * their deques. Entries name frames by number only, so a frame may go while its entry stays, and
 * `trace_entry_value` then writes "dropped".
 */
#include "runner/vocabulary/result/trace.hpp"

#include "core/text.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

// The extra 1 is added to the compact length: {"a":1} is 7 bytes and costs 8. A form that cannot
// be written still gets a cost, so the size bound counts it too.
uint64_t written_cost(const Json& form) {
    try {
        return json::write(form).size() + 1;
    } catch (...) {
        return 1025;
    }
}

void cut_value(const Secrets& s, std::optional<Json>& value) {
    if (value) *value = kept_json_value(s, *value);
}

// With `cut_too`, also the texts kept cut (masked as they are cut when
// recorded).
void mask_entry(const Secrets& s, TraceEntry& e, bool cut_too) {
    auto text = [&](std::string& t) { t = TextMasker::whole(s, t).take(); };
    auto value = [&](std::optional<Json>& v) {
        if (v) *v = redact_json(s, *v);
    };
    text(e.op);
    value(e.arg);
    if (e.in_frame) text(*e.in_frame);
    // `record` passes false because it has already masked these three while cutting them; `redact`
    // passes true to go over them again with the newer secrets.
    if (cut_too) {
        value(e.selector);
        if (e.error) text(*e.error);
        value(e.result);
    }
    if (e.fallback) {
        e.fallback->primary = redact_json(s, e.fallback->primary);
        e.fallback->matched = redact_json(s, e.fallback->matched);
    }
}

}  // namespace

namespace {

// Thrown where a masking that may stop was told to, caught where it began.
struct JsonMaskStopped {};

void mask_in_place(const Secrets& secrets, Json& value, const std::function<bool()>* stop = nullptr) {
    switch (value.type()) {
        case Json::value_t::string: {
            auto& text = value.get_ref<std::string&>();
            if (!stop) {
                text = TextMasker::whole(secrets, text).take();
                return;
            }
            auto masked = redact_text_until(secrets, text, *stop);
            // The throw leaves every level of the recursion at once. The value is then only partly
            // masked, so the catcher must discard it.
            if (!masked) throw JsonMaskStopped{};
            text = std::move(*masked);
            return;
        }
        case Json::value_t::array:
            for (auto& item : value) mask_in_place(secrets, item, stop);
            return;
        case Json::value_t::object: {
            bool key_masked = false;
            for (auto& [key, member] : value.items()) {
                // Members are masked before a rebuild, which only moves them. One changed key is
                // enough to decide on the rebuild, so later keys are not compared.
                mask_in_place(secrets, member, stop);
                if (!key_masked && TextMasker::whole(secrets, key).take() != key) key_masked = true;
            }
            if (!key_masked) return;
            // A key that held a secret: the object is rebuilt under the
            // masked keys (two that mask alike keep the later, as before).
            Json out = Json::object();
            for (auto& [key, member] : value.items()) out[TextMasker::whole(secrets, key).take()] = std::move(member);
            value = std::move(out);
            return;
        }
        default: return;
    }
}

}  // namespace

Json redact_json(const Secrets& secrets, Json&& value) {
    if (!secrets.masks_nothing()) mask_in_place(secrets, value);
    return std::move(value);
}

// The explicit copy selects the rvalue overload above; passing `value` itself would call this
// overload again without end.
Json redact_json(const Secrets& secrets, const Json& value) { return redact_json(secrets, Json(value)); }

Json kept_json_value(const Secrets& s, const Json& value) {
    std::string text;
    try {
        text = json::write(value);
    } catch (...) {
        return redact_json(s, value);
    }
    // The limit is on the written text, quotes included: a plain string of 1022 characters writes
    // to 1024 bytes and stays, one of 1023 is cut. What was cut is no longer an object or array
    // but a JSON string.
    if (text.size() > 1024) return Json(TextMasker::cut(s, text).take());
    if (s.masks_nothing()) return value;
    Json masked = redact_json(s, value);
    // Its masks may make it longer.
    if (text = json::write(masked); text.size() > 1024) return Json(cut_text(text));
    return masked;
}

std::optional<Json> redact_json_until(const Secrets& secrets, Json value, const std::function<bool()>& stop) {
    if (secrets.masks_nothing()) return value;
    try {
        mask_in_place(secrets, value, &stop);
    } catch (const JsonMaskStopped&) {
        return std::nullopt;
    }
    return value;
}

// This form is also what `trace_entry_cost` measures, so a member added here makes entries count
// for more against the size bound.
Json trace_entry_json(const TraceEntry& e) {
    Json o = Json::object();
    o["seq"] = e.seq;
    o["step"] = e.step;
    o["op"] = e.op;
    if (e.selector) o["selector"] = *e.selector;
    if (e.arg) o["arg"] = *e.arg;
    o["line"] = e.line ? Json(*e.line) : Json(nullptr);
    if (e.file) o["file"] = *e.file;
    if (e.file_line) o["file_line"] = *e.file_line;
    o["offset_ms"] = e.offset_ms;
    o["duration_ms"] = e.duration_ms;
    o["outcome"] = e.outcome;
    if (e.error) o["error"] = *e.error;
    if (e.found) o["found"] = *e.found;
    if (e.in_frame) o["in_frame"] = *e.in_frame;
    if (e.result) o["result"] = *e.result;
    if (e.page) o["page"] = *e.page;
    if (e.fallback)
        o["fallback"] = Json{{"primary", e.fallback->primary}, {"matched", e.fallback->matched},
                             {"index", e.fallback->index}};
    return o;
}

uint64_t trace_entry_cost(const TraceEntry& entry) { return written_cost(trace_entry_json(entry)) + kTraceEntryExtraCost; }

uint32_t RunTrace::record(TraceEntry entry) {
    entry.seq = next_seq++;
    // Only `attach_frame` may set a frame number, so one that came with the entry is cleared.
    entry.frame.reset();
    // The texts that are kept cut are cut first and masked across the cut.
    cut_value(secrets, entry.selector);
    cut_value(secrets, entry.result);
    if (entry.error) entry.error = TextMasker::cut(secrets, *entry.error).take();
    if (!secrets.masks_nothing()) mask_entry(secrets, entry, false);
    entries_bytes += trace_entry_cost(entry);
    entries.push_back(std::move(entry));
    // The new entry is evicted as well when its own cost passes the bound. The result is then 0,
    // which matches no entry in `attach_frame` since numbering starts at 1.
    while (!entries.empty() && (entries.size() > kTraceMaxEntries || entries_bytes > kTraceMaxBytes)) {
        TraceEntry oldest = std::move(entries.front());
        entries.pop_front();
        uint64_t cost = trace_entry_cost(oldest);
        // `redact` may have lengthened the texts since their cost was added, so the cost measured
        // now can exceed the total. With 300 held and a cost of 310, the unsigned subtraction
        // would wrap; the total becomes 0 instead.
        entries_bytes = entries_bytes > cost ? entries_bytes - cost : 0;
        ++dropped;
        if (oldest.frame) {
            // Finds nothing when the frame limit has already dropped the picture; the sum below is
            // right either way.
            std::erase_if(frames, [&](const TraceFrame& f) { return f.number == *oldest.frame; });
            frames_bytes = 0;
            for (const auto& f : frames) frames_bytes += f.jpeg.size();
        }
    }
    return entries.empty() ? 0 : entries.back().seq;
}

void RunTrace::attach_frame(uint32_t seq, std::vector<uint8_t> jpeg) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->seq != seq) continue;
        it->frame = next_frame;
        frames_bytes += jpeg.size();
        frames.push_back(TraceFrame{std::move(jpeg), it->step, next_frame});
        ++next_frame;
        // With a limit of 100, 60 bytes held and 50 added, the 60 go and the 50 stay. A picture
        // larger than the limit is dropped too, while its entry keeps the number.
        while (frames_bytes > frames_limit && !frames.empty()) {
            frames_bytes -= frames.front().jpeg.size();
            frames.pop_front();
        }
        return;
    }
}

void RunTrace::redact(const Secrets& s) {
    for (auto& e : entries) mask_entry(s, e, true);
}

// Leaves the entries' frame numbers and `frames_limit` alone. A limit of 0 removes every picture
// that has bytes.
void capture_trim(RunTrace& trace, uint64_t limit) {
    while (trace.frames_bytes > limit && !trace.frames.empty()) {
        trace.frames_bytes -= trace.frames.front().jpeg.size();
        trace.frames.pop_front();
    }
}

Json trace_entry_value(const TraceEntry& entry, const FrameParts& parts) {
    Json out = trace_entry_json(entry);
    if (entry.frame) {
        auto it = parts.find(*entry.frame);
        out["frame"] = it == parts.end() ? Json("dropped") : Json(it->second);
    }
    return out;
}

Json capture_to_json(const RunTrace& trace, const FrameParts& parts) {
    Json list = Json::array();
    for (const auto& e : trace.entries) list.push_back(trace_entry_value(e, parts));
    return Json{{"dropped", trace.dropped}, {"entries", std::move(list)}};
}

}  // namespace mendrel::runner
