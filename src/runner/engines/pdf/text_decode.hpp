#pragma once
// A shown string's bytes as text with one font: through its ToUnicode CMap
// when it has one, else byte by byte through its "Differences" and the
// Windows-1252 code page.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace mendrel::runner::pdf {

struct PdfFont;

// Appends the text of `bytes` to `out`, stopping once `out` holds `stop_at`
// bytes or more. Unmappable bytes are dropped.
void decode_text_string(const PdfFont& font, std::string_view bytes, std::string& out,
                        size_t stop_at = std::numeric_limits<size_t>::max());
std::string decode_text_string(const PdfFont& font, std::string_view bytes);

}  // namespace mendrel::runner::pdf
