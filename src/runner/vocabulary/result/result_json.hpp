#pragma once
// The JSON form of a run's result: members in their fixed order, absent
// optional members left out, the same members compact or indented; written
// from the result's field tables.

#include <chrono>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/record.hpp"
#include "runner/vocabulary/result/masked_result.hpp"
#include "runner/vocabulary/result/run_result.hpp"

// The words of the result's enumerations, in value order, for readers and
// writers alike.
namespace mendrel::json {

template <>
struct Words<runner::RunOutcome> {
    static const std::vector<std::string_view>& list() {
        static const std::vector<std::string_view> w{"passed", "failed", "error"};
        return w;
    }
};
template <>
struct Words<runner::StepOutcome> {
    static const std::vector<std::string_view>& list() {
        static const std::vector<std::string_view> w{"passed", "failed", "error", "not_run"};
        return w;
    }
};
template <>
struct Words<runner::EvidenceKind> {
    static const std::vector<std::string_view>& list() {
        static const std::vector<std::string_view> w{"screenshot", "snapshot", "console", "network", "trace", "frame"};
        return w;
    }
};

}  // namespace mendrel::json

namespace mendrel::runner {

// The result's records, each described once: JSON key, value rule, whether
// a reader requires it and when a writer puts it, in the order of the JSON
// form. The writers below and the case spool's reader both go by them; a
// field only a local run's document carries (a step's `file`) is written
// and never read.
const json::RecordDesc<Evidence>& evidence_desc();
const json::RecordDesc<Step>& step_desc();
const json::RecordDesc<SoftFailure>& soft_failure_desc();
const json::RecordDesc<RunResult>& run_result_desc();

// Written only from a masked result: every writer of a result's text (a
// post's body, a spool entry, result.json, an answer) goes through these.
std::string run_result_json(const MaskedResult& result);
// The same document indented by two blanks per level.
std::string run_result_json_indented(const MaskedResult& result);
// Members a step's object gets after its own, given the step's index: a
// document of the local run, which may say more than the wire form.
using StepExtras = std::function<void(json::ObjectWriter&, size_t)>;
std::string run_result_json_indented(const MaskedResult& result, const StepExtras& extras);
// With members of the writer's own after the result's.
using ResultExtras = std::function<void(json::ObjectWriter&)>;
std::string run_result_json_indented(const MaskedResult& result, const StepExtras& extras, const ResultExtras& more);
// The in-memory value (members then sorted by name, as every value is).
json::Json run_result_value(const MaskedResult& result);


// Compact JSON text re-indented by two blanks per level ("key": value,
// empty arrays and objects kept as [] and {}).
std::string indent_json_text(std::string_view compact);

}  // namespace mendrel::runner
