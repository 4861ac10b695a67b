#pragma once
// The browser the agent launches and keeps for its runs: launch, health
// (the DevTools connection, a browser too old), its folders, where Chromium
// is found and the switches the configuration may not set.

#include "runner/engines/browser/browser.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "runner/engines/browser/chromium_path.hpp"
#include "runner/engines/browser/switches.hpp"
#include "runner/engines/browser/too_old_error.hpp"
#include "runner/engines/cdp/connection.hpp"
