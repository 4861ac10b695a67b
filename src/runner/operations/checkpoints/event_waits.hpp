#pragma once
// waitFor in its page-event forms: another page of the run by number or by
// URL (which then becomes the current page), a JavaScript dialog or a
// network response since the last input action, and a download (handed to
// the download wait once its options are read).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// `kind` is "page", "dialog", "response" or "download"; `target` the
// argument object; `options` the second argument (null when none).
boost::asio::awaitable<StepResult<json::Json>> wait_for_page_event(RunContext& run, std::string_view kind,
                                                                   const json::Json& target, const json::Json& options);

// New handles of the open pages other than page `current`, in list order;
// the caller holds the list's lock.
std::vector<std::shared_ptr<Page>> collect_other_open_pages(const PageList& list, uint64_t current);

// {type, message, answer} of a dialog as recorded; answer "accepted" or
// "dismissed".
json::Json dialog_answer(const DialogEvent& event);
// {type, message: `message`, answer[, with_text: true]}.
json::Json dialog_summary(const DialogEvent& event, const std::string& message);
// {url, method, status, durationMs[, failed][, blocked: true]}.
json::Json response_answer(const NetworkResponse& event);

}  // namespace mendrel::runner
