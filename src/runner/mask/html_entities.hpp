#pragma once
// The named character references of HTML (&eacute; and the rest).

#include <optional>
#include <string_view>

namespace mendrel {

// The UTF-8 text that the reference `name` stands for, the name written as
// after "&": with its ";" ("eacute;"), or a legacy name without it
// ("eacute"). None for a name HTML does not know.
std::optional<std::string_view> html_named_reference(std::string_view name);

// The same for the legacy names HTML reads without ";" ("eacute"), of up to
// six letters.
std::optional<std::string_view> html_legacy_reference(std::string_view name);

}  // namespace mendrel
