/*
 * Finds a loaded document by a linear scan over the list.
 */
#include "spec/local_documents.hpp"

namespace mendrel::spec {

// With duplicates the first one added wins. The pointer refers into the vector, so a later add may
// leave it dangling.
const LocalDocument* LocalDocuments::find(ObjectKind kind, std::string_view name) const {
    for (const auto& d : documents_)
        if (d.kind == kind && d.name == name) return &d;
    return nullptr;
}

}  // namespace mendrel::spec
