#pragma once
// JPEG pictures of the live view: their pixel size read from the header,
// and frames scaled down to a maximum width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace mendrel::runner {

// Width and height from the start-of-frame marker of a baseline or
// progressive JPEG, without decoding it; none when the bytes hold no such
// header.
std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view bytes);

// Why a picture could not be shrunk: the codec's text.
struct JpegError {
    std::string text;
};

// Decodes the JPEG; when it is wider than `max_width`, shrinks it to that
// width (height in proportion, rounded up, at least 1) by the integer area
// average and encodes it again at `quality`; otherwise gives the input
// unchanged. A decoding or encoding failure gives the codec's text.
// Blocking: run it on a blocking thread.
Result<std::string, JpegError> scale_jpeg(std::string_view jpeg, uint32_t max_width, uint8_t quality);

}  // namespace mendrel::runner
