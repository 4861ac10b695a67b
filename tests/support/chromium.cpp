#include "support/chromium.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace mendrel::test {

std::string chromium_path() {
    // CTest tells each test whether its program holds a slot of the
    // "browser" resource (cmake/Area.cmake); a test that reaches for Chromium
    // without one was missed by the build's browser-test rule and would run
    // beside any number of other browsers.
    if (const char* slot = std::getenv("MENDREL_BROWSER_SLOT"); slot && std::string_view(slot) == "0")
        throw std::logic_error(
            "this test starts Chromium, but its test program takes no browser slot: call chromium_path() in the "
            "test's own source or include a browser fixture, so that the build puts it in test_<area>_browser");
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

}  // namespace mendrel::test
