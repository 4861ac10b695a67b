/*
 * Describes the listener's answer records as tables of fields and reads answer texts through them.
 * A table binds a JSON key to a struct member, a value rule and a presence; as a function-local
 * static it is built once, on first use, and shared by later reads. Outer tables reach inner ones
 * through Nested, so reading a case poll goes through CasePoll, DispatchedCase and CaseBounds in
 * turn. The readers near the end differ in where they start: at a whole text, at a reader's
 * position or at a parsed value.
 */
#include "agent/api/listener_answers.hpp"

#include "core/answer_int.hpp"

namespace mendrel::agent {

using namespace json;

namespace {
using MapOfText = MapOf<Str>;
}

// An answer without `pending_approval` is accepted and counts as not pending, while a missing
// `instance_id` or `token` fails the read.
const RecordDesc<EnrollResponse>& EnrollResponse::desc() {
    using T = EnrollResponse;
    static const RecordDesc<T> d{"EnrollResponse",
                                 {
                                     field<&T::instance_id, Str>("instance_id", Presence::required),
                                     field<&T::token, Str>("token", Presence::required),
                                     field<&T::pending_approval, Bool>("pending_approval", Presence::defaulted),
                                 }};
    return d;
}

// Neither key has to be there, so an empty object is a valid Drained. What tells a drained answer
// from an ordinary one is therefore the `drained` object itself, not its reason or time.
const RecordDesc<Drained>& Drained::desc() {
    using T = Drained;
    static const RecordDesc<T> d{"Drained",
                                 {
                                     field<&T::reason, Opt<Str>>("reason", Presence::optional),
                                     field<&T::since, Opt<TimestampText>>("since", Presence::optional),
                                 }};
    return d;
}

// The table for the object form of the answer. deserialize_checkin_response may pick
// checkin_array_desc instead, so a field added here has to be added there too.
const RecordDesc<CheckinResponse>& CheckinResponse::desc() {
    using T = CheckinResponse;
    static const RecordDesc<T> d{"CheckinResponse",
                                 {
                                     field<&T::desired_artifact, Opt<Str>>("desired_artifact", Presence::optional),
                                     field<&T::next_checkin_s, AnswerInt<uint64_t>>("next_checkin_s", Presence::defaulted),
                                     field<&T::drained, Opt<Nested<Drained>>>("drained", Presence::optional),
                                 }};
    return d;
}

namespace {

// In the array form `desired_artifact` has no default: its place must be
// filled (null allowed); in the object form it may be left out.
const RecordDesc<CheckinResponse>& checkin_array_desc() {
    using T = CheckinResponse;
    // Same fields in the same order as CheckinResponse::desc(), since in an array the place
    // decides which field a value belongs to. For example `[null, 30, null]` gives no desired
    // artifact, a next check-in of 30 seconds and no drained state.
    static const RecordDesc<T> d{"CheckinResponse",
                                 {
                                     field<&T::desired_artifact, Opt<Str>>("desired_artifact", Presence::required),
                                     field<&T::next_checkin_s, AnswerInt<uint64_t>>("next_checkin_s", Presence::defaulted),
                                     field<&T::drained, Opt<Nested<Drained>>>("drained", Presence::optional),
                                 }};
    return d;
}

// Chooses the table by the first character after white space, before the record itself is read:
// `[` takes the array form, anything else the object form. Empty text has no such character, and
// the null test on `c` keeps it from being dereferenced; read_record then meets the missing value.
struct CheckinRule {
    using value_type = CheckinResponse;
    static CheckinResponse read(TextReader& r) {
        auto c = r.parse_whitespace();
        return read_record(r, c && *c == '[' ? checkin_array_desc() : CheckinResponse::desc());
    }
};

}  // namespace

// `monitors` must be present even when there are none, so a cut-down answer is not mistaken for a
// configuration that has no monitors. Missing `secrets` read as an empty map, and a missing
// `usage` stays unset.
const RecordDesc<MendrelAgentConfig>& MendrelAgentConfig::desc() {
    using T = MendrelAgentConfig;
    static const RecordDesc<T> d{
        "MendrelAgentConfig",
        {
            field<&T::abi, AnswerInt<uint32_t>>("abi", Presence::required),
            field<&T::revision, AnswerInt<int64_t>>("revision", Presence::required),
            field<&T::monitors, ListOf<Nested<documents::MendrelAgentMonitor>>>("monitors", Presence::required),
            field<&T::usage, Opt<Nested<documents::UsageConfig>>>("usage", Presence::optional),
            field<&T::secrets, MapOfText>("secrets", Presence::defaulted),
        }};
    return d;
}

// The first five limits must be in the answer. The other six may be left out and then keep the
// initial values of the struct: bounds that name just the five required keys still get 512 cleanup
// actions within 60000 ms.
const RecordDesc<CaseBounds>& CaseBounds::desc() {
    using T = CaseBounds;
    static const RecordDesc<T> d{"CaseBounds",
                                 {
                                     field<&T::timeout_ms, U64>("timeout_ms", Presence::required),
                                     field<&T::max_actions, U32>("max_actions", Presence::required),
                                     field<&T::max_wait_ms, U64>("max_wait_ms", Presence::required),
                                     field<&T::max_output, U64>("max_output", Presence::required),
                                     field<&T::max_evidence, U64>("max_evidence", Presence::required),
                                     field<&T::cleanup_timeout_ms, U64>("cleanup_timeout_ms", Presence::defaulted),
                                     field<&T::cleanup_actions, U32>("cleanup_actions", Presence::defaulted),
                                     field<&T::max_pages, U32>("max_pages", Presence::defaulted),
                                     field<&T::max_downloads, U32>("max_downloads", Presence::defaulted),
                                     field<&T::max_download_bytes, U64>("max_download_bytes", Presence::defaulted),
                                     field<&T::max_download_total, U64>("max_download_total", Presence::defaulted),
                                 }};
    return d;
}

// The key `case` is a C++ keyword, hence the member name case_id. `secrets` and `secrets_withheld`
// are read independently: a case may carry neither, and the table does not check that a withheld
// reason comes with an empty map, so code that needs the secrets has to look at both.
const RecordDesc<DispatchedCase>& DispatchedCase::desc() {
    using T = DispatchedCase;
    static const RecordDesc<T> d{"DispatchedCase",
                                 {
                                     field<&T::case_id, UuidText>("case", Presence::required),
                                     field<&T::attempt, U32>("attempt", Presence::required),
                                     field<&T::run, UuidText>("run", Presence::required),
                                     field<&T::revision, Int<int64_t>>("revision", Presence::required),
                                     field<&T::test, Nested<documents::MendrelAgentTest>>("test", Presence::required),
                                     field<&T::secrets, MapOfText>("secrets", Presence::defaulted),
                                     field<&T::secrets_withheld, Opt<Str>>("secrets_withheld", Presence::optional),
                                     field<&T::bounds, Nested<CaseBounds>>("bounds", Presence::required),
                                 }};
    return d;
}

// Both lists are required, so an idle answer is `{"cases":[],"cancel":[]}` and an empty object is
// a read error. The answer is read as a whole: one case that cannot be read throws and takes the
// other cases and the cancellations with it.
const RecordDesc<CasePoll>& CasePoll::desc() {
    using T = CasePoll;
    static const RecordDesc<T> d{"CasePoll",
                                 {
                                     field<&T::cases, ListOf<Nested<DispatchedCase>>>("cases", Presence::required),
                                     field<&T::cancel, ListOf<UuidText>>("cancel", Presence::required),
                                 }};
    return d;
}

// The table does not tie `reason` to a status. A rejected receipt without a reason reads well, so
// users of the record must handle an unset reason.
const RecordDesc<Receipt>& Receipt::desc() {
    using T = Receipt;
    static const RecordDesc<T> d{"Receipt",
                                 {
                                     field<&T::run_id, UuidText>("run_id", Presence::required),
                                     field<&T::status, Word<ReceiptStatus>>("status", Presence::required),
                                     field<&T::reason, Opt<Word<documents::ReceiptReason>>>("reason", Presence::optional),
                                 }};
    return d;
}

const RecordDesc<ResultsResponse>& ResultsResponse::desc() {
    using T = ResultsResponse;
    static const RecordDesc<T> d{"ResultsResponse",
                                 {
                                     field<&T::items, ListOf<Nested<Receipt>>>("items", Presence::required),
                                 }};
    return d;
}

// `op` is kept as plain text, so an operation the agent does not know still reads and can be dealt
// with per request instead of failing the whole poll. `body` is taken as any JSON value, for the
// handler of the operation to interpret.
const RecordDesc<ExploreRequest>& ExploreRequest::desc() {
    using T = ExploreRequest;
    static const RecordDesc<T> d{"ExploreRequest",
                                 {
                                     field<&T::id, UuidText>("id", Presence::required),
                                     field<&T::session, UuidText>("session", Presence::required),
                                     field<&T::op, Str>("op", Presence::required),
                                     field<&T::body, Any>("body", Presence::defaulted),
                                 }};
    return d;
}

// The fields stand in another order than the members of the struct. That is harmless for binding,
// which goes by member pointer and key. `session`, `case` and `monitor` may each be absent, and no
// rule here demands one of them.
const RecordDesc<LiveWatch>& LiveWatch::desc() {
    using T = LiveWatch;
    static const RecordDesc<T> d{"LiveWatch",
                                 {
                                     field<&T::view, UuidText>("view", Presence::required),
                                     field<&T::frames, Bool>("frames", Presence::required),
                                     field<&T::session, Opt<UuidText>>("session", Presence::optional),
                                     field<&T::case_id, Opt<UuidText>>("case", Presence::optional),
                                     field<&T::monitor, Opt<Str>>("monitor", Presence::optional),
                                 }};
    return d;
}

// `watch` may be left out, which reads as nobody watching; `requests` may not.
const RecordDesc<ExplorePoll>& ExplorePoll::desc() {
    using T = ExplorePoll;
    static const RecordDesc<T> d{"ExplorePoll",
                                 {
                                     field<&T::requests, ListOf<Nested<ExploreRequest>>>("requests", Presence::required),
                                     field<&T::watch, ListOf<Nested<LiveWatch>>>("watch", Presence::defaulted),
                                 }};
    return d;
}

const RecordDesc<LiveAck>& LiveAck::desc() {
    using T = LiveAck;
    static const RecordDesc<T> d{"LiveAck", {field<&T::watching, Bool>("watching", Presence::required)}};
    return d;
}

EnrollResponse deserialize_enroll_response(std::string_view text) { return read_document<Nested<EnrollResponse>>(text); }
CheckinResponse deserialize_checkin_response(std::string_view text) {
    return read_document<CheckinRule>(text);
}
MendrelAgentConfig deserialize_agent_config(std::string_view text) {
    return read_document<Nested<MendrelAgentConfig>>(text);
}
// Reads one value from the reader and does not ask for the end of the text, unlike the string_view
// overload. That lets the configuration sit inside a larger document whose caller reads on behind
// it.
MendrelAgentConfig deserialize_agent_config(TextReader& reader) { return read_record(reader, MendrelAgentConfig::desc()); }
CasePoll parse_case_poll(std::string_view text) { return read_document<Nested<CasePoll>>(text); }
ResultsResponse parse_results_response(std::string_view text) { return read_document<Nested<ResultsResponse>>(text); }
ExplorePoll read_explore_poll(std::string_view text) { return read_document<Nested<ExplorePoll>>(text); }
// The value is consumed: it is moved into the record conversion, so the caller gives up its copy.
ExploreRequest read_explore_request(Json value) { return record_from_value(std::move(value), ExploreRequest::desc()); }
LiveAck parse_live_ack(std::string_view text) { return read_document<Nested<LiveAck>>(text); }

std::string_view receipt_reason_debug(documents::ReceiptReason reason) {
    // Indexed by the enumerator's value, so the names must stay in the declaration order of
    // documents::ReceiptReason, with one for each enumerator. Value 0 gives `EvidenceTooLarge` and
    // value 2 gives `Expired`. The views point at string literals and stay valid for the whole
    // run.
    static constexpr std::string_view names[] = {"EvidenceTooLarge", "EvidenceInvalid", "Expired",
                                                 "NotAssigned",      "UnknownRequest",  "UnknownCase"};
    return names[static_cast<size_t>(reason)];
}

}  // namespace mendrel::agent
