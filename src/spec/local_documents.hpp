#pragma once
// The spec documents a local `test run` loaded, found by kind and name.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/types.hpp"

namespace mendrel::spec {

struct LocalDocument {
    ObjectKind kind = ObjectKind::Test;
    std::string name;  // metadata name
    std::string path;  // as read; TestModules are "test-modules/<path inside that folder>"
    json::Json spec;   // the document's `spec` table
};

class LocalDocuments {
public:
    void add(LocalDocument document) { documents_.push_back(std::move(document)); }
    const LocalDocument* find(ObjectKind kind, std::string_view name) const;
    const std::vector<LocalDocument>& all() const { return documents_; }

private:
    std::vector<LocalDocument> documents_;
};

}  // namespace mendrel::spec
