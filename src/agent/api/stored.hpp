#pragma once
// The agent's own JSON files in its state directory, read under the same
// rules as the listener's answers, and the indented writer of config.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/api/listener_answers.hpp"

namespace mendrel::agent {

// state.json
struct State {
    std::string server_url;
    std::string instance_id;  // any text
    std::string token;

    static const json::RecordDesc<State>& desc();
    friend bool operator==(const State&, const State&) = default;
};

// config.json
struct Applied {
    std::string artifact;
    MendrelAgentConfig config;

    static const json::RecordDesc<Applied>& desc();
    friend bool operator==(const Applied&, const Applied&) = default;
};

// desktop-locked.json
struct LockedFile {
    uint32_t session = 0;
    std::optional<int64_t> logon_ms;

    static const json::RecordDesc<LockedFile>& desc();
    friend bool operator==(const LockedFile&, const LockedFile&) = default;
};

// desktop-run.json
struct RunFile {
    uint32_t session = 0;
    std::optional<int64_t> logon_ms;
    int64_t since_ms = 0;

    static const json::RecordDesc<RunFile>& desc();
    friend bool operator==(const RunFile&, const RunFile&) = default;
};

// Each reads a whole file's text or throws json::ReadError.
State parse_state(std::string_view text);
Applied parse_applied(std::string_view text);
LockedFile parse_locked_file(std::string_view text);
RunFile parse_run_file(std::string_view text);

// The text of config.json: indented by two spaces, members in their fixed
// order. The configuration's secret values are never written: they stay in
// memory only.
std::string write_applied_json(const Applied& applied);
// The configuration alone, compact.
void write_json(std::string& out, const MendrelAgentConfig& config);

}  // namespace mendrel::agent
