#pragma once
// What the pass hands the decoded views: a stretch of a text where a form
// may be spelled.

#include <cstddef>

namespace mendrel {

// Bytes [begin, end) of a text.
struct Stretch {
    size_t begin = 0, end = 0;
};

}  // namespace mendrel
