#include "agent/run/prepared_run.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/sha256.hpp"
#include "runner/api/prepared_test.hpp"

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
    auto built = runner::build_prepared_test({
        .name = test.name,
        .timeout = timeout,
        .target = runner::DeliveredTarget{.browser = &test.browser, .desktop = &test.desktop},
        .script = test.script,
        .script_hash = test.script_hash,
        .monitor = std::move(monitor),
        .environment = test.environment,
        .revision = revision,
        .bounds = limits,
        .files = test.files,
        .params = test.params,
        .evidence = test.evidence,
    });
    if (!built.ok()) return std::move(built).error();
    PreparedRun run = std::move(built).value();

    // Looked up once the test itself is known to be sound.
    if (delivered) {
        for (const auto& [local, reference] : test.secrets) {
            std::string lookup = secret_ref_name(reference);
            auto it = delivered->find(lookup);
            if (it == delivered->end())
                return fmt::format("secret {} was not delivered to this runner (its grant must select this host)",
                                   lookup);
            run.secrets.known[local] = it->second;
        }
    } else {
        for (const auto& [local, reference] : test.secrets) run.secrets.withheld[local] = std::nullopt;
    }
    return run;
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
