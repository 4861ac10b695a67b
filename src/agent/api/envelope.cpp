#include "agent/api/envelope.hpp"

#include "core/json_write.hpp"
#include "core/record.hpp"
#include "core/rfc3339.hpp"
#include "runner/api/result.hpp"

namespace mendrel::agent {

using namespace json;
using runner::Evidence;
using runner::RunResult;
using runner::SoftFailure;
using runner::Step;

namespace {

// A record read through a table kept outside its type.
template <class T, const RecordDesc<T>& (*Desc)()>
struct Described {
    using value_type = T;
    static constexpr std::string_view expecting = "struct";
    static T read(TextReader& r) { return read_record(r, Desc()); }
    static T from(Json&& v) { return record_from_value(std::move(v), Desc()); }
    static T from_node(const ValueNode& n) { return record_from_node(n, Desc()); }
};

// An RFC 3339 timestamp kept as an instant of the system clock.
struct Instant {
    using value_type = std::chrono::system_clock::time_point;
    static constexpr std::string_view expecting = TimestampText::expecting;
    static value_type read(TextReader& r) { return TimestampText::read(r).time_point(); }
    static value_type from(Json&& v) { return TimestampText::from(std::move(v)).time_point(); }
};

const RecordDesc<Evidence>& evidence_desc() {
    using T = Evidence;
    static const RecordDesc<T> d{"Evidence",
                                 {
                                     field<&T::part, Str>("part", Presence::required),
                                     field<&T::step, U64>("step", Presence::required),
                                     field<&T::kind, Word<runner::EvidenceKind>>("kind", Presence::required),
                                     field<&T::media_type, Str>("media_type", Presence::required),
                                 }};
    return d;
}

const RecordDesc<Step>& step_desc() {
    using T = Step;
    static const RecordDesc<T> d{"Step",
                                 {
                                     field<&T::name, Str>("name", Presence::required),
                                     field<&T::offset_ms, U64>("offset_ms", Presence::defaulted),
                                     field<&T::duration_ms, U64>("duration_ms", Presence::defaulted),
                                     field<&T::result, Word<runner::StepOutcome>>("result", Presence::required),
                                     field<&T::error, Opt<Str>>("error", Presence::nullable),
                                     field<&T::line, Opt<U32>>("line", Presence::nullable),
                                     field<&T::evidence, ListOf<U64>>("evidence", Presence::defaulted),
                                 }};
    return d;
}

const RecordDesc<SoftFailure>& soft_failure_desc() {
    using T = SoftFailure;
    static const RecordDesc<T> d{"SoftFailure",
                                 {
                                     field<&T::message, Str>("message", Presence::required),
                                     field<&T::line, Opt<U32>>("line", Presence::optional),
                                     field<&T::step, Opt<Str>>("step", Presence::optional),
                                 }};
    return d;
}

const RecordDesc<RunResult>& run_result_desc() {
    using T = RunResult;
    static const RecordDesc<T> d{
        "RunResult",
        {
            field<&T::run_id, UuidText>("run_id", Presence::required),
            field<&T::test, Str>("test", Presence::required),
            field<&T::monitor, Opt<Str>>("monitor", Presence::optional),
            field<&T::revision, Int<int64_t>>("revision", Presence::required),
            field<&T::script_hash, Str>("script_hash", Presence::required),
            field<&T::started_at, Instant>("started_at", Presence::required),
            field<&T::duration_ms, U64>("duration_ms", Presence::required),
            field<&T::result, Word<runner::RunOutcome>>("result", Presence::required),
            field<&T::message, Opt<Str>>("message", Presence::nullable),
            field<&T::steps, ListOf<Described<Step, step_desc>>>("steps", Presence::required),
            field<&T::output, Opt<Str>>("output", Presence::nullable),
            field<&T::skipped_since_last, U64>("skipped_since_last", Presence::defaulted),
            field<&T::evidence, ListOf<Described<Evidence, evidence_desc>>>("evidence", Presence::defaulted),
            field<&T::request, Opt<UuidText>>("request", Presence::optional),
            field<&T::case_id, Opt<UuidText>>("case", Presence::optional),
            field<&T::attempt, Opt<U32>>("attempt", Presence::optional),
            field<&T::environment, Opt<Str>>("environment", Presence::optional),
            field<&T::soft_failures, ListOf<Described<SoftFailure, soft_failure_desc>>>("soft_failures",
                                                                                        Presence::defaulted),
        }};
    return d;
}

const RecordDesc<FileRef>& file_ref_desc() {
    using T = FileRef;
    static const RecordDesc<T> d{"FileRef",
                                 {
                                     field<&T::size, U64>("size", Presence::required),
                                     field<&T::sha256, Str>("sha256", Presence::required),
                                 }};
    return d;
}

const RecordDesc<Envelope>& envelope_desc() {
    using T = Envelope;
    static const RecordDesc<T> d{"Envelope",
                                 {
                                     field<&T::result, Described<RunResult, run_result_desc>>("result",
                                                                                              Presence::required),
                                     field<&T::files, ListOf<Described<FileRef, file_ref_desc>>>("files",
                                                                                                 Presence::required),
                                 }};
    return d;
}

}  // namespace

Envelope parse_envelope(std::string_view text) {
    return read_document<Described<Envelope, envelope_desc>>(text);
}

std::string serialize_envelope(const RunResult& result, const std::vector<FileRef>& files) {
    std::string out = "{\"result\":";
    out += runner::run_result_json(result);
    out += ",\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) out += ',';
        ObjectWriter w(out);
        w.member("size", files[i].size);
        w.member("sha256", files[i].sha256);
        w.end();
    }
    out += "]}";
    return out;
}

}  // namespace mendrel::agent
