#include "platform/allocator.hpp"

#include <malloc.h>

namespace mendrel::platform {

namespace {
constexpr int kLargeBlock = 1 << 20;
constexpr int kHeaps = 2;
}  // namespace

void give_back_large_blocks() {
    // A fixed threshold also stops the allocator from moving it.
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

void limit_heaps() { ::mallopt(M_ARENA_MAX, kHeaps); }

void give_back_free_memory() { ::malloc_trim(0); }

size_t allocation_size(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

}  // namespace mendrel::platform
