#pragma once
// The runner names the script API's operations (the table, its rows and the
// kOp… names) as its own.

#include "documents/script/script_operations.hpp"

namespace mendrel::runner {

using namespace documents::script_api;

}  // namespace mendrel::runner
