#include "documents/checks/suite_checks.hpp"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "documents/cron.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/types.hpp"
#include "core/utf8.hpp"
#include "documents/checks/workload_values.hpp"
#include "documents/kinds/param_values.hpp"
#include "documents/texts.hpp"
#include "documents/checks/text_rules.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

constexpr uint64_t kMaxCombinations = 32;
constexpr size_t kMaxCases = 64;
constexpr std::string_view kIdentifierForm = "([A-Za-z_$][A-Za-z0-9_$]*)";
constexpr std::string_view kTestNameForm = "(lowercase letters, digits, . and -, * for any run of them)";

bool is_test_name_pattern(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '*')) return false;
    return true;
}

bool is_matrix_identifier(std::string_view text) {
    auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    if (text.empty() || text.size() > 63 || !head(text.front())) return false;
    for (char c : text)
        if (!head(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool is_scalar(const json::Json& v) { return v.is_boolean() || v.is_number() || v.is_string(); }

bool is_plain_value(const json::Json& v) {
    if (is_scalar(v)) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!is_scalar(e)) return false;
    return true;
}

// Something left after trimming, at most 128 characters, no control character.
bool is_printable_text(std::string_view text) {
    return !trim_unicode_space(text).empty() && utf8::count_chars(text) <= 128 && !has_control_char(text);
}

// Same type and content; an integer never equals a floating-point number.
bool same_value(const json::Json& a, const json::Json& b) {
    if (a.is_number_integer() != b.is_number_integer() || a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_integer()) {
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const auto& u = a.is_number_unsigned() ? a : b;
            const auto& s = a.is_number_unsigned() ? b : a;
            return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
        }
        return a.get<int64_t>() == b.get<int64_t>();
    }
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
        return true;
    }
    return a == b;
}

