#pragma once
// The Chromium the browser tests launch.

#include <string>

namespace mendrel::test {

// $MENDREL_CHROMIUM when set, else Debian's Chromium.
std::string chromium_path();

}  // namespace mendrel::test
