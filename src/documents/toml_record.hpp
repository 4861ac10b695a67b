#pragma once
// A whole TOML document read through the record rules (core/record.hpp):
// members in the document's order, and every failure, a syntax error
// included, a json::ReadError placed " at line L column C" (the column counts
// characters). Messages never quote the text: settings files hold secrets.

#include <functional>
#include <optional>
#include <string_view>

#include "core/record.hpp"

namespace mendrel::documents::toml {

// Parses `text` and hands its root table to `read`; a syntax error, or
// nesting beyond the reader's limit, throws first.
void read_root(std::string_view text, const std::function<void(const json::ValueNode&)>& read);

// The document as rule R (json::Nested<Record>, json::MapOf<Rule>, ...).
template <class R>
typename R::value_type read_document(std::string_view text) {
    std::optional<typename R::value_type> out;
    read_root(text, [&](const json::ValueNode& root) { out.emplace(json::read_root_node<R>(root)); });
    return std::move(*out);
}

}  // namespace mendrel::documents::toml
