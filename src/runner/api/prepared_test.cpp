#include "runner/api/prepared_test.hpp"

#include <chrono>
#include <utility>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "spec/objects/browser.hpp"

namespace mendrel::runner {

namespace {

Result<TestTarget, std::string> delivered_target(const DeliveredTarget& delivered) {
    const auto& browser = *delivered.browser;
    const auto& desktop = *delivered.desktop;
    if (browser.has_value() == desktop.has_value()) return std::string("a test has either browser or desktop");
    if (browser) {
        try {
            return TestTarget(spec::browser_from_value(json::Json(*browser)));
        } catch (const Error& e) {
            return "browser: " + e.display();
        }
    }
    try {
        return TestTarget(spec::desktop_from_value(json::Json(*desktop)));
    } catch (const Error& e) {
        return "desktop: " + e.display();
    }
}

Result<TestTarget, std::string> resolve_target(const TestInputs& inputs) {
    if (const auto* delivered = std::get_if<DeliveredTarget>(&inputs.target)) return delivered_target(*delivered);
    return spec::resolve_test_target(*std::get<WrittenTarget>(inputs.target).test, inputs.params);
}

// The test's own timeout, as read, on the run's clock.
Clock::duration test_timeout(const Duration& read) {
    return std::chrono::duration_cast<Clock::duration>(read.to_chrono());
}

// The test's parameters, by name, as the one JSON object the run sees.
json::Json params_object(std::map<std::string, json::Json> params) {
    json::Json object = json::Json::object();
    for (auto& [name, value] : params) object[name] = std::move(value);
    return object;
}

}  // namespace

Result<PreparedTest, std::string> build_prepared_test(TestInputs inputs) {
    Duration timeout;
    try {
        timeout = parse_duration(inputs.timeout);
    } catch (const Error& e) {
        return e.display();
    }
    auto target = resolve_target(inputs);
    if (!target.ok()) return std::move(target).error();

    std::string script_hash = inputs.script_hash ? std::move(*inputs.script_hash) : sha256_hex(inputs.script);
    return PreparedTest{
        .target = std::move(target).value(),
        .name = std::move(inputs.name),
        .script = std::move(inputs.script),
        .script_hash = std::move(script_hash),
        .monitor = std::move(inputs.monitor),
        .environment = std::move(inputs.environment),
        .revision = inputs.revision,
        .timeout = test_timeout(timeout),
        .bounds = inputs.bounds,
        .secrets = std::move(inputs.secrets),
        .files = std::move(inputs.files),
        .params = params_object(std::move(inputs.params)),
        .evidence = inputs.evidence,
        .script_checked = inputs.script_checked,
        .lines = std::move(inputs.lines),
        .unreachable = std::move(inputs.unreachable),
    };
}

}  // namespace mendrel::runner
