#pragma once
// The rules of Settings documents: durations that must parse, the lower
// bounds of some of them, the telemetry interval, live-tap limits, an https
// upgrade source and alert label names.

#include <optional>
#include <string>
#include <string_view>

#include "documents/kinds/body.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// The limits of an agent's live tap; the codes begin with `agent` (such as
// "telegraf.tap_seconds"). Nothing when there is no tap.
void check_tap(DocumentIssues& issues, std::string_view agent, const std::optional<kinds::Tap>& tap,
               const std::string& path);

// Appends one issue per finding, in the order of the record's rules.
void check_settings(const std::string& path, const kinds::SettingsBody& settings, DocumentIssues& issues);

}  // namespace mendrel::documents
