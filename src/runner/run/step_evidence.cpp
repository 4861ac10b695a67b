#include "runner/run/step_evidence.hpp"

#include <utility>

#include "runner/run/result_json.hpp"

namespace mendrel::runner {

json::Json snapshot_document(json::Json pages, json::Json tree) {
    json::Json doc = pages.is_object() ? std::move(pages) : json::Json::object();
    doc["tree"] = std::move(tree);
    return doc;
}

// The value tree keeps object members sorted by key, so the compact text is
// already in key order; indenting it keeps that order.
std::string snapshot_json_text(const json::Json& document) { return indent_json_text(json::write(document)); }

}  // namespace mendrel::runner
