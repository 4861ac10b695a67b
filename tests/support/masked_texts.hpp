#pragma once
// Masked texts as plain strings, for comparing a record's list with the
// texts a test expects.

#include <string>
#include <vector>

#include "core/masked_text.hpp"

namespace mendrel::test {

inline std::vector<std::string> plain(const std::vector<MaskedText>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(t.str());
    return out;
}

}  // namespace mendrel::test
