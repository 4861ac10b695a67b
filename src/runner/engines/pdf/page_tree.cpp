#include "runner/engines/pdf/page_tree.hpp"

#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/objects.hpp"

namespace mendrel::runner::pdf {

void walk_page_tree(uint32_t root, const PdfObjectTable& table, std::set<uint32_t>& visited,
                    std::vector<uint32_t>& pages, int depth) {
    if (depth > kPageTreeDepth || !visited.insert(root).second) return;
    const PdfObject* node = table.find(root);
    if (!node) return;
    if (dict_has_name(node->dict, "Type", "Page")) {
        pages.push_back(root);
        return;
    }
    for (uint32_t kid : object_ref_list(node->dict, "Kids")) walk_page_tree(kid, table, visited, pages, depth + 1);
}

std::vector<uint32_t> collect_page_objects(const PdfObjectTable& table) {
    std::vector<uint32_t> pages;
    for (const auto& [number, object] : table.objects())
        if (dict_has_name(object.dict, "Type", "Page")) pages.push_back(number);
    return pages;
}

std::vector<uint32_t> document_pages(const PdfObjectTable& table) {
    std::vector<uint32_t> pages;
    for (const auto& [number, object] : table.objects()) {
        if (!dict_has_name(object.dict, "Type", "Catalog")) continue;
        if (auto root = dict_ref_value(object.dict, "Pages")) {
            std::set<uint32_t> visited;
            walk_page_tree(*root, table, visited, pages, 0);
        }
        break;  // only the first catalog is examined
    }
    if (pages.empty()) pages = collect_page_objects(table);
    return pages;
}

}  // namespace mendrel::runner::pdf
