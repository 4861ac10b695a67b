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

// Keeps the allocator to two heaps, whatever the number of threads. Left to
// itself it gives each thread that allocates while another holds a heap one
// of its own (up to eight per processor); every run's tables and texts,
// made on whichever runtime, pool or engine thread serves it, then leave
// freed gaps in ever more heaps that the small blocks kept between them stop
// from going back, and the agent's memory creeps up run after run instead of
// levelling off. Called once, as the runtime is built.
void limit_heaps();

// Hands the pages of freed memory back to the system. The allocator keeps
// what a burst freed (thousands of answers at once, say) for its next
// allocations, and gives back only the top of a heap on its own, so one
// small block left above the gap keeps it all resident. Cheap enough to
// call every few seconds while the process idles.
void give_back_free_memory();

// The bytes the allocator set aside for the block `p` (at least what was
// asked for).
size_t allocation_size(const void* p);

}  // namespace mendrel::platform
