#pragma once
// The JSON form of a run's result: members in their fixed order, absent
// optional members left out, the same members compact or indented.

#include <chrono>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/record.hpp"
#include "runner/control/run_result.hpp"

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

std::string run_result_json(const RunResult& result);
// The same document indented by two blanks per level.
std::string run_result_json_indented(const RunResult& result);
// Members a step's object gets after its own, given the step's index: a
// document of the local run, which may say more than the wire form.
using StepExtras = std::function<void(json::ObjectWriter&, size_t)>;
std::string run_result_json_indented(const RunResult& result, const StepExtras& extras);
// The in-memory value (members then sorted by name, as every value is).
json::Json run_result_value(const RunResult& result);

void write_step_json(std::string& out, const Step& step);
// With members of its own after the step's.
void write_step_json(std::string& out, const Step& step, const std::function<void(json::ObjectWriter&)>& extra);
void write_evidence_json(std::string& out, const Evidence& evidence);
void write_soft_failure_json(std::string& out, const SoftFailure& failure);


// Compact JSON text re-indented by two blanks per level ("key": value,
// empty arrays and objects kept as [] and {}).
std::string indent_json_text(std::string_view compact);

}  // namespace mendrel::runner
