#pragma once
// Memory shared with a child process: an anonymous file both map.

#include <cstddef>

#include "platform/process.hpp"

namespace mendrel::platform {

// A new anonymous memory file named `name`, not inherited by spawned
// programs; empty when it cannot be made.
UniqueFd make_memory_file(const char* name);
// Sets the size of the file `fd`; false when it cannot.
bool set_file_size(int fd, size_t size);
inline bool set_file_size(const UniqueFd& fd, size_t size) { return set_file_size(fd.get(), size); }
// Maps `size` bytes of `fd`, readable, writable and shared; nullptr when it
// cannot.
void* map_shared(int fd, size_t size);
inline void* map_shared(const UniqueFd& fd, size_t size) { return map_shared(fd.get(), size); }
// Undoes map_shared.
void unmap_shared(void* page, size_t size);

}  // namespace mendrel::platform
