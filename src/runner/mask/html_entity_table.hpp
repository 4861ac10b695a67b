#pragma once
// The table of HTML's named character references, printed at build time
// from html_entities.txt (cmake/print_html_entities.cpp); the lookups of
// html_entities.hpp are built on it.

#include <span>
#include <string_view>

namespace mendrel {

struct HtmlEntity {
    std::string_view name;   // as after "&", with its ";" when it needs one
    std::string_view value;  // UTF-8
};

// Every name, sorted byte-wise.
std::span<const HtmlEntity> html_entity_table();

}  // namespace mendrel
