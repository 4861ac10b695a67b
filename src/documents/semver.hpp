#pragma once
// Semantic versions ("9.5.6", "1.0.0-rc.1+build.5") and version requirements
// ("^1.2", ">=1.0, <2.0", "*"), read with the error texts users see in spec
// documents.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::documents {

struct VersionComparator {
    enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
    Op op = Op::Caret;
    uint64_t major = 0;
    std::optional<uint64_t> minor;
    std::optional<uint64_t> patch;
    std::string pre;
    friend bool operator==(const VersionComparator&, const VersionComparator&) = default;
};

struct VersionReq {
    std::vector<VersionComparator> comparators;  // empty: every version
    friend bool operator==(const VersionReq&, const VersionReq&) = default;
};

// One version: three numbers without leading zeros, then an optional
// pre-release ("-" and dot-separated identifiers) and optional build
// metadata ("+" and dot-separated identifiers), nothing around it.
struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;    // without the "-"
    std::string build;  // without the "+"
    friend bool operator==(const Version&, const Version&) = default;
};

// Throws mendrel::Error with the parser's message.
Version parse_version(std::string_view text);

// Throws mendrel::Error with the parser's message.
VersionReq parse_version_req(std::string_view text);

// A version as Semantic Versioning 2.0.0 writes it.
struct SemVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
    friend bool operator==(const SemVersion&, const SemVersion&) = default;
};

// MAJOR.MINOR.PATCH[-pre][+build], exactly; nothing for any other text.
std::optional<SemVersion> parse_semver(std::string_view text);

// A version written loosely: blanks around it and leading "v"s are dropped,
// and a version of one or two numbers is read with the missing ones as 0
// ("v1" is 1.0.0, "1.2-rc.1" is 1.2.0-rc.1). Nothing when it is no version.
std::optional<SemVersion> parse_version_lenient(std::string_view text);

}  // namespace mendrel::documents
