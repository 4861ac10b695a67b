#pragma once
// JPEG frames scaled down to a maximum width for the live view.

#include <cstdint>
#include <string>
#include <string_view>

namespace mendrel::runner {

// Decodes the JPEG; when it is wider than `max_width`, scales it down to
// that width (height in proportion, rounded up, at least 1) and encodes it
// again at `quality`; otherwise returns the input unchanged. Throws an
// Error with the decoder's or encoder's text. Blocking: run it on the
// blocking pool.
std::string scale_jpeg_to_width(std::string_view jpeg, uint32_t max_width, uint8_t quality);

}  // namespace mendrel::runner
