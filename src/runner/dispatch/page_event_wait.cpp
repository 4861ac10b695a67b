// The page-event form of waitFor: { page }, { dialog }, { response } or
// { download }, each with its own keys only, handed to the event waits.

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/quote.hpp"
#include "runner/checkpoints/event_waits.hpp"
#include "runner/dispatch/operations.hpp"
#include "runner/run/arg_checks.hpp"
#include "runner/control/script_operations.hpp"

namespace mendrel::runner::dispatch {

namespace {

struct EventKind {
    std::string_view name;
    std::vector<std::string_view> keys;
};

// In the order the kind is looked up.
const std::array<EventKind, 4>& event_kinds() {
    static const std::array<EventKind, 4> kinds{{
        {"page", {"page"}},
        {"dialog", {"dialog"}},
        {"response", {"response", "method"}},
        {"download", {"download"}},
    }};
    return kinds;
}

}  // namespace

OpAnswer op_wait_for_page_event(RunContext& run, const Args& args) {
    const json::Json& target = arg_at(args, 0);
    for (const auto& kind : event_kinds()) {
        if (!target.is_object() || !target.contains(std::string(kind.name))) continue;
        if (auto key = first_unknown_key(target, kind.keys))
            co_return StepError::error(fmt::format("{} takes {}, not {}", wait_for_form(kind.name),
                                                   fmt::join(kind.keys, " and "), quote_text(*key)));
        co_return co_await wait_for_page_event(run, kind.name, target, arg_at(args, 1));
    }
    co_return StepError::error(unknown_operation_text(std::string(kOpWaitFor)));
}

}  // namespace mendrel::runner::dispatch
