/*
 * Builds the font tables in two passes over the objects: first the character maps, then the font
 * records that point to them. The order matters, because a font finds its map by object number
 * among those already stored. Encoding differences are read from the font's own dictionary or from
 * a referenced object, and shared pointers let fonts use the same data.
 */
#include "runner/engines/pdf/fonts.hpp"

#include <limits>

#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/glyph_names.hpp"
#include "runner/engines/pdf/objects.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

namespace {

// Looks at decoded data, so a stream that was not decoded cannot supply a map. The sizes are the
// lengths of the two keywords.
bool holds_cmap(std::string_view stream) {
    return (stream.size() >= 11 && stream.find("beginbfchar") != std::string_view::npos) ||
           (stream.size() >= 12 && stream.find("beginbfrange") != std::string_view::npos);
}

// A dictionary without the font type still counts when it refers to a "ToUnicode" object.
bool is_font(std::string_view dict) { return dict_has_name(dict, "Type", "Font") || dict_ref_value(dict, "ToUnicode"); }

bool any_mapped(const Differences& d) {
    for (char32_t c : d)
        if (c != kNoChar) return true;
    return false;
}

}  // namespace

// A number sets the current code, and each name takes that code and moves on by one: "[65 /a /b
// 200 /c]" maps 65 to a, 66 to b and 200 to c. An unknown name leaves its code unmapped but still
// uses it up. A missing "]" ends the array at the end of the bytes.
Differences parse_differences(std::string_view b) {
    Differences out;
    out.fill(kNoChar);
    auto at = find_dict_key(b, "Differences");
    if (!at) return out;
    size_t pos = skip_whitespace(b, *at);
    if (pos >= b.size() || b[pos] != '[') return out;
    ++pos;
    uint32_t code = 0;
    while (true) {
        pos = skip_whitespace(b, pos);
        if (pos >= b.size() || b[pos] == ']') break;
        const unsigned char c = static_cast<unsigned char>(b[pos]);
        if (is_digit(c)) {
            size_t p = pos;
            if (auto value = read_u32(b, p)) {
                code = *value;
                pos = p;
            } else {
                ++pos;  // the run does not fit: its second digit starts a new one
            }
        } else if (c == '/') {
            const size_t end = name_end(b, pos + 1);
            if (code <= 255)
                if (auto ch = glyph_name_to_char(b.substr(pos + 1, end - pos - 1))) out[code] = *ch;
            // Stays at the maximum instead of wrapping: after "4294967295 /a /b", a wrap would put
            // b at code 0.
            if (code < std::numeric_limits<uint32_t>::max()) ++code;
            pos = end;
        } else {
            ++pos;
        }
    }
    return out;
}

FontTables build_font_tables(const PdfObjectTable& table, PdfBudget& budget) {
    FontTables tables;
    for (const auto& [number, object] : table.objects()) {
        if (!object.stream || !holds_cmap(*object.stream)) continue;
        auto cmap = parse_tounicode_cmap(*object.stream, budget);
        // Empty maps are left out, so a font that refers to one keeps a null `cmap`.
        if (!cmap.empty()) tables.cmaps.emplace(number, std::make_shared<const ToUnicodeCMap>(std::move(cmap)));
    }

    // Encoding objects that several fonts name are read once.
    std::map<uint32_t, std::shared_ptr<const Differences>> by_encoding_object;
    // Gives null when no code was mapped, which is how PdfFont marks having no differences.
    auto shared_differences = [](std::string_view dict) -> std::shared_ptr<const Differences> {
        auto d = parse_differences(dict);
        if (!any_mapped(d)) return nullptr;
        return std::make_shared<const Differences>(d);
    };
    for (const auto& [number, object] : table.objects()) {
        const std::string_view dict = object.dict;
        if (!is_font(dict)) continue;
        PdfFont font;
        if (auto ref = dict_ref_value(dict, "ToUnicode")) {
            auto it = tables.cmaps.find(*ref);
            if (it != tables.cmaps.end()) font.cmap = it->second;
        }
        if (auto at = find_dict_key(dict, "Encoding")) {
            const size_t pos = skip_whitespace(dict, *at);
            if (dict.substr(pos).starts_with("<<")) {
                // The view starts at the inner "<<", since find_dict_key sees top-level names and
                // "Differences" would be nested in the font's dictionary. An encoding given as a
                // plain name takes neither branch.
                font.differences = shared_differences(dict.substr(pos));
            } else if (auto ref = parse_object_ref(dict, pos)) {
                auto it = by_encoding_object.find(ref->number);
                if (it == by_encoding_object.end()) {
                    const PdfObject* encoding = table.find(ref->number);
                    // A missing object, or one without differences, is stored as null and so is
                    // not looked up again.
                    it = by_encoding_object
                             .emplace(ref->number, encoding ? shared_differences(encoding->dict) : nullptr)
                             .first;
                }
                font.differences = it->second;
            }
        }
        // Stored even when both pointers are null, so the font is still known by its number.
        tables.fonts.emplace(number, std::move(font));
    }
    return tables;
}

}  // namespace mendrel::runner::pdf
