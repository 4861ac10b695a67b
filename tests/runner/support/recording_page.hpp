#pragma once
// A page that records the DevTools commands sent to it, and can fail the
// n-th one, for checking the event sequences of the input primitives.

#include <string>
#include <vector>

#include "runner/surfaces/page/input/page_commands.hpp"

namespace mendrel::test {

class RecordingPage : public runner::PageCommands {
public:
    std::vector<std::pair<std::string, json::Json>> sent;
    // The 1-based command that fails; 0 for none.
    size_t fail_at = 0;

    boost::asio::awaitable<runner::InputOutcome> command(runner::CdpMethod method, json::Json params) override;

    // The parameters sent, compact, one per command.
    std::vector<std::string> params_texts() const;
};

}  // namespace mendrel::test
