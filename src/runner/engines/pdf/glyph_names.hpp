#pragma once
// The glyph names a font's "Differences" may use, and the characters they
// stand for; any other name maps nothing.

#include <optional>
#include <string_view>

namespace mendrel::runner::pdf {

std::optional<char32_t> glyph_name_to_char(std::string_view name);

}  // namespace mendrel::runner::pdf
