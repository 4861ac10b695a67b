/*
 * Both overloads end in ResultMasker::report; the one given plain text first masks it on the heavy
 * pool.
 */
#include "agent/run/error_result.hpp"

#include <utility>

#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

runner::MaskedResult run_finished_report(const PreparedRun& run, MaskedText message) {
    return runner::ResultMasker::report(run, std::move(message));
}

boost::asio::awaitable<runner::MaskedResult> run_finished_report(const PreparedRun& run, std::string message) {
    // The lambda uses run by reference, so the caller must keep it alive until the await ends.
    co_return co_await off_runtime(heavy_pool(), [&] {
        const Secrets secrets = runner::test_secrets(run);
        return runner::ResultMasker::report(run, TextMasker::whole(secrets, message));
    });
}

}  // namespace mendrel::agent
