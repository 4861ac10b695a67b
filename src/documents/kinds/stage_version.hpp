#pragma once
// The agent version a fabric stage runs when its document names none.

#include <string>

namespace mendrel::documents {

std::string default_stage_version();

}  // namespace mendrel::documents
