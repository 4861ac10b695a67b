/*
 * Supplies one fixed version string, returned as a fresh copy per call.
 */
#include "spec/doc/stage_version.hpp"

namespace mendrel::spec {

std::string default_stage_version() { return "0.60.0"; }

}  // namespace mendrel::spec
