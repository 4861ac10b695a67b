/*
 * Hands Destination and DataStream documents to their rules; each entry point looks for its own
 * kind of body and adds no issues when there is none.
 */
#include "documents/checks/rules.hpp"
#include "documents/checks/stream_checks.hpp"

namespace mendrel::documents {

void check_destination_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* destination = typed_body<doc::Destination>(document))
        check_destination(path, *destination, issues);
}

void check_data_stream_document(const std::string& path, const doc::Document& document, DocumentIssues& issues) {
    if (const auto* stream = typed_body<doc::DataStream>(document)) check_data_stream(path, *stream, issues);
}

}  // namespace mendrel::documents
