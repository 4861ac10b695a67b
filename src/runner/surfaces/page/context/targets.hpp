#pragma once
// Answers to the browser that the page event pump must not wait for: the
// preparation of a newly attached target, authentication answers and the
// request guard's continue-or-fail. Each runs as a detached task; failures
// are dropped.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {

struct AttachedTarget {
    std::string session_id;
    std::string target_type;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<const BrowserSettings> settings;
    std::shared_ptr<PageState> page_state;  // when adopted as a page
    bool capture = false;
    bool as_page = false;
};

boost::asio::awaitable<void> prepare_attached_target(AttachedTarget target);

boost::asio::awaitable<void> answer_auth_challenge(std::string request_id, std::optional<std::string> session_id,
                                                   json::Json challenge_answer,
                                                   std::shared_ptr<CdpConnection> connection);

boost::asio::awaitable<void> answer_paused_request(std::optional<std::string> session_id, json::Json continue_params,
                                                   json::Json request_id, std::shared_ptr<CdpConnection> connection,
                                                   bool allowed);

}  // namespace mendrel::runner
