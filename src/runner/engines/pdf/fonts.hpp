#pragma once
// The fonts of one document: its ToUnicode CMaps by object number, and a
// record per font object with its CMap and its "Differences". Records share
// their CMaps and Differences; nothing is copied per font or page.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "runner/engines/pdf/budget.hpp"
#include "runner/engines/pdf/cmap.hpp"

namespace mendrel::runner::pdf {

class PdfObjectTable;

inline constexpr char32_t kNoChar = 0xFFFFFFFF;
// The character of each single-byte code, kNoChar where the code keeps its
// default decoding.
using Differences = std::array<char32_t, 256>;

struct PdfFont {
    std::shared_ptr<const ToUnicodeCMap> cmap;
    std::shared_ptr<const Differences> differences;  // null: none
};

struct FontTables {
    std::map<uint32_t, std::shared_ptr<const ToUnicodeCMap>> cmaps;
    std::map<uint32_t, PdfFont> fonts;
};

// The CMaps of every stream holding "beginbfchar" or "beginbfrange", then a
// record per object that is a font.
FontTables build_font_tables(const PdfObjectTable& table, PdfBudget& budget);

// The "Differences" array of an encoding dictionary.
Differences parse_differences(std::string_view encoding_dict);

}  // namespace mendrel::runner::pdf
