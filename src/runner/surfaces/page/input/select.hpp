#pragma once
// Choosing options by their visible text: native drop-downs and list boxes
// in one injected script, ARIA list boxes and comboboxes by clicking the
// options that have to change; the selection is then read back.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<bool>> select_in_list(const ActionContext& ctx, const WaitTarget& target,
                                                        const act::Select& select);

// Sets the selection of a native list to the wanted options. With `secret`
// the wanted texts are never shown in a message.
boost::asio::awaitable<StepResult<bool>> select_options(const std::shared_ptr<Page>& page,
                                                        const ElementHandle& element, const std::string& description,
                                                        const std::vector<std::string>& wanted, bool secret);

// The options of the list box the selector designates (or controls), as
// records { name, selected, marked }.
boost::asio::awaitable<StepResult<json::Json>> list_listbox_options(const std::shared_ptr<Page>& page,
                                                                   const Selector& selector,
                                                                   const std::string& description);

}  // namespace mendrel::runner
