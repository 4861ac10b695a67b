#pragma once
// Extracted text tidied: runs of white space in a line become one space,
// blank lines go.

#include <string>
#include <string_view>

namespace mendrel::runner::pdf {

std::string normalize_extracted_text(std::string_view text);

}  // namespace mendrel::runner::pdf
