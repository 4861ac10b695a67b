#include "usage/products.hpp"

namespace mendrel::usage {

ProductMap compile_products(const std::vector<documents::UsageProduct>& products, documents::UnmappedMode unmapped) {
    ProductMap map;
    map.unmapped = unmapped;
    for (const auto& p : products) map.rules.push_back({p.name, compile_product_patterns(p.name, p.match)});
    return map;
}

}  // namespace mendrel::usage
