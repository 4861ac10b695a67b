#pragma once
// The strings of a JSON value longer than a bound, for tests that hold
// every field of what was posted or written to its bound.

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace mendrel::test {

// Every string of `v` over `bound` bytes, by its path below `at`; `skip`
// names the members bounded otherwise (a picture's data, a snapshot).
inline void strings_over(const json::Json& v, size_t bound, const std::set<std::string>& skip,
                         const std::string& at, std::vector<std::string>& out) {
    if (v.is_string() && v.get_ref<const std::string&>().size() > bound) out.push_back(at);
    if (v.is_array())
        for (size_t i = 0; i < v.size(); ++i) strings_over(v[i], bound, skip, at + "/" + std::to_string(i), out);
    if (v.is_object())
        for (const auto& [k, m] : v.items())
            if (!skip.contains(k)) strings_over(m, bound, skip, at + "/" + k, out);
}

}  // namespace mendrel::test
