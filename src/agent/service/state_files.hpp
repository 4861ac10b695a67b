#pragma once
// The runner's two state files in its state folder: state.json (who the
// runner is) and config.json (the configuration last applied, without its
// secret values).

#include <optional>

#include "agent/api/stored.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

inline constexpr const char* kStateFile = "state.json";
inline constexpr const char* kAppliedFile = "config.json";

// None when the file does not exist; throws mendrel::Error whose text begins
// with the file's full path for a file that cannot be read or parsed.
std::optional<State> load_state(const platform::Path& state_dir);
std::optional<Applied> load_applied(const platform::Path& state_dir);

// Written through the atomic, owner-only write; throws mendrel::Error.
void save_state(const platform::Path& state_dir, const State& state);
// With a record: config.json without the secret values. With none: the file
// is removed, and any failure to remove it is ignored.
void save_applied(const platform::Path& state_dir, const std::optional<Applied>& applied);

// The state.json text: three members indented by two spaces.
std::string write_state_json(const State& state);

}  // namespace mendrel::agent
