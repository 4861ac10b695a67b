#pragma once
// What a Secrets value shares among its copies: the values, the masks by
// secret, and the three kinds of masking built from every form of every
// value. Read by the masking calls of secrets.cpp and by the cut
// (cut_kept_parts.cpp); built in secrets.cpp only.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/mask/pattern_masking.hpp"

namespace mendrel {

struct SecretsTable {
    std::map<std::string, std::string> values;
    std::vector<std::string> masks;       // "<secret:NAME>" by secret index
    std::vector<std::string> file_masks;  // "secret-name"
    PatternMasking text;
    PatternMasking lowered;
    PatternMasking slug;
    // The table with the forms the DevTools make of each secret's bytes
    // (devtools_residues), made once for every copy; none when the
    // secrets have no such forms (their own table serves).
    mutable std::once_flag residues_once;
    mutable std::shared_ptr<const SecretsTable> residues;
};

}  // namespace mendrel
