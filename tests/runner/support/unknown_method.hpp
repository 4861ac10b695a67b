#pragma once
// A DevTools method the table leaves out, for the tests that see how a
// browser refuses a method it does not know.

#include <string_view>

#include "runner/engines/cdp/methods.hpp"

namespace mendrel::runner {

struct UnknownCdpMethod {
    static constexpr CdpMethod named(std::string_view name) { return CdpMethod::unlisted_for_testing(name); }
};

}  // namespace mendrel::runner
