#pragma once
// The text of a downloaded file, for the script that waited for it: UTF-8
// files give their beginning, PDF files the text of the PDF reader, every
// other file none. Secret values never appear in it.

#include <optional>
#include <string>
#include <string_view>

#include "runner/mask/secrets.hpp"

namespace mendrel::runner {

inline constexpr size_t kDownloadTextFileLimit = 1048576;
inline constexpr size_t kDownloadTextLimit = 65536;

std::optional<std::string> download_text(std::string_view name, std::string_view bytes, const Secrets& secrets);

}  // namespace mendrel::runner
