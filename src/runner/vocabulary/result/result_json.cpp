/*
 * Writes a run's result as JSON text by walking one field table per record type, so key order and
 * the rules for leaving a member out sit in the tables and not in the writers. The run's table
 * names the step, evidence and soft failure tables for its nested lists. The public writers pass
 * through one internal function that produces compact text; the indented forms then re-space that
 * text, and the in-memory value is parsed back from it, so they carry the same members.
 */
#include "runner/vocabulary/result/result_json.hpp"

#include "core/json_write.hpp"

namespace mendrel::runner {

using json::Described;
using json::field;
using json::ListOf;
using json::Opt;
using json::Presence;
using json::RecordDesc;
using json::Str;
using json::U32;
using json::U64;
using json::Word;
using json::Write;
using json::written_field;

// The word is looked up by the enumerator's value in the `Words` lists, so an enumerator and its
// word must hold the same position: `StepOutcome::NotRun` has value 3 and gives "not_run".
std::string_view outcome_word(RunOutcome o) { return json::word_of(o); }
std::string_view step_outcome_word(StepOutcome o) { return json::word_of(o); }
std::string_view evidence_kind_word(EvidenceKind k) { return json::word_of(k); }

// An item's `bytes` have no row here, so the JSON names the part and its media type but does not
// hold the content.
const RecordDesc<Evidence>& evidence_desc() {
    using T = Evidence;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the other tables work the same way.
    static const RecordDesc<T> d{"Evidence",
                                 {
                                     field<&T::part, Str>("part", Presence::required),
                                     field<&T::step, U64>("step", Presence::required),
                                     field<&T::kind, Word<EvidenceKind>>("kind", Presence::required),
                                     field<&T::media_type, Str>("media_type", Presence::required),
                                 }};
    return d;
}

// `error` and `line` are put in each step even when unset, while `file` and `file_line` appear
// only when set and are not read back. `evidence` holds positions in the run's evidence list, so
// reordering or thinning that list means these numbers must change too.
const RecordDesc<Step>& step_desc() {
    using T = Step;
    static const RecordDesc<T> d{
        "Step",
        {
            field<&T::name, Str>("name", Presence::required),
            field<&T::offset_ms, U64>("offset_ms", Presence::defaulted, Write::always),
            field<&T::duration_ms, U64>("duration_ms", Presence::defaulted, Write::always),
            field<&T::result, Word<StepOutcome>>("result", Presence::required),
            field<&T::error, Opt<Str>>("error", Presence::nullable, Write::always),
            field<&T::line, Opt<U32>>("line", Presence::nullable, Write::always),
            written_field<&T::file, Opt<Str>>("file", Write::if_set),
            written_field<&T::file_line, Opt<U32>>("file_line", Write::if_set),
            field<&T::evidence, ListOf<U64>>("evidence", Presence::defaulted, Write::always),
        }};
    return d;
}

// An unset `line` is left out here, whereas a step writes its `line` in either case.
const RecordDesc<SoftFailure>& soft_failure_desc() {
    using T = SoftFailure;
    static const RecordDesc<T> d{"SoftFailure",
                                 {
                                     field<&T::message, Str>("message", Presence::required),
                                     field<&T::line, Opt<U32>>("line", Presence::optional, Write::if_set),
                                     field<&T::step, Opt<Str>>("step", Presence::optional, Write::if_set),
                                     written_field<&T::file, Opt<Str>>("file", Write::if_set),
                                     written_field<&T::file_line, Opt<U32>>("file_line", Write::if_set),
                                 }};
    return d;
}

// The order of the rows is the order of the JSON members. An empty `evidence` list is still
// written, but empty `soft_failures` are left out. `notes`, `start_page` and `downloads` have no
// row, so a document that should tell them must add them through the result extras.
const RecordDesc<RunResult>& run_result_desc() {
    using T = RunResult;
    using json::InstantText;
    using json::UuidText;
    static const RecordDesc<T> d{
        "RunResult",
        {
            field<&T::run_id, UuidText>("run_id", Presence::required),
            field<&T::test, Str>("test", Presence::required),
            field<&T::monitor, Opt<Str>>("monitor", Presence::optional, Write::if_set),
            field<&T::revision, json::Int<int64_t>>("revision", Presence::required),
            field<&T::script_hash, Str>("script_hash", Presence::required),
            field<&T::started_at, InstantText>("started_at", Presence::required),
            field<&T::duration_ms, U64>("duration_ms", Presence::required),
            field<&T::result, Word<RunOutcome>>("result", Presence::required),
            field<&T::message, Opt<Str>>("message", Presence::nullable, Write::always),
            field<&T::steps, ListOf<Described<Step, step_desc>>>("steps", Presence::required),
            field<&T::output, Opt<Str>>("output", Presence::nullable, Write::always),
            field<&T::skipped_since_last, U64>("skipped_since_last", Presence::defaulted, Write::always),
            field<&T::evidence, ListOf<Described<Evidence, evidence_desc>>>("evidence", Presence::defaulted,
                                                                            Write::always),
            field<&T::request, Opt<UuidText>>("request", Presence::optional, Write::if_set),
            field<&T::case_id, Opt<UuidText>>("case", Presence::optional, Write::if_set),
            field<&T::attempt, Opt<U32>>("attempt", Presence::optional, Write::if_set),
            field<&T::environment, Opt<Str>>("environment", Presence::optional, Write::if_set),
            field<&T::soft_failures, ListOf<Described<SoftFailure, soft_failure_desc>>>(
                "soft_failures", Presence::defaulted, Write::if_any),
        }};
    return d;
}

namespace {

// `extras` adds members to each step and `more` adds members after the run's own; a null function
// means none.
std::string result_json(const RunResult& r, const StepExtras& extras, const ResultExtras& more = nullptr) {
    std::string out;
    // A step's extra members go after its own, so with extras the steps are
    // written here, each through the step's table.
    auto steps = [&](std::string_view key, std::string& o) {
        // False leaves the member to its table row, which is the path for every key but "steps",
        // and for "steps" too when there are no extras.
        if (!extras || key != "steps") return false;
        o += '[';
        for (size_t i = 0; i < r.steps.size(); ++i) {
            if (i) o += ',';
            // The index handed to `extras` is the step's position in `r.steps`, so a caller can
            // look up its own data by it.
            json::write_record_text(o, r.steps[i], step_desc(), nullptr,
                                    [&](json::ObjectWriter& sw) { extras(sw, i); });
        }
        o += ']';
        return true;
    };
    json::write_record_text(out, r, run_result_desc(), steps, more);
    return out;
}

}  // namespace

std::string run_result_json(const MaskedResult& r) { return result_json(*r, nullptr); }

std::string run_result_json_indented(const MaskedResult& r, const StepExtras& extras) {
    return indent_json_text(result_json(*r, extras));
}

std::string run_result_json_indented(const MaskedResult& r, const StepExtras& extras, const ResultExtras& more) {
    return indent_json_text(result_json(*r, extras, more));
}

std::string run_result_json_indented(const MaskedResult& r) { return indent_json_text(run_result_json(r)); }

// Parsing the written text, rather than building the value separately, keeps both forms under the
// same rules for omitted members.
json::Json run_result_value(const MaskedResult& r) { return json::parse(run_result_json(r)); }

// A single pass over the characters without parsing, so the input must be valid compact JSON:
// blanks already in it would be kept, and the depth relies on balanced brackets. For
// {"a":[],"b":[1]} the members stand at two blanks, [] stays on its line, and the 1 stands at
// four.
std::string indent_json_text(std::string_view in) {
    std::string out;
    int depth = 0;
    bool in_string = false;
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // Inside a string, braces, commas and colons are plain text and must not change the
        // layout.
        if (in_string) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string; in "a\\" the second backslash is consumed here and the quote
            // after it does end it.
            if (c == '\\' && i + 1 < in.size()) {
                out += in[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out += c;
                break;
            case '{':
            case '[':
                out += c;
                // An empty pair is written whole and the depth left alone, since its closer never
                // reaches the case below.
                if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
                    out += in[++i];
                } else {
                    newline(++depth);
                }
                break;
            case '}':
            case ']':
                // The depth drops before the line break, so the closer lines up with the line that
                // opened it.
                newline(--depth);
                out += c;
                break;
            case ',':
                out += c;
                newline(depth);
                break;
            case ':':
                out += ": ";
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace mendrel::runner
