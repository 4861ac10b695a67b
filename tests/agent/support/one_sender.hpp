#pragma once
// A sender of its own for each call a test makes: the pause one call's
// failure sets does not hold the next call of the test.

#include <deque>
#include <memory>

#include "agent/api/sender.hpp"

namespace mendrel::agent::test_support {

inline ServerSender& one_sender() {
    static thread_local std::deque<std::unique_ptr<ServerSender>> kept;
    kept.push_back(std::make_unique<ServerSender>());
    return *kept.back();
}

}  // namespace mendrel::agent::test_support
