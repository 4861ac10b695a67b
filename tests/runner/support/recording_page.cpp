/*
 * Notes each command with its parameters and answers it at once, with success or the one failure
 * asked for.
 */
#include "runner/support/recording_page.hpp"

namespace mendrel::test {

boost::asio::awaitable<runner::InputOutcome> RecordingPage::command(runner::CdpMethod method, json::Json params) {
    // Noted before the check: with fail_at 2 the second command is recorded and fails, and the
    // third succeeds.
    sent.emplace_back(method.name(), params);
    if (fail_at != 0 && sent.size() == fail_at)
        co_return runner::InputFailure{"browser: " + std::string(method.name()) + ": Target closed"};
    co_return std::nullopt;
}

std::vector<std::string> RecordingPage::params_texts() const {
    std::vector<std::string> out;
    for (const auto& [method, params] : sent) out.push_back(json::write(params));
    return out;
}

}  // namespace mendrel::test
