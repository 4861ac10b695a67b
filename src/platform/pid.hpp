#pragma once
// A process's id, as the system numbers its processes.

#include <sys/types.h>

namespace mendrel::platform {

using Pid = pid_t;

}  // namespace mendrel::platform
