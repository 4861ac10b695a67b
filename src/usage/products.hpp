#pragma once
// The configured products, compiled once per usage start and then shared
// read-only by the readers that classify applications.

#include <optional>
#include <string>
#include <vector>

#include "core/glob.hpp"
#include "documents/objects/monitor.hpp"

namespace mendrel::usage {

struct ProductRule {
    std::string name;
    std::vector<GlobPattern> patterns;  // compiled from lower-cased texts
};

struct ProductMap {
    std::vector<ProductRule> rules;
    documents::UnmappedMode unmapped = documents::UnmappedMode::drop;
};

// Throws mendrel::Error "product {name}: pattern {pattern}: {message}" for
// the first pattern that does not compile.
ProductMap compile_products(const std::vector<documents::UsageProduct>& products, documents::UnmappedMode unmapped);

}  // namespace mendrel::usage
