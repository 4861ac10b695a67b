#pragma once
// What HTML makes of the names read after "&" (pass_escapes.hpp reads
// them in every reading of the escapes), as the pass wants them: the
// value with ";" and the legacy values a name starts with, each also
// decomposed; asked of the entity table once per name and thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/mask/pass_readings.hpp"

namespace mendrel::spelling {

// What HTML makes of a name (of letters and digits, at most 32) read
// after "&": with a ";" after it, and as each legacy name (of six letters
// at most) it starts with, longest first, with how many letters that
// takes. Kept per thread for the names read most (a page repeats a few).
struct NamedValues {
    std::optional<std::string_view> with_semi;
    Few<std::pair<std::string_view, uint8_t>, 5> legacy;
    // The decomposed forms of the value with ";", and of each legacy one
    // (by its letters), where they differ.
    std::vector<std::string> with_semi_decomposed;
    std::vector<std::pair<std::string, uint8_t>> legacy_decomposed;
};

// The forms NFD and NFKD make of a text, where they differ from it; kept
// per thread for the short texts asked most, and valid until the next ask.
const std::vector<std::string>& decomposed_forms(std::string_view text);

// The values of a name of letters and digits (at most 32).
const NamedValues& named_values(std::string_view name);

}  // namespace mendrel::spelling
