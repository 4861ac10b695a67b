#pragma once
// What a Secrets value shares among its copies: the values, the masks by
// secret, and the three kinds of masking built from every form of every
// value. Read by the masking calls of secrets.cpp and by the cut
// (cut_kept_parts.cpp); built in secrets.cpp only.

#include <map>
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
};

}  // namespace mendrel
