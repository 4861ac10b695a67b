/*
 * Holds plain value types that own their data, so a record outlives the answer text it was read
 * from. Each type's desc() gives the field table that the readers below use, and types nest: a
 * poll holds cases, a case holds its bounds. The member initializers are part of the reading
 * rules, because a field that may be left out keeps its initial value; changing one changes what a
 * shorter answer means.
 */
#pragma once
// The records the agent listener answers with, and their readers: each
// reads a whole answer body or throws json::ReadError (its message names
// the field, then " at line L column C"). Unknown keys are skipped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/rfc3339.hpp"
#include "core/uuid.hpp"
#include "documents/objects/delivered_test.hpp"
#include "documents/objects/monitor.hpp"
#include "documents/objects/worker.hpp"

namespace mendrel::agent {

struct EnrollResponse {
    std::string instance_id;
    std::string token;
    bool pending_approval = false;

    static const json::RecordDesc<EnrollResponse>& desc();
    friend bool operator==(const EnrollResponse&, const EnrollResponse&) = default;
};

// An empty Drained still means drained; CheckinResponse leaves the whole optional unset when the
// answer names no such state.
struct Drained {
    std::optional<std::string> reason;
    std::optional<Timestamp> since;

    static const json::RecordDesc<Drained>& desc();
    friend bool operator==(const Drained&, const Drained&) = default;
};

struct CheckinResponse {
    std::optional<std::string> desired_artifact;
    // Seconds until the next check-in; 60 stands when the answer does not say.
    uint64_t next_checkin_s = 60;
    std::optional<Drained> drained;

    static const json::RecordDesc<CheckinResponse>& desc();
    friend bool operator==(const CheckinResponse&, const CheckinResponse&) = default;
};

struct MendrelAgentConfig {
    uint32_t abi = 0;
    int64_t revision = 0;
    std::vector<documents::MendrelAgentMonitor> monitors;
    std::optional<documents::UsageConfig> usage;
    std::map<std::string, std::string> secrets;

    static const json::RecordDesc<MendrelAgentConfig>& desc();
    friend bool operator==(const MendrelAgentConfig&, const MendrelAgentConfig&) = default;
};

// Limits for one case. Those starting at 0 are required in the answer, so their zeros do not
// survive a successful read; the nonzero ones are real defaults.
struct CaseBounds {
    uint64_t timeout_ms = 0;
    uint32_t max_actions = 0;
    uint64_t max_wait_ms = 0;
    uint64_t max_output = 0;
    uint64_t max_evidence = 0;
    // One minute, counted apart from timeout_ms.
    uint64_t cleanup_timeout_ms = 60000;
    uint32_t cleanup_actions = 512;
    uint32_t max_pages = 8;
    uint32_t max_downloads = 50;
    // 32 MiB for a single download.
    uint64_t max_download_bytes = 33554432;
    // 128 MiB for the downloads together, which is four of the largest allowed size (4 *
    // 33554432). With the defaults, the total is therefore reached long before max_downloads when
    // files are large.
    uint64_t max_download_total = 134217728;

    static const json::RecordDesc<CaseBounds>& desc();
    friend bool operator==(const CaseBounds&, const CaseBounds&) = default;
};

struct DispatchedCase {
    Uuid case_id;  // "case"
    uint32_t attempt = 0;
    Uuid run;
    int64_t revision = 0;
    documents::MendrelAgentTest test;
    std::map<std::string, std::string> secrets;
    std::optional<std::string> secrets_withheld;
    CaseBounds bounds;

    static const json::RecordDesc<DispatchedCase>& desc();
    friend bool operator==(const DispatchedCase&, const DispatchedCase&) = default;
};

struct CasePoll {
    std::vector<DispatchedCase> cases;
    std::vector<Uuid> cancel;

    static const json::RecordDesc<CasePoll>& desc();
    friend bool operator==(const CasePoll&, const CasePoll&) = default;
};

// The order matters: the word list at the end of this header names the values by position.
enum class ReceiptStatus { stored, duplicate, rejected, dropped };

struct Receipt {
    Uuid run_id;
    // Just a starting value: `status` is required, so a receipt that was read never shows `stored`
    // by omission.
    ReceiptStatus status = ReceiptStatus::stored;
    std::optional<documents::ReceiptReason> reason;

    static const json::RecordDesc<Receipt>& desc();
    friend bool operator==(const Receipt&, const Receipt&) = default;
};

struct ResultsResponse {
    std::vector<Receipt> items;

    static const json::RecordDesc<ResultsResponse>& desc();
    friend bool operator==(const ResultsResponse&, const ResultsResponse&) = default;
};

// One request of an explore poll. `id` and `session` are separate: several requests can belong to
// one session.
struct ExploreRequest {
    Uuid id;
    Uuid session;
    std::string op;
    json::Json body;  // null when absent

    static const json::RecordDesc<ExploreRequest>& desc();
    friend bool operator==(const ExploreRequest&, const ExploreRequest&) = default;
};

struct LiveWatch {
    Uuid view;
    std::optional<Uuid> case_id;  // "case"
    std::optional<Uuid> session;
    std::optional<std::string> monitor;
    bool frames = false;

    static const json::RecordDesc<LiveWatch>& desc();
    friend bool operator==(const LiveWatch&, const LiveWatch&) = default;
};

struct ExplorePoll {
    std::vector<ExploreRequest> requests;
    std::vector<LiveWatch> watch;

    static const json::RecordDesc<ExplorePoll>& desc();
    friend bool operator==(const ExplorePoll&, const ExplorePoll&) = default;
};

struct LiveAck {
    bool watching = false;

    static const json::RecordDesc<LiveAck>& desc();
    friend bool operator==(const LiveAck&, const LiveAck&) = default;
};

// These take the complete body of a successful answer. A ReadError leaves no partly filled record
// behind, since the record is the return value.
EnrollResponse deserialize_enroll_response(std::string_view text);
CheckinResponse deserialize_checkin_response(std::string_view text);
MendrelAgentConfig deserialize_agent_config(std::string_view text);
// The configuration at the reader's position (the `config` of config.json).
MendrelAgentConfig deserialize_agent_config(json::TextReader& reader);
CasePoll parse_case_poll(std::string_view text);
ResultsResponse parse_results_response(std::string_view text);
// The whole poll answer: one value with only white space around it.
ExplorePoll read_explore_poll(std::string_view text);
// One element of `requests`, from its parsed value.
ExploreRequest read_explore_request(json::Json value);
// `watching` is required, so an empty object throws instead of passing for a view nobody watches.
LiveAck parse_live_ack(std::string_view text);

// `EvidenceTooLarge`, ... as log fields show a receipt's reason.
std::string_view receipt_reason_debug(documents::ReceiptReason reason);

}  // namespace mendrel::agent

// Pairs the wire words with the enumerators in declaration order, so a new status needs its word
// at the same place. It stands outside the namespace and therefore names the enum in full.
MENDREL_WORDS(mendrel::agent::ReceiptStatus, "stored", "duplicate", "rejected", "dropped")
