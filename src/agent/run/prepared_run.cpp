/*
 * Turns a delivered test into the runner's prepared record and spreads periodic jobs inside their
 * period. The map overload of prepare_test_run only wraps its values for the SecretValues one,
 * which reads the timeout and calls the builder. schedule_offset takes its modulus from period_ms,
 * which is never zero.
 */
#include "agent/run/prepared_run.hpp"

#include <chrono>
#include <string>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "runner/api/delivered_test_builder.hpp"

namespace mendrel::agent {

Result<std::shared_ptr<const PreparedRun>, std::string> prepare_test_run(
    const documents::MendrelAgentTest& test, std::string_view timeout, int64_t revision,
    const runner::SecretValues& secrets, std::optional<std::string> monitor, const runner::RunBounds& limits) {
    Clock::duration length{};
    try {
        length = std::chrono::duration_cast<Clock::duration>(parse_duration(timeout).to_chrono());
    } catch (const Error& e) {
        return e.display();
    }
    return runner::build_prepared_test({
        .name = test.name,
        .timeout = length,
        .target = runner::DeliveredTarget{.browser = &test.browser, .desktop = &test.desktop},
        .script = test.script,
        .script_hash = test.script_hash,
        .monitor = std::move(monitor),
        .environment = test.environment,
        .revision = revision,
        .bounds = limits,
        .secrets = runner::DeliveredSecrets{.references = &test.secrets, .values = secrets},
        .files = test.files,
        .params = test.params,
        .evidence = test.evidence,
    });
}

Result<std::shared_ptr<const PreparedRun>, std::string> prepare_test_run(
    const documents::MendrelAgentTest& test, std::string_view timeout, int64_t revision,
    const std::map<std::string, std::string>* delivered, std::optional<std::string> monitor,
    const runner::RunBounds& limits) {
    // Null and empty differ: a null map sets withhold_rest, while an empty one leaves it false, so
    // a test with secrets then fails.
    return prepare_test_run(test, timeout, revision,
                            runner::SecretValues{.values = delivered, .withhold_rest = delivered == nullptr},
                            std::move(monitor), limits);
}

uint64_t period_ms(Clock::duration period) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
    // The floor also catches zero and negative periods, which keeps the unsigned cast below valid.
    // A period of 1000.5 ms truncates to 1000, and 2500 ms stays 2500.
    if (period <= std::chrono::seconds(1) || ms <= 1000) return 1000;
    return static_cast<uint64_t>(ms);
}

Clock::duration schedule_offset(std::string_view first, std::string_view second, Clock::duration period) {
    std::string key;
    key.reserve(first.size() + 1 + second.size());
    key.append(first);
    // Without the separator, "ab" with "c" and "a" with "bc" would make the same key and share an
    // offset.
    key.push_back('\0');
    key.append(second);
    // The first 8 bytes of the digest, big-endian: its first 16 hex digits.
    const std::string digest = sha256_hex(key);
    const uint64_t number = std::stoull(digest.substr(0, 16), nullptr, 16);
    // A 60 s period gives 0 to 59999 ms, the same on each call for the same pair and period.
    return std::chrono::milliseconds(number % period_ms(period));
}

}  // namespace mendrel::agent
