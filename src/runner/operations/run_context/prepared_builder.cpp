/*
 * Turns a caller's inputs into the one read-only record a run works from. The target is resolved
 * first, because looking up a session's secrets needs the finished browser settings, and a failure
 * in either step returns its text before a record exists. Each variant of target and secrets has
 * its own helper, and the resolve functions pick between them. Inputs are taken by value and moved
 * out piece by piece, so the order of the reads matters. A second builder copies an existing
 * record and applies a caller's changes to the copy.
 */
#include "runner/operations/run_context/prepared_builder.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::runner {

namespace {

Result<TestTarget, std::string> delivered_target(const DeliveredTarget& delivered) {
    const auto& browser = *delivered.browser;
    const auto& desktop = *delivered.desktop;
    // Equal means both records are present or both are absent, and either case is refused. Past
    // this line exactly one is set, so the code after the browser branch may read the desktop
    // without a check.
    if (browser.has_value() == desktop.has_value()) return std::string("a test has either browser or desktop");
    if (browser) {
        try {
            return TestTarget(documents::browser_from_value(json::Json(*browser)));
        } catch (const Error& e) {
            // A record that cannot be read becomes a returned text here; exceptions of other types
            // pass through to the caller.
            return "browser: " + e.display();
        }
    }
    try {
        return TestTarget(documents::desktop_from_value(json::Json(*desktop)));
    } catch (const Error& e) {
        return "desktop: " + e.display();
    }
}

TestTarget session_target(const documents::OpenOptions& options) {
    // The app is tested first, so options that carry both an app and a browser give a desktop
    // target.
    if (options.app) {
        documents::Desktop d;
        d.app = *options.app;
        d.args = options.args;
        d.allow_hosts = options.allow_hosts;
        return d;
    }
    if (options.browser) return *options.browser;
    documents::Browser b;
    b.start_url = options.start_url;
    b.allow_hosts = options.allow_hosts;
    b.viewport = options.viewport;
    return b;
}

Result<TestTarget, std::string> resolve_target(TestInputs& inputs) {
    // This moves the target out of the inputs, which must not be asked for it again. The
    // parameters are only read below, since the builder still has to move them into the record.
    if (auto* given = std::get_if<TestTarget>(&inputs.target)) return std::move(*given);
    if (const auto* delivered = std::get_if<DeliveredTarget>(&inputs.target)) return delivered_target(*delivered);
    if (const auto* session = std::get_if<SessionTarget>(&inputs.target)) return session_target(*session->options);
    return documents::resolve_test_target(*std::get<WrittenTarget>(inputs.target).test, inputs.params);
}

const std::string* find_value(const std::map<std::string, std::string>* values, const std::string& name) {
    if (!values) return nullptr;
    auto it = values->find(name);
    return it == values->end() ? nullptr : &it->second;
}

Result<TestSecrets, std::string> delivered_secrets(const DeliveredSecrets& delivered) {
    const SecretValues& from = delivered.values;
    TestSecrets out;
    for (const auto& [local, reference] : *delivered.references) {
        const std::string name = secret_ref_name(reference);
        // The order decides when a name is in several places: a value wins over a reason, and a
        // reason over the general withholding. A reference "db@v3" under the own name "pw" is
        // looked up as "db" and stored as "pw", the name the script uses.
        if (const auto* value = find_value(from.values, name)) {
            out.known[local] = *value;
        } else if (const auto* reason = find_value(from.withheld, name)) {
            out.withheld[local] = *reason;
        } else if (from.withhold_rest) {
            out.withheld[local] = from.rest_reason;
        } else {
            return fmt::format("secret {} was not delivered to this runner (its grant must select this host)", name);
        }
    }
    return out;
}

TestSecrets session_secrets(const documents::OpenOptions& options, const TestTarget& target) {
    TestSecrets out;
    out.known = options.secret_values;
    for (const auto& [name, text] : options.secrets_withheld) out.withheld[name] = text;
    // The password of HTTP authentication names a secret; without a value
    // it is withheld like any other.
    if (const auto* browser = std::get_if<documents::Browser>(&target); browser && browser->http_auth) {
        const std::string& password = browser->http_auth->password;
        // Stored without a reason, so lookup_secret answers with its general text on trial runs
        // and exploration.
        if (!out.known.contains(password) && !out.withheld.contains(password)) out.withheld[password] = std::nullopt;
    }
    return out;
}

Result<TestSecrets, std::string> resolve_secrets(TestInputs& inputs, const TestTarget& target) {
    if (const auto* delivered = std::get_if<DeliveredSecrets>(&inputs.secrets)) return delivered_secrets(*delivered);
    if (const auto* session = std::get_if<SessionSecrets>(&inputs.secrets))
        return session_secrets(*session->options, target);
    return std::get<TestSecrets>(std::move(inputs.secrets));
}

// The test's parameters, by name, as the one JSON object the run sees.
json::Json params_object(std::map<std::string, json::Json> params) {
    // Starts as an object so that a test without parameters gives {} and not null.
    json::Json object = json::Json::object();
    for (auto& [name, value] : params) object[name] = std::move(value);
    return object;
}

}  // namespace

std::string secret_ref_name(std::string_view reference) {
    // Searching from the end removes one suffix only: "a@v1@v2" gives "a@v1".
    const auto at = reference.rfind("@v");
    return std::string(at == std::string_view::npos ? reference : reference.substr(0, at));
}

Result<std::shared_ptr<const PreparedTest>, std::string> build_prepared_test(TestInputs inputs) {
    auto target = resolve_target(inputs);
    if (!target.ok()) return std::move(target).error();
    // Looked up once the test itself is known to be sound.
    auto secrets = resolve_secrets(inputs, target.value());
    if (!secrets.ok()) return std::move(secrets).error();

    // The constructor is private and open to the builders as friends, which std::make_shared is
    // not, hence the plain new.
    std::shared_ptr<PreparedTest> test(new PreparedTest());
    test->target = std::move(target).value();
    test->name = std::move(inputs.name);
    // Must come before the next line, which moves the script away; hashed after it, the text would
    // no longer be the test's.
    test->script_hash = inputs.script_hash ? std::move(*inputs.script_hash) : sha256_hex(inputs.script);
    test->script = std::move(inputs.script);
    test->monitor = std::move(inputs.monitor);
    test->environment = std::move(inputs.environment);
    test->revision = inputs.revision;
    test->timeout = inputs.timeout;
    test->bounds = inputs.bounds;
    test->secrets = std::move(secrets).value();
    test->files = std::move(inputs.files);
    test->params = params_object(std::move(inputs.params));
    test->evidence = inputs.evidence;
    test->always_capture = inputs.always_capture;
    test->script_checked = inputs.script_checked;
    test->lines = std::move(inputs.lines);
    test->unreachable = std::move(inputs.unreachable);
    return std::shared_ptr<const PreparedTest>(std::move(test));
}

std::shared_ptr<const PreparedTest> build_prepared_test(const PreparedTest& from, TestChanges changes) {
    std::shared_ptr<PreparedTest> test(new PreparedTest(from));
    if (changes.script) {
        // What was known of the old script says nothing of this one.
        test->script = std::move(*changes.script);
        test->script_checked = false;
        test->lines = {};
        test->unreachable.clear();
    }
    // An application given for a browser test is ignored.
    if (auto* desktop = std::get_if<documents::Desktop>(&test->target); desktop && changes.app)
        desktop->app = std::move(*changes.app);
    // A change can turn the capture on but never off.
    test->always_capture = test->always_capture || changes.always_capture;
    return test;
}

}  // namespace mendrel::runner
