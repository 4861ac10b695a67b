#include "support/chromium.hpp"

#include <cstdlib>

namespace mendrel::test {

std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

}  // namespace mendrel::test
