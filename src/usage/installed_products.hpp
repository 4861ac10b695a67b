#pragma once
// The configured products installed on this host, from the machine-wide
// uninstall entries of the registry (64-bit view, then 32-bit view).

#include <string>
#include <vector>

#include "platform/simulated/registry.hpp"
#include "usage/products.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::usage {

// Distinct (product, version) pairs, sorted by product, then version. Never
// fails: what cannot be read is not listed.
std::vector<InstalledProduct> installed_products(const ProductMap& products);

// A text value of an uninstall entry, trimmed; empty when it cannot be read.
std::string read_uninstall_text(platform::registry::Hkey key, std::string_view entry, std::string_view value);

}  // namespace mendrel::usage
