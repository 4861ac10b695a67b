/*
 * Returns the fixed command-line switches for a headless, quiet Chromium, as a fresh vector on
 * each call.
 */
#include "runner/support/browser_support.hpp"

namespace mendrel::test {

std::vector<std::string> quiet_browser_args() {
    return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--log-level=3"};
}

}  // namespace mendrel::test
