#pragma once
// Reads a spec document from its TOML text, as the loader does, and runs the
// validator over it; the issues are compared whole (code, message, path,
// field).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/kinds/document.hpp"
#include "documents/checks/validate.hpp"
#include "documents/issue.hpp"
#include "documents/parse.hpp"

namespace mendrel::documents {

inline void PrintTo(const DocumentIssue& issue, std::ostream* os) {
    *os << "{" << issue.code << ", " << issue.message << ", " << issue.path << ", "
        << (issue.field ? *issue.field : "<no field>") << "}";
}

}  // namespace mendrel::documents

namespace mendrel::documents::testing {

// The document of a TOML text; a text that does not read fails the test and
// gives a Secret document.
inline kinds::Document read_toml_document(std::string_view text) {
    auto parsed = parse_document_toml(text);
    if (auto* e = std::get_if<DocumentSyntaxError>(&parsed)) {
        ADD_FAILURE() << "syntax: " << e->message << "\n" << text.substr(0, 400);
        return {};
    }
    auto read = kinds::read_document_value(std::get<json::Json>(parsed));
    if (auto* m = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << "read: " << *m << "\n" << text.substr(0, 400);
        return {};
    }
    return std::get<kinds::Document>(std::move(read));
}

inline DocumentIssues validate_toml(const std::string& path, std::string_view text) {
    return validate_spec(path, read_toml_document(text));
}

// One expected issue: code, message and field (absent when empty is given
// as `no_field`).
struct Expected {
    std::string code;
    std::string message;
    std::optional<std::string> field;
};

inline DocumentIssues expected_issues(const std::string& path, const std::vector<Expected>& expected) {
    DocumentIssues out;
    for (const auto& e : expected) out.push_back(DocumentIssue{e.code, e.message, path, e.field, std::nullopt, std::nullopt});
    return out;
}

// A document of `kind` named `name` owned by team-a with the given `spec`
// body (TOML lines placed under [spec]).
inline std::string toml_document(std::string_view kind, std::string_view name, std::string_view spec_body,
                                 std::string_view extra_metadata = "") {
    std::string text = "apiVersion = \"v1\"\nkind = \"" + std::string(kind) + "\"\n[metadata]\nname = \"" +
                       std::string(name) + "\"\nowner = \"team-a\"\n" + std::string(extra_metadata) +
                       "\n[spec]\n" + std::string(spec_body) + "\n";
    return text;
}

}  // namespace mendrel::documents::testing
