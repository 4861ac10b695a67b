#pragma once
// The text of a PDF file for a script that downloaded it: its pages' shown
// strings with spaces and line breaks, cut to a byte limit. Nothing here
// fails: a file that cannot be read has no text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::runner::pdf {

// A "%PDF-" header after an optional byte order mark and at most 16
// white-space bytes, or a ".pdf" name with "%PDF-" in the first 1024 bytes.
bool looks_like_pdf(std::string_view name, std::string_view bytes);

// None when the bytes are no readable PDF or hold no text; otherwise at most
// `limit` bytes of text, cut at a character boundary.
std::optional<std::string> pdf_text(std::string_view bytes, size_t limit);

}  // namespace mendrel::runner::pdf
