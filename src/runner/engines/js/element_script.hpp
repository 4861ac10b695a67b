#pragma once
// The embedded element scripts (function declarations run on an element)
// as they are sent: leading comment lines dropped, and each marker
// "/*SHARED <file>.js*/" replaced by that shared file's code, so a rule that
// several scripts need is written once.

#include <string>
#include <string_view>

namespace mendrel::runner {

// The script text, made once per file and kept. Throws mendrel::Error when
// the file or a piece it names is not embedded.
const std::string& element_script(std::string_view file_name);

}  // namespace mendrel::runner
