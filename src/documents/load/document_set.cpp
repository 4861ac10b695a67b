/*
 * Builds the path and name indexes of a document set and looks documents up through both.
 */
#include "documents/load/document_set.hpp"

namespace mendrel::documents {

const LoadedDocument* DocumentSet::find(ObjectKind kind, std::string_view name) const {
    auto key = by_name.find(std::make_pair(kind, std::string(name)));
    if (key == by_name.end()) return nullptr;
    auto doc = by_path.find(key->second);
    return doc == by_path.end() ? nullptr : doc->second.get();
}

DocumentSet build_document_set(const std::vector<std::shared_ptr<const LoadedDocument>>& documents) {
    DocumentSet set;
    for (const auto& d : documents) set.by_path[d->path] = d;
    // Walking the finished by_path makes the outcome independent of input order: for a.yaml and
    // b.yaml with one kind and name, a.yaml is indexed and (a.yaml, b.yaml) recorded.
    for (const auto& [path, d] : set.by_path) {
        auto [at, inserted] = set.by_name.try_emplace(std::make_pair(d->document.kind, d->document.metadata.name), path);
        if (!inserted) set.duplicates.emplace_back(at->second, path);
    }
    return set;
}

}  // namespace mendrel::documents
