/*
 * Starts a prepared test on the browser engine and passes its masked result back unchanged.
 */
#include "agent/local/local_handoff.hpp"

#include "runner/api/run.hpp"

namespace mendrel::agent {

boost::asio::awaitable<runner::MaskedResult> run_in_browser(const runner::BrowserProcess& browser,
                                                         std::shared_ptr<const LocalRun> test,
                                                         const runner::RunOptions& options) {
    // The run shares its own copy of the options, while `browser` stays a reference that must
    // outlive the awaited call.
    auto shared_options = std::make_shared<const runner::RunOptions>(options);
    co_return co_await runner::run_test_entry(runner::RunEngine::browser(browser), std::move(test),
                                              std::move(shared_options));
}

}  // namespace mendrel::agent
