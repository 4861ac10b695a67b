#include "runner/support/stand_in_browser.hpp"

#include <utility>

namespace mendrel::test {

StandInBrowser::StandInBrowser() : StandInBrowser(std::make_shared<Queue>()) {}

// The queue is copied, not moved: both arguments read it, and their evaluation order is
// unspecified.
StandInBrowser::StandInBrowser(std::shared_ptr<Queue> queue) : StandInBrowser(queue, runner::CdpConnection::over(queue)) {}

StandInBrowser::StandInBrowser(std::shared_ptr<Queue> queue, runner::CdpConnection::Built built)
    : queue_(std::move(queue)), connection_(std::move(built.connection)), inbound_(std::move(built.inbound)) {}

}  // namespace mendrel::test
