#pragma once
// Loads one spec document through the loader, as a spec tree file would be,
// and gives its findings as "code|message|field" lines in the loader's order
// (by message); a document that loads gives no line.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/load/loader.hpp"

namespace mendrel::documents::testing {

// A document of `kind` named `name`, owned by team-a, whose `spec` table
// holds `spec_toml` (keys below [spec], the header not written).
inline std::string spec_document(std::string_view kind, std::string_view name, std::string_view spec_toml) {
    return "apiVersion = \"v1\"\nkind = \"" + std::string(kind) + "\"\n\n[metadata]\nname = \"" + std::string(name) +
           "\"\nowner = \"team-a\"\n\n[spec]\n" + std::string(spec_toml) + "\n";
}

inline std::vector<std::string> load_findings(const std::string& path, std::string_view text) {
    std::vector<std::string> out;
    auto result = load_document_file(path, text);
    if (const auto* issues = std::get_if<DocumentIssues>(&result)) {
        for (const auto& issue : *issues) {
            EXPECT_EQ(issue.path, path) << issue.message;
            EXPECT_FALSE(issue.line.has_value()) << issue.message;
            out.push_back(issue.code + "|" + issue.message + "|" + issue.field.value_or("-"));
        }
    }
    return out;
}

}  // namespace mendrel::documents::testing
