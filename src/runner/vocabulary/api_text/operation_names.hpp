#pragma once
// The runner names the script API's operations (the table, its rows and the
// kOp… names) as its own, and a row as a type: the handlers of an operation
// are found by its row's tag (runner/operations/dispatch/operations.hpp).

#include <cstddef>
#include <string_view>

#include "documents/script/script_operations.hpp"

namespace mendrel::runner {

using namespace documents::script_api;

// The row of the operations table at index `Row`, as a type a handler's
// overload takes first.
template <size_t Row>
struct OpTag {};

// What reads the table lives in the test build's own namespace, as the
// table's own names do (documents/script/script_operations.hpp). A tag is
// the same type in both builds: a test build's rows come after the table's.
#ifdef MENDREL_EXTRA_OPERATIONS
inline namespace with_extra_rows {
#endif

// The index of the row named `name`; a name that is no row is no constant
// (a compile error where a tag is made of it).
consteval size_t row_index(std::string_view name) {
    for (size_t i = 0; i < kScriptOperations.size(); ++i)
        if (kScriptOperations[i].name == name) return i;
    throw "no row of the operations table has this name";
}

// The tag of the row named by one of the kOp… names: Op<kOpFind>.
template <const std::string_view& Name>
using Op = OpTag<row_index(Name)>;

#ifdef MENDREL_EXTRA_OPERATIONS
}  // inline namespace with_extra_rows
#endif

}  // namespace mendrel::runner