bool excluded(const std::map<std::string, json::Json>& combination,
              const std::vector<std::map<std::string, json::Json>>& exclude) {
    for (const auto& entry : exclude) {
        if (entry.empty()) continue;
        bool all = true;
        for (const auto& [key, value] : entry) {
            auto it = combination.find(key);
            if (it == combination.end() || !same_value(it->second, value)) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// The host part of a notification URL: every leading "https://" dropped,
// up to the first "/", "?" or "#".
std::string_view url_host_part(std::string_view url) {
    while (url.starts_with("https://")) url.remove_prefix(8);
    return url.substr(0, url.find_first_of("/?#"));
}

bool is_owner_repo(std::string_view repo) {
    size_t slash = repo.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == repo.size()) return false;
    if (repo.find('/', slash + 1) != std::string_view::npos) return false;
    return !has_whitespace(repo) && !has_control_char(repo);
}

}  // namespace

std::vector<std::map<std::string, json::Json>> expand_matrix(
    const std::map<std::string, std::vector<json::Json>>& matrix,
    const std::vector<std::map<std::string, json::Json>>& exclude) {
    if (matrix.empty()) return {};
    std::vector<std::map<std::string, json::Json>> combinations(1);
    for (const auto& [key, values] : matrix) {
        std::vector<std::map<std::string, json::Json>> next;
        for (const auto& combination : combinations)
            for (const auto& value : values) {
                auto grown = combination;
                grown[key] = value;
                next.push_back(std::move(grown));
            }
        combinations = std::move(next);
    }
    std::vector<std::map<std::string, json::Json>> kept;
    for (auto& combination : combinations)
        if (!excluded(combination, exclude)) kept.push_back(std::move(combination));
    return kept;
}

namespace {

// The checks of one Suite, in the order their issues are listed.
struct SuiteCheck {
    const kinds::Suite& suite;
    const std::string& path;
    DocumentIssues& issues;

    void add(std::string_view code, std::string message, std::string field) {
        push_issue(issues, std::string(code), std::move(message), path, std::move(field));
    }

    void run_settings();
    void matrix();
    bool matrix_sound();
    bool exclusions_sound();
    void cases();
    void schedule();
    void notifications();
};

// Run settings and the tests of the run.
void SuiteCheck::run_settings() {
    if (suite.retries > 2) add("suite.retries", "retries is 0 to 2", "spec.retries");
    if (suite.max_parallel && *suite.max_parallel == 0)
        add("suite.max_parallel", "maxParallel is at least 1", "spec.maxParallel");
    if (suite.tests.empty() && !suite.test_selector)
        add("suite.tests", "a suite names at least one test or sets testSelector", "spec.tests");
    for (const auto& test : suite.tests)
        if (!is_test_name_pattern(test))
            add("suite.test_name", fmt::format("{} is not a test name {}", quote_text(test), kTestNameForm), "spec.tests");
    if (suite.setup && !is_valid_name(ObjectKind::Test, *suite.setup))
        add("suite.setup", fmt::format("invalid setup test name {}", quote_text(*suite.setup)), "spec.setup");
    if (suite.teardown && !is_valid_name(ObjectKind::Test, *suite.teardown))
        add("suite.teardown", fmt::format("invalid teardown test name {}", quote_text(*suite.teardown)), "spec.teardown");
    for (const auto& test : suite.quarantine)
        if (!is_test_name_pattern(test))
            add("suite.quarantine", fmt::format("{} is not a test name {}", quote_text(test), kTestNameForm),
                "spec.quarantine");
}

// The matrix and its exclusions.
void SuiteCheck::matrix() {
    if (suite.matrix.empty()) {
        if (!suite.matrix_exclude.empty())
            add("suite.matrix_exclude", "matrixExclude requires matrix", "spec.matrixExclude");
        return;
    }
    const bool values_sound = matrix_sound();
    if (suite.matrix_exclude.empty()) return;
    const bool excluded_sound = exclusions_sound();
    if (values_sound && excluded_sound && expand_matrix(suite.matrix, suite.matrix_exclude).empty())
        add("suite.matrix_exclude", "matrixExclude excludes every combination of matrix", "spec.matrixExclude");
}

// The matrix's keys, values and size; true when it can be expanded.
bool SuiteCheck::matrix_sound() {
    uint64_t count = 1;
    bool sound = true;
    for (const auto& [key, values] : suite.matrix) {
        std::string field = "spec.matrix." + key;
        if (!is_matrix_identifier(key)) {
            add("suite.matrix", fmt::format("matrix key {} must be an identifier {}", quote_text(key), kIdentifierForm),
                field);
            sound = false;
        }
        if (values.empty()) {
            add("suite.matrix", fmt::format("matrix.{}: list of values cannot be empty", key), field);
            sound = false;
            continue;
        }
        for (const auto& value : values)
            if (!is_plain_value(value)) {
                add("suite.matrix",
                    fmt::format("matrix.{}: values must be strings, numbers, booleans or lists of them", key), field);
                sound = false;
            }
        uint64_t n = values.size();
        count = count > std::numeric_limits<uint64_t>::max() / n ? std::numeric_limits<uint64_t>::max() : count * n;
    }
    if (count > kMaxCombinations) {
        add("suite.matrix",
            fmt::format("matrix produces {} combinations; at most {} are allowed", count, kMaxCombinations),
            "spec.matrix");
        sound = false;
    }
    return sound;
}

// The matrix's exclusions; true when each names keys and values of the matrix.
bool SuiteCheck::exclusions_sound() {
    bool sound = true;
    for (size_t i = 0; i < suite.matrix_exclude.size(); ++i) {
        const auto& entry = suite.matrix_exclude[i];
        std::string field = fmt::format("spec.matrixExclude.{}", i);
        if (entry.empty()) {
            add("suite.matrix_exclude", "matrixExclude entry cannot be empty", field);
            sound = false;
        }
        for (const auto& [key, value] : entry) {
            if (!is_matrix_identifier(key)) {
                add("suite.matrix_exclude",
                    fmt::format("matrixExclude.{}: key {} must be an identifier {}", i, quote_text(key),
                                kIdentifierForm),
                    field);
                sound = false;
            } else if (!suite.matrix.contains(key)) {
                add("suite.matrix_exclude",
                    fmt::format("matrixExclude.{}: key {} is not in matrix", i, quote_text(key)), field);
                sound = false;
            }
            if (!is_plain_value(value)) {
                add("suite.matrix_exclude",
                    fmt::format("matrixExclude.{}.{}: values must be strings, numbers, booleans or lists of them",
                                i, key),
                    field);
                sound = false;
            }
        }
    }
    return sound;
}

void SuiteCheck::cases() {
    if (suite.cases.size() > kMaxCases)
        add("suite.cases", fmt::format("suite has {} cases; at most {} are allowed", suite.cases.size(), kMaxCases),
            "spec.cases");
    std::set<std::string> case_names;
    for (size_t i = 0; i < suite.cases.size(); ++i) {
        const auto& row = suite.cases[i];
        std::string prefix = fmt::format("spec.cases.{}", i);
        if (!is_printable_text(row.name))
            add("suite.cases", fmt::format("cases.{}.name must be 1 to 128 printable characters", i), prefix + ".name");
        else if (!case_names.insert(row.name).second)
            add("suite.cases", fmt::format("case name {} appears twice", quote_text(row.name)), prefix + ".name");
        for (const auto& [key, value] : row.params) {
            std::string field = prefix + ".params." + key;
            if (!is_matrix_identifier(key))
                add("suite.cases",
                    fmt::format("cases.{}.params.{}: key must be an identifier {}", i, key, kIdentifierForm), field);
            if (!is_plain_value(value))
                add("suite.cases",
                    fmt::format("cases.{}.params.{}: values must be strings, numbers, booleans or lists of them", i,
                                key),
                    field);
        }
    }
}

// Schedule and time zone.
void SuiteCheck::schedule() {
    if (suite.schedule) {
        try {
            parse_cron(*suite.schedule);
        } catch (const Error& e) {
            add("suite.schedule", fmt::format("invalid schedule {}: {}", quote_text(*suite.schedule), e.root()),
                "spec.schedule");
        }
    }
    if (suite.timezone) {
        if (!suite.schedule) add("suite.timezone", "timezone requires schedule", "spec.timezone");
        if (!is_tz_name(*suite.timezone))
            add("suite.timezone",
                fmt::format("timezone {} is not an IANA time zone such as UTC or Europe/Berlin",
                            quote_text(*suite.timezone)),
                "spec.timezone");
    }
}

void SuiteCheck::notifications() {
    for (size_t i = 0; i < suite.notify.size(); ++i) {
        const auto& n = suite.notify[i];
        auto field = [&](std::string_view name) { return fmt::format("spec.notify.{}.{}", i, name); };
        if (!n.url.starts_with("https://") || n.url.size() == 8 || has_control_char(n.url)) {
            add("suite.notify_url", fmt::format("notify.{}.url {} must be an https:// URL", i, quote_text(n.url)),
                field("url"));
        } else if (auto host = url_host_part(n.url); host.empty() || has_whitespace(host)) {
            add("suite.notify_url", fmt::format("notify.{}.url {} has no host", i, quote_text(n.url)), field("url"));
        }
        for (const auto& word : n.on)
            if (word != "passed" && word != "failed" && word != "error" && word != "cancelled")
                add("suite.notify_on",
                    fmt::format("notify.{}.on: {} is not \"passed\", \"failed\", \"error\" or \"cancelled\"", i,
                                quote_text(word)),
                    field("on"));
        if (n.secret_ref && !is_identifier(*n.secret_ref))
            add("suite.notify_secret",
                fmt::format("notify.{}.secretRef {} is not a Secret name", i, quote_text(*n.secret_ref)),
                field("secretRef"));
        if (n.kind == kinds::SuiteNotifyKind::github) {
            if (!n.repo)
                add("suite.notify_repo", fmt::format("notify.{}: github requires repo (\"owner/repo\")", i), field("repo"));
            else if (!is_owner_repo(*n.repo))
                add("suite.notify_repo",
                    fmt::format("notify.{}.repo {} must be \"owner/repo\" for github", i, quote_text(*n.repo)),
                    field("repo"));
        } else if (n.kind == kinds::SuiteNotifyKind::gitlab) {
            if (!n.repo || trim_unicode_space(*n.repo).empty() || has_whitespace(*n.repo) || has_control_char(*n.repo))
                add("suite.notify_repo", fmt::format("notify.{}: gitlab requires repo (project id or path)", i),
                    field("repo"));
        }
        if (n.context && !is_printable_text(*n.context))
            add("suite.notify_context", fmt::format("notify.{}.context must be 1 to 128 printable characters", i),
                field("context"));
    }
}

}  // namespace

void check_suite(const kinds::Suite& suite, const std::string& path, DocumentIssues& issues) {
    check_environment_and_params("suite", path, suite.environment, suite.params, issues);
    SuiteCheck check{suite, path, issues};
    check.run_settings();
    check.matrix();
    check.cases();
    check.schedule();
    check.notifications();
}

void check_suite_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* suite = typed_body<kinds::Suite>(document)) check_suite(*suite, path, issues);
}

}  // namespace mendrel::documents
