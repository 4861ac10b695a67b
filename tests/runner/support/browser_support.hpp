#pragma once
// Shared helpers of the runner tests: the browser to launch and the
// runtime to run coroutines on.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/chromium.hpp"
#include "support/runtime.hpp"

namespace mendrel::test {

// Switches every test browser gets (headless as root, quiet).
std::vector<std::string> quiet_browser_args();

}  // namespace mendrel::test
