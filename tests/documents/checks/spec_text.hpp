#pragma once
// The typed body of a spec document written as TOML, for the tests of one
// kind's rules, and the issue list in a form that compares whole lists with
// readable failures.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "documents/kinds/document.hpp"
#include "documents/issue.hpp"
#include "documents/checks/check_doc.hpp"

namespace mendrel::documents::testing {

// A document of `kind` named `name` whose `spec` table is `spec_toml`
// (keys below [spec], written without the header).
inline kinds::Document read_document(std::string_view kind, std::string_view name, std::string_view spec_toml) {
    return read_toml_document(toml_document(kind, name, spec_toml));
}

template <class T, class V>
struct holds_type;
template <class T, class... Ts>
struct holds_type<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// The typed body of a document, or a default record after a failure.
template <class T>
T read_body(std::string_view kind, std::string_view spec_toml, std::string_view name = "sample") {
    auto document = read_document(kind, name, spec_toml);
    if constexpr (holds_type<T, kinds::TypedBody>::value) {
        if (auto* body = std::get_if<kinds::TypedBody>(&document.body))
            if (auto* typed = std::get_if<T>(body)) return *typed;
    } else {
        if (auto* body = std::get_if<kinds::SettingsBody>(&document.body))
            if (auto* typed = std::get_if<T>(body)) return *typed;
    }
    ADD_FAILURE() << "no body of the expected type";
    return T{};
}

// An issue as the tests compare it: code, message and field path ("-" for
// none). Every issue must carry the document's path and no line.
using Row = std::tuple<std::string, std::string, std::string>;

inline std::vector<Row> rows(const DocumentIssues& issues, const std::string& path) {
    std::vector<Row> out;
    for (const auto& issue : issues) {
        EXPECT_EQ(issue.path, path) << issue.message;
        EXPECT_FALSE(issue.line.has_value()) << issue.message;
        out.emplace_back(issue.code, issue.message, issue.field.value_or("-"));
    }
    return out;
}

}  // namespace mendrel::documents::testing
