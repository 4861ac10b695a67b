#pragma once
// The checks made before a PDF file is read: its header, and whether it is
// encrypted (such documents are never decrypted).

#include <string_view>

namespace mendrel::runner::pdf {

class FileIndex;

// "%PDF-" lying entirely within the first 1024 bytes.
bool has_pdf_header(std::string_view bytes);

// An "/Encrypt" key followed by a dictionary or a reference.
bool is_encrypted(std::string_view bytes);
bool is_encrypted(const FileIndex& index);

}  // namespace mendrel::runner::pdf
