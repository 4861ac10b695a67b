#include "core/version.hpp"

namespace mendrel {

std::string_view agent_version() { return MENDREL_VERSION; }

}  // namespace mendrel
