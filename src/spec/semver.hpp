#pragma once
// Semantic-version requirements ("^1.2", ">=1.0, <2.0", "*"), read with the
// error texts users see in spec validation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::spec {

struct VersionComparator {
    enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
    Op op = Op::Caret;
    uint64_t major = 0;
    std::optional<uint64_t> minor;
    std::optional<uint64_t> patch;
    std::string pre;
};

struct VersionReq {
    std::vector<VersionComparator> comparators;  // empty: every version
};

// Throws mendrel::Error with the parser's message.
VersionReq parse_version_req(std::string_view text);

}  // namespace mendrel::spec
