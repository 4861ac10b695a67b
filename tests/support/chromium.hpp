#pragma once
// The Chromium the browser tests launch.

#include <cstdlib>
#include <string>

namespace mendrel::test {

// $MENDREL_CHROMIUM when set, else Debian's Chromium.
inline std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

}  // namespace mendrel::test
