#pragma once
// A browser test's allowed hosts and its browser settings with every
// default filled and the HTTP-authentication password resolved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/surfaces/page/page.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::runner {

// The defaults, with the viewport's size, scale and mobile flag when given.
BrowserSettings default_browser_settings(const std::optional<documents::Viewport>& viewport);

// The test's settings over the defaults; a password name the run may not
// use is carried as its refusal.
BrowserSettings resolve_browser_settings(const documents::Browser& browser, const TestSecrets& secrets);

}  // namespace mendrel::runner
