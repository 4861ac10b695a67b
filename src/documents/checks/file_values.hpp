#pragma once
// The content of a test's file value as bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::documents {

// The text's bytes, or the decoded base64 (white space between its symbols
// is allowed); a base64 text that does not decode gives
// "base64 does not decode: {reason}".
Result<std::vector<uint8_t>, std::string> file_value_bytes(const FileContent& content);

}  // namespace mendrel::documents
