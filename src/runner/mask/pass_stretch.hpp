#pragma once
// What the pass hands the decoded views: a stretch of a text where a form
// may be spelled.

#include <cstddef>

namespace mendrel {

// Bytes [begin, end) of a text.
struct Stretch {
    size_t begin = 0, end = 0;
};

// A stretch longer than this is read by the decoded views in fewer ways
// (each view of it holds nine bytes per byte).
inline constexpr size_t kLongStretch = 16 * 1024;

}  // namespace mendrel
