#pragma once
// Threads with a stack of a chosen size.

#include <cstddef>

namespace mendrel::platform {

// The stack size of the calling thread; 0 when unknown.
size_t own_stack_size();

// Runs `fn(arg)` on a new thread with a stack of `bytes` and waits for it to
// end; false when no such thread can be started.
bool run_on_thread_with_stack(size_t bytes, void* (*fn)(void*), void* arg);

}  // namespace mendrel::platform
