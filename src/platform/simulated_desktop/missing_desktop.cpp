/*
 * Gives the message for a description file that does not exist, worded by whether the environment
 * variable or the default location chose the path, and none when the file is there.
 */
#include "platform/simulated_desktop/missing_desktop.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/quote.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform::desktop {

std::optional<std::string> missing_desktop_text() {
    const std::filesystem::path path = description_path();
    std::error_code ec;
    // With `ec` passed, a failed lookup does not throw but counts as not existing.
    if (std::filesystem::exists(path, ec)) return std::nullopt;
    // A variable set to an empty text takes the "not set" wording.
    if (auto named = env_bytes(env_names::kSimDesktop); named && !named->empty())
        return "no simulated desktop: MENDREL_SIM_DESKTOP names " + quote_text(path.string()) +
               ", which does not exist";
    return "no simulated desktop: MENDREL_SIM_DESKTOP is not set and " + quote_text(path.string()) +
           " does not exist (set MENDREL_SIM_DESKTOP to a desktop description)";
}

}  // namespace mendrel::platform::desktop
