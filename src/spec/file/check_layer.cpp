/*
 * Hands the raw spec table of a document to the layer or route rules. A body of another type adds
 * no issues. The document's kind is not tested here, so the caller has to pick the matching
 * function.
 */
#include "spec/file/layer_checks.hpp"
#include "spec/file/rules.hpp"

namespace mendrel::spec {

void check_layer_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    if (const auto* raw = std::get_if<doc::RawBody>(&document.body)) check_layer(path, raw->spec, issues);
}

void check_route_document(const std::string& path, const doc::SpecDocument& document, SpecIssues& issues) {
    if (const auto* raw = std::get_if<doc::RawBody>(&document.body)) check_route(path, raw->spec, issues);
}

}  // namespace mendrel::spec
