#pragma once
// The loaded documents of one local run (the Test and its TestModules),
// ordered by loader path and found by kind and name. Built once, then read
// only.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "documents/load/loader.hpp"

namespace mendrel::documents {

struct DocumentSet {
    // Ordered by the paths' bytes.
    std::map<std::string, std::shared_ptr<const LoadedDocument>> by_path;
    // (kind, metadata name) -> the loader path of the first such document
    // in path order.
    std::map<std::pair<ObjectKind, std::string>, std::string, std::less<>> by_name;
    // (the path in the index, the path of a later document with the same
    // kind and name), in path order.
    std::vector<std::pair<std::string, std::string>> duplicates;

    // The document of `kind` named `name`, or null.
    const LoadedDocument* find(ObjectKind kind, std::string_view name) const;
};

// A later document with the same loader path replaces an earlier one.
DocumentSet build_document_set(const std::vector<std::shared_ptr<const LoadedDocument>>& documents);

}  // namespace mendrel::documents
