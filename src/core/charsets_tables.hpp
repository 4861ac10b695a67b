#pragma once
// The Encoding Standard's indexes and labels, printed at build time from
// its data files (third_party/encoding, by cmake/print_encoding_tables.cpp):
// the encoders and decoders of charsets.hpp are built on them.

#include <cstdint>
#include <span>
#include <string_view>

namespace mendrel::charsets::tables {

struct CodePointPointer {
    char32_t code_point;
    uint32_t pointer;
};

// One index: its code points by pointer (0 where it has none), and the
// pointer the standard's encoder takes for each code point, sorted by code
// point.
struct Index {
    std::span<const char32_t> code_points;
    std::span<const CodePointPointer> pointers;
};

struct Label {
    std::string_view label;  // ASCII lower case
    std::string_view name;
};

struct SingleByteIndex {
    std::string_view name;
    Index index;  // for the bytes 0x80 to 0xFF
};

// Every label, sorted byte-wise, with its encoding's name.
std::span<const Label> labels();
// Every encoding's name, in the standard's order.
std::span<const std::string_view> names();
std::span<const SingleByteIndex> single_byte();
Index jis0208();
Index jis0212();
// jis0208 with the pointers Shift_JIS's encoder takes.
Index shift_jis();
Index euc_kr();
Index gb18030();
// Big5 with the pointers its encoder takes.
Index big5();
Index iso2022jp_katakana();
// The gb18030 ranges: each range's first code point and its pointer.
std::span<const CodePointPointer> gb18030_ranges();

}  // namespace mendrel::charsets::tables
