#include "agent/run/wait_cancelled.hpp"

namespace mendrel::agent {

boost::asio::awaitable<void> wait_cancelled(CancelToken& token) {
    // The signal registers its waiter before it reads the flag, so a cancel
    // between the two still ends the wait.
    co_await token.wait();
}

}  // namespace mendrel::agent
