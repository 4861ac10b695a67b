#pragma once
// How the process's allocator treats large blocks.

#include <cstddef>

namespace mendrel::platform {

// Makes every block of 1 MiB or more a mapping of its own, given back to
// the system when freed. Left to itself the allocator raises that limit to
// the largest block freed so far, so the pictures and answers of a run
// (megabytes each, made and freed on many threads) would stay in the heap
// of every thread that touched one, and the process's memory would grow
// with the number of threads rather than with the work in hand. Called
// once, as the runtime is built.
void give_back_large_blocks();

// The bytes the allocator set aside for the block `p` (at least what was
// asked for).
size_t allocation_size(const void* p);

}  // namespace mendrel::platform
