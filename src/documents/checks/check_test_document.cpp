/*
 * Checks a Test document and appends what it finds to a shared list of issues, each with a code, a
 * message, the path and a field. check_test_document picks out the typed body, and check_test runs
 * the separate passes over it in a fixed order. The passes keep no state between them and don't
 * stop one another, so a single run reports the problems of several parts of the test. The name
 * and pattern helpers work on bytes and accept ASCII alone.
 */
#include <chrono>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/checks/check_test_document.hpp"
#include "documents/checks/file_values.hpp"
#include "documents/checks/rules.hpp"
#include "documents/checks/target_checks.hpp"
#include "documents/file_name.hpp"
#include "documents/kinds/param_values.hpp"
#include "documents/run_bounds.hpp"

namespace mendrel::documents {

namespace {

// A test's timeout is a local run's at most.
constexpr uint64_t kMaxTimeoutSeconds = timeout_seconds(kLocalRunBounds);
// Both limits are inclusive: 32 files pass, and so do 786432 bytes, which is 768 * 1024, the 768
// KiB named in the message.
constexpr size_t kMaxFiles = 32;
constexpr uint64_t kMaxFileBytes = 786432;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Accepts 1 to 63 bytes. The length is tested first because front() on an empty view is undefined.
bool is_param_name(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    char first = name.front();
    // Alphanumeric but not a digit leaves the letters, so "_a1" and "$x" pass and "1a" fails.
    if (!(ascii_alnum(first) && !(first >= '0' && first <= '9')) && first != '_' && first != '$') return false;
    for (char c : name)
        if (!ascii_alnum(c) && c != '_' && c != '$') return false;
    return true;
}

// Tests the length, 1 to 253 bytes, and the characters, not their arrangement: "*" and "prod-*"
// pass, "Prod" fails on its capital letter.
bool is_environment_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.size() > 253) return false;
    for (char c : pattern)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '*')) return false;
    return true;
}

