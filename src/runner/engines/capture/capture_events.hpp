#pragma once
// How the DevTools events of a run's pages become capture records: console
// API calls, log entries and uncaught exceptions become console records; the
// Network domain's request and WebSocket events create and complete network
// records. WebSocket frames are not recorded.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "runner/engines/capture/capture_store.hpp"

namespace mendrel::runner {

// The remote objects' texts joined with single blanks.
std::string join_console_args(const json::Json& args);

// "url:line" with the line counted from 1 (DevTools counts from 0); the URL
// alone without a line; none without a URL. Cut to at most 1024 bytes.
std::optional<std::string> console_source(std::optional<std::string_view> url, std::optional<uint64_t> line);

}  // namespace mendrel::runner
