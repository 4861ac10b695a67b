#pragma once
// The comments of a spec file's source, by location path, so that the
// canonical form can carry them over.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::documents {

namespace toml {
struct LayoutEvent;
}

// A location path: keys from the root, with the 0-based index of an
// array-of-tables element (as decimal text) after its array's key.
using LocationPath = std::vector<std::string>;

struct DocumentComments {
    std::map<LocationPath, std::vector<std::string>> leading;  // comment lines before a key or header
    std::map<LocationPath, std::string> end_of_line;           // the comment after a key's value
    std::vector<std::string> closing;                          // comment lines after the last item
};

// Never fails: a text that cannot be read gives an empty record.
DocumentComments collect_document_comments(std::string_view source);
// The same from the layout the reader gave for a text it read without fault.
DocumentComments collect_document_comments(std::vector<toml::LayoutEvent> events);

}  // namespace mendrel::documents
