#pragma once
// Decoding one stream's data by its "Filter" entry: Flate (zlib, else raw
// deflate) within the document's budget, and ASCII hexadecimal. Any other
// filter leaves the stream without data.

#include <optional>
#include <string>
#include <string_view>

#include "runner/engines/pdf/budget.hpp"

namespace mendrel::runner::pdf {

// None when a filter is unknown, Flate yields nothing, the document's Flate
// total is spent, or an unfiltered stream is over 4 MiB.
std::optional<std::string> decode_stream_data(std::string_view dict, std::string_view raw, PdfBudget& budget);

}  // namespace mendrel::runner::pdf
