#pragma once
// JavaScript dialogs of a run's pages: answered at once by the run's dialog
// rule, recorded for the waits and shown in the console capture.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

// Page.javascriptDialogOpening of any page of the run; never fails. The
// message the waits see is cut and masked across its cut with `secrets`.
void on_javascript_dialog(const std::shared_ptr<CdpConnection>& connection, const std::shared_ptr<PageEvents>& events,
                          const CdpEvent& event, const std::shared_ptr<PageState>& state,
                          const boost::asio::any_io_executor& executor, const Secrets& secrets = {});

// `alert "Saved" accepted`, `prompt "Name?" accepted with "Ann"`,
// `beforeunload dismissed`.
std::string dialog_console_text(const std::string& type, const std::string& message, bool accepted,
                                const std::optional<std::string>& prompt_text);

// The answer's parameters: {accept} and, for an accepted prompt, promptText.
json::Json dialog_answer_params(const std::string& type, bool accept, const std::optional<std::string>& rule_text,
                                const json::Json& event_params);

boost::asio::awaitable<void> send_dialog_answer(std::shared_ptr<CdpConnection> connection,
                                                std::optional<std::string> session_id, json::Json params);

}  // namespace mendrel::runner
