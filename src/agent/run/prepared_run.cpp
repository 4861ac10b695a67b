#include "agent/run/prepared_run.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "spec/objects/browser.hpp"
#include "spec/objects/files.hpp"

namespace mendrel::agent {

std::string secret_ref_name(std::string_view reference) {
    const auto at = reference.rfind("@v");
    return std::string(at == std::string_view::npos ? reference : reference.substr(0, at));
}

Result<PreparedRun, std::string> prepare_test_run(const spec::MendrelAgentTest& test, std::string_view timeout,
                                                  int64_t revision,
                                                  const std::map<std::string, std::string>* delivered,
                                                  std::optional<std::string> monitor,
                                                  const runner::RunBounds& limits) {
    Duration parsed;
    try {
        parsed = parse_duration(timeout);
    } catch (const Error& e) {
        return e.display();
    }

    std::optional<runner::TestTarget> target;
    if (test.browser.has_value() == test.desktop.has_value()) return std::string("a test has either browser or desktop");
    try {
        if (test.browser) {
            target = spec::browser_from_value(json::Json(*test.browser));
        }
    } catch (const Error& e) {
        return "browser: " + e.display();
    }
    try {
        if (test.desktop) target = spec::desktop_from_value(json::Json(*test.desktop));
    } catch (const Error& e) {
        return "desktop: " + e.display();
    }

    runner::TestSecrets secrets;
    if (delivered) {
        for (const auto& [local, reference] : test.secrets) {
            std::string lookup = secret_ref_name(reference);
            auto it = delivered->find(lookup);
            if (it == delivered->end())
                return fmt::format("secret {} was not delivered to this runner (its grant must select this host)",
                                   lookup);
            secrets.known[local] = it->second;
        }
    } else {
        for (const auto& [local, reference] : test.secrets) secrets.withheld[local] = std::nullopt;
    }

    return runner::PreparedTest{
        .target = std::move(*target),
        .name = test.name,
        .script = test.script,
        .script_hash = test.script_hash,
        .monitor = std::move(monitor),
        .environment = test.environment,
        .revision = revision,
        .timeout = runner::test_timeout(parsed),
        .bounds = limits,
        .secrets = std::move(secrets),
        .files = test.files,
        .params = runner::params_object(test.params),
        .evidence = test.evidence,
    };
}

uint64_t period_ms(Clock::duration period) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
    if (period <= std::chrono::seconds(1) || ms <= 1000) return 1000;
    return static_cast<uint64_t>(ms);
}

Clock::duration schedule_offset(std::string_view first, std::string_view second, Clock::duration period) {
    std::string key;
    key.reserve(first.size() + 1 + second.size());
    key.append(first);
    key.push_back('\0');
    key.append(second);
    // The first 8 bytes of the digest, big-endian: its first 16 hex digits.
    const std::string digest = sha256_hex(key);
    const uint64_t number = std::stoull(digest.substr(0, 16), nullptr, 16);
    return std::chrono::milliseconds(number % period_ms(period));
}

}  // namespace mendrel::agent
