#pragma once
// The pages of a document in reading order: the catalog's page tree, or
// every page object when the tree gives none.

#include <cstdint>
#include <set>
#include <vector>

namespace mendrel::runner::pdf {

class PdfObjectTable;

inline constexpr int kPageTreeDepth = 64;

// Appends the pages below `root` in order; nodes deeper than 64 and nodes
// already visited are passed over.
void walk_page_tree(uint32_t root, const PdfObjectTable& table, std::set<uint32_t>& visited,
                    std::vector<uint32_t>& pages, int depth = 0);

// Every object whose "Type" is "Page", in ascending object number.
std::vector<uint32_t> collect_page_objects(const PdfObjectTable& table);

// The pages of the first catalog with a page tree, else all page objects.
std::vector<uint32_t> document_pages(const PdfObjectTable& table);

}  // namespace mendrel::runner::pdf
