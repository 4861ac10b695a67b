// The page-event form of waitFor: { page }, { dialog }, { response } or
// { download }, each with its own keys only, handed to the event waits.

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/quote.hpp"
#include "runner/operations/checkpoints/event_waits.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner::dispatch {

// Walks kWaitForForms and takes the first page-event row whose name is a key of the target. The
// allowed keys come from that same row, so the check and the text of its refusal can't drift
// apart: a stray key "foo" beside "download" is refused, quoted, with the keys the row does take.
OpAnswer op_wait_for_page_event(RunContext& run, const std::vector<json::Json>& args) {
    const json::Json& target = arg_at(args, 0);
    for (const auto& kind : kWaitForForms) {
        if (!kind.page_event || !target.is_object() || !target.contains(std::string(kind.name))) continue;
        std::vector<std::string_view> keys;
        for (const auto& key : kind.keys()) keys.push_back(key.name);
        if (auto key = first_unknown_key(target, keys))
            co_return StepError::error(fmt::format("{} takes {}, not {}", wait_for_form(kind.name),
                                                   fmt::join(keys, " and "), quote_text(*key)));
        co_return co_await wait_for_page_event(run, kind.name, target, arg_at(args, 1));
    }
    // Reached when the target is not an object or names no page event; no wait has been started by
    // then.
    co_return StepError::error(unknown_operation_text(std::string(kOpWaitFor)));
}

}  // namespace mendrel::runner::dispatch
