/*
 * Passes a settings body to check_settings, taking it straight from the body variant; other bodies
 * add no issues.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/settings_checks.hpp"

namespace mendrel::documents {

void check_settings_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* settings = std::get_if<doc::SettingsBody>(&document.body)) check_settings(path, *settings, issues);
}

}  // namespace mendrel::documents
