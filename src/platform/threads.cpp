#include "platform/threads.hpp"

#include <pthread.h>

namespace mendrel::platform {

size_t own_stack_size() {
    pthread_attr_t attr;
    size_t have = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &have);
        pthread_attr_destroy(&attr);
    }
    return have;
}

bool run_on_thread_with_stack(size_t bytes, void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace mendrel::platform
