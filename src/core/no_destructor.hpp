#pragma once
// A value built in place and never destroyed: for the process-wide owners
// that threads, fork handlers or other statics may still use while the
// process ends, when a destroyed one would be touched after its end. It
// lives where it is declared (a function's static, usually), so it costs no
// allocation, and nothing is registered to run at exit.

#include <new>
#include <utility>

namespace mendrel {

template <class T>
class NoDestructor {
public:
    template <class... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    // Leaves the value as it is: its destructor never runs.
    ~NoDestructor() = default;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace mendrel
