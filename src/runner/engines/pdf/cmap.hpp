#pragma once
// ToUnicode CMaps: codes (byte strings) to text, read from "bfchar" and
// "bfrange" sections; and UTF-16BE text, which CMap destinations and marked
// strings use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner/engines/pdf/budget.hpp"

namespace mendrel::runner::pdf {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Codes to texts. Codes of up to 7 bytes (all that ranges make) live in one
// open-addressed table of packed integers, texts in one buffer: a million
// mappings cost a few allocations, not a million.
class ToUnicodeCMap {
public:
    // Replaces an earlier mapping of the code.
    void set(std::string_view code, std::string_view text);
    // The text of a code, or none.
    std::optional<std::string_view> find(std::string_view code) const;
    size_t size() const { return count_ + long_codes_.size(); }
    bool empty() const { return size() == 0; }
    // Distinct code lengths of the keys, longest first.
    const std::vector<size_t>& lengths() const { return lengths_; }

private:
    struct Slot {
        uint64_t key = 0;  // 0: free
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    static uint64_t pack(std::string_view code);
    size_t slot_of(uint64_t key) const;
    void grow();
    std::pair<uint32_t, uint32_t> store(std::string_view text);
    std::string_view text_at(uint32_t offset, uint32_t length) const { return {texts_.data() + offset, length}; }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    std::string texts_;
    std::unordered_map<std::string, std::pair<uint32_t, uint32_t>, StringHash, std::equal_to<>> long_codes_;
    std::vector<size_t> lengths_;
};

// Mappings past the document's mapping and text bounds are not entered.
ToUnicodeCMap parse_tounicode_cmap(std::string_view bytes, PdfBudget& budget);

// One byte alone is U+0000 to U+00FF; otherwise big-endian UTF-16 units, an
// odd last byte ignored, unpaired surrogates and U+0000 dropped.
std::string utf16be_to_text(std::string_view bytes);

}  // namespace mendrel::runner::pdf
