#pragma once
// The two renderings of a selector: the JSON object that answers and notes
// carry, and the "{ key: value, ... }" line by which messages name it.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

// Always an object; members in ascending byte order of their names.
json::Json selector_to_json(const Selector& selector);

// "key: value" texts, in the order the selector's kind gives them; texts are
// written as JSON string literals.
std::vector<std::string> selector_parts(const Selector& selector);

// "{ " + the parts joined by ", " + " }".
std::string describe_selector(const Selector& selector);

// A threshold as people write it: shortest digits that read back, no
// exponent, no trailing ".0" (1 → "1", 0.85 → "0.85").
std::string threshold_text(double threshold);

// True when the threshold counts as the default 0.9.
bool is_default_threshold(double threshold);

}  // namespace mendrel::runner
