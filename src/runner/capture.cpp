/*
 * Turns the captured records, each on its own, into JSON objects with a fixed set of keys. The
 * writers take the step number as it stands in the entry, so whoever needs the right step must set
 * it before calling them. Neither the page number nor a trace entry's frame is written.
 */
#include "runner/capture.hpp"

namespace mendrel::runner {

namespace {

// Tests whether a value is there, not what it is: a status of 0 is written as 0, and only an
// absent one as null.
template <class T>
json::Json or_null(const std::optional<T>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

}  // namespace

json::Json console_entry_json(const ConsoleEntry& e) {
    return json::Json{{"offset_ms", e.offset_ms}, {"step", e.step},          {"level", e.level},
                      {"text", e.text},           {"source", or_null(e.source)}};
}

json::Json network_entry_json(const NetworkEntry& e) {
    return json::Json{{"offset_ms", e.offset_ms},
                      {"step", e.step},
                      {"method", e.method},
                      {"url", e.url},
                      {"resource_type", e.resource_type},
                      {"status", or_null(e.status)},
                      {"duration_ms", or_null(e.duration_ms)},
                      {"encoded_bytes", or_null(e.encoded_bytes)},
                      {"failed", or_null(e.failed)},
                      {"blocked", e.blocked},
                      {"download", e.download}};
}

// The selector, argument and result are JSON already and bring their own null, so they need no
// or_null.
json::Json trace_entry_fields_json(const TraceEntry& e) {
    return json::Json{{"step", e.step},
                      {"op", e.op},
                      {"selector", e.selector},
                      {"arg", e.arg},
                      {"line", or_null(e.line)},
                      {"offset_ms", e.offset_ms},
                      {"duration_ms", e.duration_ms},
                      {"outcome", e.outcome},
                      {"error", or_null(e.error)},
                      {"in_frame", or_null(e.in_frame)},
                      {"result", e.result}};
}

}  // namespace mendrel::runner
