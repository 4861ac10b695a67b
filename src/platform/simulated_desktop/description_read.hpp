/*
 * Each reader takes a JSON object, a key and a `where` text that prefixes any error, and gives
 * back a plain value, a fallback or an Error. Lookups go through member(), so an absent member and
 * an explicit null are treated alike. Unknown keys are not reported. The Json pointers and
 * references handed out point into the caller's document, which must outlive them.
 */
#pragma once
// Readers of the simulated desktop's description: each member is checked
// for its kind, and a wrong one fails naming where it stands.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace mendrel::platform::desktop::read {

using json::Json;

// Being noreturn, it lets the readers use a value straight after their check, with no else branch.
[[noreturn]] inline void bad(const std::string& where, const std::string& what) { throw Error(where + ": " + what); }

// The member, none when absent or null.
inline const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

inline const Json& object_at(const Json& v, const std::string& where) {
    if (!v.is_object()) bad(where, "must be an object");
    return v;
}

inline const Json* list_at(const Json& obj, const char* key, const std::string& where) {
    const Json* v = member(obj, key);
    if (!v) return nullptr;
    if (!v->is_array()) bad(where, std::string("`") + key + "` must be a list");
    return v;
}

inline std::string text_of(const Json& obj, const char* key, const std::string& where, std::string fallback = {}) {
    const Json* v = member(obj, key);
    if (!v) return fallback;
    if (!v->is_string()) bad(where, std::string("`") + key + "` must be a text");
    return v->get<std::string>();
}

inline std::optional<std::string> optional_text(const Json& obj, const char* key, const std::string& where) {
    // Tested here because text_of alone would turn an absent member into "": null gives none,
    // while "" gives a present, empty text.
    if (!member(obj, key)) return std::nullopt;
    return text_of(obj, key, where);
}

inline bool flag(const Json& obj, const char* key, const std::string& where, bool fallback = false) {
    const Json* v = member(obj, key);
    if (!v) return fallback;
    if (!v->is_boolean()) bad(where, std::string("`") + key + "` must be true or false");
    return v->get<bool>();
}

// The fallback is returned without being held against lo and hi. A value written as 1.0 is
// refused, since it parses as a floating-point number.
inline int64_t number(const Json& obj, const char* key, const std::string& where, int64_t fallback, int64_t lo,
                      int64_t hi) {
    const Json* v = member(obj, key);
    if (!v) return fallback;
    if (!v->is_number_integer()) bad(where, std::string("`") + key + "` must be a whole number");
    // Unsigned values beyond int64_t are pinned to INT64_MAX before the comparison, so they cannot
    // wrap to a negative: 2^64-1 with hi = UINT32_MAX ends as out of range.
    const int64_t n = v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX
                                                                                         : v->get<int64_t>();
    if (n < lo || n > hi) bad(where, std::string("`") + key + "` is out of range");
    return n;
}

}  // namespace mendrel::platform::desktop::read
