/*
 * Checks the values of an Environment, a map from names to JSON values. The name is tested first
 * and then the form of the value, so one entry can yield an issue for each. A value may be a
 * string, number or boolean, a list of these, or a table whose one key is secretRef; null and
 * nested lists are refused.
 */
#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

// Bytes are compared with ASCII ranges, so the result doesn't depend on the locale and non-ASCII
// letters fail. A leading digit is allowed here: "2fa" passes, while the parameter names a Test
// declares can't start with one.
bool is_value_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_'))
            return false;
    return true;
}

bool is_plain(const json::Json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

void check_environment(const kinds::Environment& environment, const std::string& path, DocumentIssues& issues) {
    for (const auto& [name, value] : environment.values) {
        const std::string field = "spec.values." + name;
        if (!is_value_name(name))
            push_issue(issues, "environment.value_name",
                       fmt::format("{} is not a parameter or secret name", quote_text(name)), path, field);
        const std::string value_form = fmt::format(
            "{}: a value is a string, number, boolean, list of them or {{ secretRef = \"<Secret>\" }}", name);
        if (is_plain(value)) continue;
        if (value.is_array()) {
            // An empty list passes. The break keeps it to one issue for each list, however many
            // elements are wrong.
            for (const auto& element : value)
                if (!is_plain(element)) {
                    push_issue(issues, "environment.value", value_form, path, field);
                    break;
                }
        } else if (value.is_object()) {
            auto ref = value.find("secretRef");
            // The size test refuses extra keys beside secretRef. The string test has to come
            // before get_ref, which needs the stored type to match.
            if (value.size() == 1 && ref != value.end() && ref->is_string()) {
                const std::string& secret = ref->get_ref<const std::string&>();
                if (!is_identifier(secret))
                    push_issue(issues, "environment.value",
                               fmt::format("secretRef {} is not a Secret name", quote_text(secret)), path, field);
            } else {
                push_issue(issues, "environment.value",
                           fmt::format("{}: a table value is {{ secretRef = \"<Secret>\" }}", name), path, field);
            }
        } else {
            // What gets here is neither plain, list nor table, such as null.
            push_issue(issues, "environment.value", value_form, path, field);
        }
    }
}

}  // namespace

void check_environment_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* environment = typed_body<kinds::Environment>(document)) check_environment(*environment, path, issues);
}

}  // namespace mendrel::documents
