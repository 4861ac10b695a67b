#include "agent/service/state_files.hpp"

#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

namespace {

// The file's text, or none when it does not exist.
std::optional<std::string> read_if_present(const platform::Path& path) {
    if (platform::is_missing(path)) return std::nullopt;
    return platform::read_file(path);
}

template <class T, class Parse>
std::optional<T> load(const platform::Path& path, Parse parse) {
    auto text = read_if_present(path);
    if (!text) return std::nullopt;
    try {
        return parse(*text);
    } catch (const json::ReadError& e) {
        throw Error(path.string() + ": " + e.display());
    }
}

}  // namespace

std::optional<State> load_state(const platform::Path& state_dir) {
    return load<State>(state_dir / kStateFile, [](std::string_view t) { return parse_state(t); });
}

std::optional<Applied> load_applied(const platform::Path& state_dir) {
    return load<Applied>(state_dir / kAppliedFile, [](std::string_view t) { return parse_applied(t); });
}

std::string write_state_json(const State& state) {
    std::string out;
    json::ObjectWriter w(out);
    w.member("server_url", state.server_url);
    w.member("instance_id", state.instance_id);
    w.member("token", state.token);
    w.end();
    return runner::indent_json_text(out);
}

void save_state(const platform::Path& state_dir, const State& state) {
    platform::write_file_atomic(state_dir / kStateFile, write_state_json(state));
}

void save_applied(const platform::Path& state_dir, const std::optional<Applied>& applied) {
    if (!applied) {
        platform::remove_own_file(state_dir / kAppliedFile);
        return;
    }
    // write_applied_json leaves the secret values out: they live in memory
    // only.
    platform::write_file_atomic(state_dir / kAppliedFile, write_applied_json(*applied));
}

}  // namespace mendrel::agent
