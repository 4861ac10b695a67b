/*
 * Supplies one fixed version text, returned by value on each call.
 */
#include "documents/kinds/stage_version.hpp"

namespace mendrel::documents {

std::string default_stage_version() { return "0.60.0"; }

}  // namespace mendrel::documents
