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
inline std::vector<std::string> quiet_browser_args() {
    return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--log-level=3"};
}

// The tests' one runtime (support/runtime.hpp).
using Runtime = mendrel::testing::Runtime;

}  // namespace mendrel::test
