#pragma once
// The two structured arguments read in full before anything is done: the
// window-dismiss rules of `dismissWindows` and the files of `upload`.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "desktop/profiles.hpp"
#include "runner/engines/files/uploads.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/surfaces/common/surface.hpp"

namespace mendrel::runner {

// The made files of one upload hold at most this many bytes together.
inline constexpr uint64_t kUploadMadeBytes = 1048576;

StepResult<std::vector<desktop::DismissRule>> parse_dismiss_rules(const json::Json& rules);
StepResult<desktop::DismissRule> parse_dismiss_rule(const json::Json& rule);
// "dismissWindows click: {message}".
std::string dismiss_click_error(std::string_view message);

// Files of the test by name, or files the script makes ({ name, text } or
// { name, base64 }), or a list of them; names unique within the list.
StepResult<std::vector<UploadFile>> parse_upload_files(const TestFiles& files, const json::Json& value);

}  // namespace mendrel::runner
