#pragma once
// One decoded view of a text (views_decoded.hpp), as the decoders that
// write one from another (views_decoded_out.hpp) and the views' callers
// hold it.

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace mendrel {

// An allocator whose resize() leaves the elements it adds as they are: the
// decoders size a view's positions once and write each of them right after.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The original bytes that the bytes of a view came from, one per byte.
using ViewPositions = std::vector<uint32_t, UnfilledAllocator<uint32_t>>;

// A decoded piece of a text: its bytes, each with the range of bytes of the
// original text it came from.
struct DecodedView {
    std::string text;
    ViewPositions from;  // the first original byte
    ViewPositions to;    // one past the last original byte
};

}  // namespace mendrel
