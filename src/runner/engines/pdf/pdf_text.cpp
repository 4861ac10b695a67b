#include "runner/engines/pdf/pdf_text.hpp"

#include <exception>
#include <limits>
#include <set>
#include <vector>

#include "core/log_event.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runner/engines/pdf/budget.hpp"
#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/document_checks.hpp"
#include "runner/engines/pdf/file_index.hpp"
#include "runner/engines/pdf/fonts.hpp"
#include "runner/engines/pdf/interpreter.hpp"
#include "runner/engines/pdf/normalize.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/page_tree.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"
#include "runner/engines/pdf/resources.hpp"

namespace mendrel::runner::pdf {

namespace {

// Twice the limit, taken as a signed 64-bit value: a negative one never
// stops the read.
uint64_t stop_length(size_t limit) {
    const uint64_t value = limit;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)) return UINT64_MAX;
    return 2 * value;
}

// The page's content streams, also when their array is an object of its own.
std::vector<uint32_t> content_refs(const PdfObjectTable& table, const PdfObject& page) {
    std::vector<uint32_t> refs = object_ref_list(page.dict, "Contents");
    if (refs.size() == 1) {
        const PdfObject* only = table.find(refs[0]);
        if (only && !only->stream) {
            const size_t body = skip_whitespace(only->dict, 0);
            if (body < only->dict.size() && only->dict[body] == '[') refs = object_refs_in(only->dict);
        }
    }
    return refs;
}

// The streams joined by line feeds. Bytes beyond what the work budget lets
// the interpreter read are not joined.
std::string page_content(const PdfObjectTable& table, const std::vector<uint32_t>& refs, uint64_t work_left) {
    std::string content;
    const uint64_t cap = work_left == UINT64_MAX ? work_left : work_left + 1;
    for (uint32_t ref : refs) {
        const PdfObject* object = table.find(ref);
        if (!object || !object->stream) continue;
        if (!content.empty()) content.push_back('\n');
        content += *object->stream;
        if (content.size() >= cap) {
            content.resize(static_cast<size_t>(cap));
            break;
        }
    }
    return content;
}

void append_text(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text.push_back('\n');
    text += part;
}

std::optional<std::string> read_text(std::string_view bytes, size_t limit) {
    if (bytes.size() < 8 || limit == 0 || !has_pdf_header(bytes)) return std::nullopt;
    PdfBudget budget(bytes.size());
    PdfObjectTable table;
    {
        const FileIndex index(bytes);
        if (is_encrypted(index)) return std::nullopt;
        table = scan_objects(index, budget);
    }
    expand_object_streams(table);
    const FontTables fonts = build_font_tables(table, budget);
    ResourceLoader loader(table, fonts);
    const ResourceMaps document_maps = loader.document_maps();

    ContentContext context{table, budget, stop_length(limit)};
    std::string text;
    auto collected = [&] { return text.empty() ? 0 : text.size() + 1; };
    auto stopped = [&] { return text.size() >= context.stop_at || budget.work_left == 0; };

    bool processed = false;
    for (uint32_t number : document_pages(table)) {
        if (stopped()) break;
        const PdfObject* page = table.find(number);
        if (!page) continue;
        ResourceMaps maps = document_maps;
        if (auto parent = dict_ref_value(page->dict, "Parent"); parent && table.find(*parent))
            maps.add(loader.layer_of(*parent));
        maps.add(loader.layer_of(number));
        const std::vector<uint32_t> refs = content_refs(table, *page);
        if (refs.empty()) continue;
        processed = true;
        const std::string content = page_content(table, refs, budget.work_left);
        append_text(text, interpret_content(content, maps, context, 0, collected()));
    }

    if (!processed) {
        // No page had contents: read every stream that looks like one.
        for (const auto& [number, object] : table.objects()) {
            if (stopped()) break;
            if (fonts.cmaps.contains(number) || !object.stream || object.stream->size() < 2 ||
                object.stream->find("BT") == std::string_view::npos)
                continue;
            if (dict_has_name(object.dict, "Subtype", "Image") || dict_has_name(object.dict, "Type", "ObjStm")) continue;
            append_text(text, interpret_content(*object.stream, document_maps, context, 0, collected()));
        }
    }

    std::string normalized = normalize_extracted_text(text);
    if (normalized.empty()) return std::nullopt;
    if (normalized.size() > limit) normalized.resize(utf8::floor_boundary(normalized, limit));
    return normalized;
}

}  // namespace

bool looks_like_pdf(std::string_view name, std::string_view bytes) {
    std::string_view rest = bytes;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    size_t spaces = 0;
    while (spaces < rest.size() && spaces <= 16 && is_whitespace(static_cast<unsigned char>(rest[spaces]))) ++spaces;
    if (spaces <= 16 && rest.substr(spaces).starts_with("%PDF-")) return true;
    if (name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".pdf")
        return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos;
    return false;
}

std::optional<std::string> pdf_text(std::string_view bytes, size_t limit) {
    try {
        return read_text(bytes, limit);
    } catch (const std::exception& e) {
        log_event(spdlog::level::warn, "mdr_runner::pdf", "the PDF read failed", {{"error", OwnText(e.what())}});
    } catch (...) {
        log_event(spdlog::level::warn, "mdr_runner::pdf", "the PDF read failed");
    }
    return std::nullopt;
}

}  // namespace mendrel::runner::pdf
