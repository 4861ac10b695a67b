#pragma once
// The Chromium the browser tests launch: the one way a test gets a browser,
// which is how the build tells the tests that need a browser slot.

#include <string>

namespace mendrel::test {

// $MENDREL_CHROMIUM when set, else Debian's Chromium.
std::string chromium_path();

}  // namespace mendrel::test
