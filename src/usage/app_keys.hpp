#pragma once
// Applications as lower-case keys, and the product they belong to.
//
// An application reaches usage either as a SRUM application name (an
// executable path, a packaged application id, or pieces joined by "!") or as
// the display name of an installed application.

#include <optional>
#include <string>
#include <string_view>

#include "usage/products.hpp"

namespace mendrel::usage {

struct AppKeys {
    std::optional<std::string> exe;
    std::optional<std::string> path;
    std::optional<std::string> package;
    std::optional<std::string> display_name;

    bool any() const { return exe || path || package || display_name; }
    friend bool operator==(const AppKeys&, const AppKeys&) = default;
};

// The first "!"-separated piece, trimmed and lower-cased, that is at least 5
// bytes long and ends with ".exe".
std::optional<std::string> first_exe_segment(std::string_view name);

// The keys of a SRUM application name (never `display_name`).
AppKeys derive_app_keys(std::string_view name);

// The first product whose patterns match any present key, else "other" when
// unmapped applications are bucketed, else nothing. The name is borrowed
// from `products` (or is a static text).
std::optional<std::string_view> classify_app(const ProductMap& products, const AppKeys& keys);

}  // namespace mendrel::usage