// Gives the word for a type as messages show it. The switch has no default, which lets a compiler
// warn when a new enumerator lacks a case.
std::string_view param_type_word(kinds::ParamType type) {
    switch (type) {
    case kinds::ParamType::string: return "string";
    case kinds::ParamType::integer: return "integer";
    case kinds::ParamType::number: return "number";
    case kinds::ParamType::boolean: return "boolean";
    case kinds::ParamType::duration: return "duration";
    case kinds::ParamType::list: return "list";
    case kinds::ParamType::table: return "table";
    case kinds::ParamType::secret: return "secret";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

void check_test_timeout(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    // length is empty when the text gave no duration, so it has to be tested before it is
    // dereferenced below. The original text is quoted in the message.
    if (!test.timeout.length)
        push_issue(issues, "spec.invalid_duration", fmt::format("invalid duration {}", quote_text(test.timeout.text)),
                   path, "spec.timeout");
    else if (*test.timeout.length > std::chrono::seconds(kMaxTimeoutSeconds))
        push_issue(issues, "test.timeout", "timeout is at most 10m", path, "spec.timeout");
}

void check_test_script_size(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    if (test.script.size() > kMaxScriptBytes)
        push_issue(issues, "test.script_size", "script is larger than 256 KiB", path, "spec.script");
}

void check_test_imports(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    // Each bad name gets its own issue, but they share the field spec.imports, so the quoted name
    // is what tells them apart.
    for (const auto& name : test.imports)
        if (!is_valid_name(ObjectKind::TestModule, name))
            push_issue(issues, "test.imports", fmt::format("invalid TestModule name {}", quote_text(name)), path,
                       "spec.imports");
}

// Browser or desktop, and the checks of the one named.
void check_test_target(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    // Exactly one of the two must be set. With both or neither, the last branch reports the choice
    // alone and the settings of neither are checked.
    if (test.browser && !test.desktop)
        check_browser_settings(path, test, issues);
    else if (test.desktop && !test.browser)
        check_test_desktop(path, test, *test.desktop, issues);
    else
        push_issue(issues, "test.target", "a test has either browser or desktop", path, "spec");
}

void check_test_secrets(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    for (const auto& [name, secret] : test.secrets) {
        const std::string field = "spec.secrets." + name;
        if (!is_identifier(name))
            push_issue(issues, "test.secret_name", fmt::format("secret name {} must match [A-Za-z0-9_]+", quote_text(name)),
                       path, field);
        // secret_ref is tested only for a secret of kind Ref. The name and the reference are
        // separate tests, so one entry can give two issues.
        if (secret.kind == kinds::SecretValue::Kind::Ref && !is_identifier(secret.secret_ref))
            push_issue(issues, "test.secret_name",
                       fmt::format("secretRef {} is not a Secret name", quote_text(secret.secret_ref)), path, field);
    }
}

void check_test_params(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    // The tests for a parameter are independent of each other: one that is a duration, required
    // and given a default is reported for its type and again for the default.
    for (const auto& [name, param] : test.params) {
        const std::string field = "spec.params." + name;
        if (!is_param_name(name))
            push_issue(issues, "test.param_name",
                       fmt::format("parameter name {} must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", quote_text(name)),
                       path, field);
        // A name may stand in params or in secrets, not in both.
        if (test.secrets.contains(name))
            push_issue(issues, "test.param_name", fmt::format("{} is both a parameter and a secret", name), path, field);
        if (param.type == kinds::ParamType::duration || param.type == kinds::ParamType::table ||
            param.type == kinds::ParamType::secret)
            push_issue(issues, "test.param_type",
                       fmt::format("parameter {}: a test parameter is a string, integer, number, boolean or list, not a {}",
                                   name, param_type_word(param.type)),
                       path, field);
        if (param.alert)
            push_issue(issues, "test.param_type", fmt::format("parameter {}: alert is for template parameters", name),
                       path, field);
        if (param.required && param.default_value)
            push_issue(issues, "test.param_default", fmt::format("parameter {} is required and has a default", name),
                       path, field);
        // coerce_param_value returns an error text when the default doesn't fit the parameter, and
        // nothing when it does. Only the error is used here; the default in the document stays as
        // written.
        if (param.default_value)
            if (auto error = coerce_param_value(param, *param.default_value))
                push_issue(issues, "test.param_default", fmt::format("default of {}: {}", name, *error), path, field);
        // An empty values list counts as none given, so it passes for the other types too.
        if (!param.values.empty() && param.type != kinds::ParamType::string && param.type != kinds::ParamType::list)
            push_issue(issues, "test.param_values",
                       fmt::format("values are for string or list parameters ({})", name), path, field);
    }
}

void check_test_files(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    if (test.files.empty()) return;
    // A desktop test gets this one issue, and its files are neither counted nor decoded.
    if (test.desktop) {
        push_issue(issues, "test.files", "files are for browser tests (app.upload)", path, "spec.files");
        return;
    }
    // Too many files doesn't end the pass; the names, contents and total size are still checked.
    if (test.files.size() > kMaxFiles)
        push_issue(issues, "test.files", fmt::format("{} files; a test has at most {}", test.files.size(), kMaxFiles),
                   path, "spec.files");
    uint64_t total = 0;
    for (const auto& [name, value] : test.files) {
        const std::string field = "spec.files." + name;
        if (auto error = check_file_name(name)) push_issue(issues, "test.files", *error, path, field);
        // The size counted is that of the bytes the value yields, not of its text in the document.
        // A value that yields none is reported and adds nothing to the total.
        auto bytes = file_value_bytes(value);
        if (bytes.ok())
            total += bytes.value().size();
        else
            push_issue(issues, "test.files", fmt::format("{}: {}", name, bytes.error()), path, field);
    }
    // The limit is on the sum, not on a single file: two files of 400000 bytes make 800000, which
    // is over 786432, though either alone would pass.
    if (total > kMaxFileBytes)
        push_issue(issues, "test.files",
                   fmt::format("the files are {} bytes; a test's files are at most 768 KiB in all", total), path,
                   "spec.files");
}

void check_test_environments(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    // The issues share one field, so the quoted pattern shows which entry is meant.
    for (const auto& pattern : test.environments)
        if (!is_environment_pattern(pattern))
            push_issue(issues, "test.environments",
                       fmt::format("{} is not an environment name (lowercase letters, digits, . and -, * for any run "
                                   "of them)",
                                   quote_text(pattern)),
                       path, "spec.environments");
}

}  // namespace

// The order of these calls is the order in which issues are appended, and the header states it; a
// new pass belongs in both places.
void check_test(const std::string& path, const kinds::Test& test, DocumentIssues& issues) {
    check_test_timeout(path, test, issues);
    check_test_script_size(path, test, issues);
    check_test_imports(path, test, issues);
    check_test_target(path, test, issues);
    check_test_secrets(path, test, issues);
    check_test_params(path, test, issues);
    check_test_files(path, test, issues);
    check_test_environments(path, test, issues);
}

void check_test_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* test = typed_body<kinds::Test>(document)) check_test(path, *test, issues);
}

}  // namespace mendrel::documents
