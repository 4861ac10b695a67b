#pragma once
// The rules of DataStream and Destination documents: policies that fit the
// stream's signal, present and unique producer names, selectors of fleet
// producers, ports, durations and secret references, and a destination that
// has somewhere to deliver to.

#include <string>

#include "documents/kinds/fabric.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// Each appends one issue per finding, in pass order; neither fails.
void check_data_stream(const std::string& path, const kinds::DataStream& stream, DocumentIssues& issues);
void check_destination(const std::string& path, const kinds::Destination& destination, DocumentIssues& issues);

}  // namespace mendrel::documents
