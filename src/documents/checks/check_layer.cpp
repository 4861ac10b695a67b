/*
 * Runs the Layer and Route rules on a document of the matching kind and leaves others without
 * issues.
 */
#include "documents/kinds/raw_documents.hpp"
#include "documents/checks/layer_checks.hpp"
#include "documents/checks/rules.hpp"
#include "documents/checks/template_checks.hpp"

namespace mendrel::documents {

// The rules read the body's table form, as the document's canonical text
// holds it.
void check_layer_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    const auto* layer = std::get_if<kinds::Layer>(&document.body);
    if (!layer) return;
    // The table form is written once and shared by the instance and tag checks, while the uses
    // check reads the typed layer.
    auto spec = kinds::write_layer(*layer);
    check_layer_instances(path, spec, issues);
    check_layer_uses(path, *layer, issues);
    check_layer_tags(path, spec, issues);
}

void check_route_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    // get_if gives null for another kind, so write_route runs for a Route alone.
    if (const auto* route = std::get_if<kinds::Route>(&document.body)) check_route(path, kinds::write_route(*route), issues);
}

}  // namespace mendrel::documents
