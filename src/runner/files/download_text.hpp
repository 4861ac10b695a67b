#pragma once
// The text of a downloaded file, for the script that waited for it: UTF-8
// files give their beginning, PDF files the text of the PDF reader, every
// other file none. Secret values never appear in it.

#include <optional>
#include <string>
#include <string_view>

#include "core/secrets.hpp"

namespace mendrel::runner {

inline constexpr size_t kDownloadTextFileLimit = 1048576;
inline constexpr size_t kDownloadTextLimit = 65536;

// A "%PDF-" header after an optional byte order mark and at most 16
// whitespace bytes, or a ".pdf" name with "%PDF-" in the first 1024 bytes.
bool looks_like_pdf(std::string_view name, std::string_view bytes);

std::optional<std::string> download_text(std::string_view name, std::string_view bytes, const Secrets& secrets);

}  // namespace mendrel::runner
