#pragma once
// One decoded view of a text (views_decoded.hpp), as the decoders that
// write one from another (views_decoded_out.hpp) and the views' callers
// hold it.

#include <cstdint>
#include <string>
#include <vector>

namespace mendrel {

// A decoded piece of a text: its bytes, each with the range of bytes of the
// original text it came from.
struct DecodedView {
    std::string text;
    std::vector<uint32_t> from;  // the first original byte
    std::vector<uint32_t> to;    // one past the last original byte
};

}  // namespace mendrel
