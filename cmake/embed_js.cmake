# cmake -DOUT=<file.cpp> -DFILES=<a.js;b.js> -P embed_js.cmake
set(body "")
set(table "")
set(i 0)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file_${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(file_${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT} "// Generated from the .js files; do not edit.
#include <string_view>
#include <utility>

namespace mendrel::embedded {
namespace {
${body}
const std::pair<std::string_view, std::string_view> files[] = {
${table}    {{}, {}},
};
}  // namespace

std::string_view js_file(std::string_view name) {
    for (const auto& f : files)
        if (f.first == name && !f.first.empty()) return f.second;
    return {};
}
}  // namespace mendrel::embedded
")
