#pragma once
// A PromQL parser that only accepts or refuses a query text: numbers,
// strings, durations, vector selectors with label matchers, range and
// subquery brackets, offset and @, function calls, aggregations, unary
// operators and the binary operators with their precedence, associativity
// and modifiers (bool, on, ignoring, group_left, group_right), and the types
// of PromQL (a range only on a vector selector, functions with the types
// their arguments take, comparisons of scalars only with bool).
//
// Nesting is bounded: a query nested deeper than kMaxPromqlDepth levels is
// refused, so no input can exhaust the stack; every step of the parser
// consumes input, so it always ends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::documents {

inline constexpr size_t kMaxPromqlDepth = 100;

// Nothing when `text` is one PromQL expression, else the first fault as
// "parse error at character N: what" (N counts bytes from 1).
std::optional<std::string> promql_parse_error(std::string_view text);

}  // namespace mendrel::documents
