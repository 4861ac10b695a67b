#pragma once
// The browser the agent launches and keeps for its runs: launch, health
// (the DevTools connection, a browser too old), its folders, where Chromium
// is found and the switches the configuration may not set.

#include "runner/browser/browser.hpp"
#include "runner/browser/browser_dirs.hpp"
#include "runner/browser/chromium_path.hpp"
#include "runner/browser/switches.hpp"
#include "runner/browser/too_old_error.hpp"
#include "runner/cdp/connection.hpp"
