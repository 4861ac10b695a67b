#pragma once
// A throwaway operation that the test build of the operations table adds
// after the table's own rows (MENDREL_EXTRA_OPERATIONS names this header):
// app.shake(selector, { times, direction, timeout }), for browser tests. Its
// checks are its row's alone: it has no line of code anywhere else but its
// handler (shake_handler.hpp).

#include <array>
#include <string_view>

#include "documents/script/operation_row.hpp"

namespace mendrel::documents::script_api {

inline constexpr std::string_view kOpShake = "shake";

inline constexpr std::array<ScriptOperation, 1> kExtraOperations{script_op::op({
    .name = kOpShake,
    .target = OpTarget::Browser,
    .returns = "number",
    .params = {script_op::selectors(), script_op::opts("ShakeOptions", Shown::No, script_op::kExpectOptions)},
    .options = {script_op::kTimeout,
                script_op::checked(script_op::option("times", "number", "How often."), OptionCheck::Count),
                {"direction", "\"up\" | \"down\"", false, /*words_checked=*/true, "Which way first.", OptionCheck::Words}},
    .group = OpGroup::Pointer,
    .doc = "Shakes the element; answers how often it did.",
})};

}  // namespace mendrel::documents::script_api
