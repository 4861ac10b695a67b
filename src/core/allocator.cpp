#include "core/allocator.hpp"

#include <malloc.h>

namespace mendrel {

namespace {
constexpr int kLargeBlock = 1 << 20;
}  // namespace

void give_back_large_blocks() {
    // A fixed threshold also stops the allocator from moving it.
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

}  // namespace mendrel
