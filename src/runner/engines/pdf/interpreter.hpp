#pragma once
// Runs a content stream's text operators: shown strings decoded through the
// current font, line breaks and spaces from the positioning operators, and
// form XObjects drawn up to 8 levels deep.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "runner/engines/pdf/budget.hpp"

namespace mendrel::runner::pdf {

class PdfObjectTable;
class ResourceMaps;

inline constexpr int kFormDepth = 7;  // "Do" is obeyed at depths 0 to 7
inline constexpr size_t kOperandStack = 64;

// What every content stream of one document is read with.
struct ContentContext {
    const PdfObjectTable& table;
    PdfBudget& budget;
    // The text stops growing once the document's text reaches this length.
    uint64_t stop_at = UINT64_MAX;
    // Whether an object is a form XObject, decided once per object.
    std::map<uint32_t, bool> forms = {};
};

// The text of a content stream at form depth `depth`; `collected` is the
// length of the document's text gathered outside this stream so far.
std::string interpret_content(std::string_view content, const ResourceMaps& maps, ContentContext& context,
                              int depth = 0, uint64_t collected = 0);

}  // namespace mendrel::runner::pdf
