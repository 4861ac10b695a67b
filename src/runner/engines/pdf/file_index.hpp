#pragma once
// Positions in a whole PDF file found once, so that the object scan and the
// document checks look them up instead of walking the same bytes again:
// where white space and comments end, and the keywords "endstream" and
// "endobj".

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mendrel::runner::pdf {

class FileIndex {
public:
    explicit FileIndex(std::string_view bytes);

    std::string_view bytes() const { return bytes_; }
    // Past white space and comments from `pos`, as skip_whitespace.
    size_t skip_whitespace(size_t pos) const;
    // The first "endstream" starting at or after `from`.
    std::optional<size_t> next_endstream(size_t from) const;
    // The first "endobj" standing as a word, at or after `from`.
    std::optional<size_t> next_endobj(size_t from) const;

private:
    std::string_view bytes_;
    std::vector<uint32_t> skip_to_;  // empty for files too large to index
    std::vector<size_t> endstreams_;
    std::vector<size_t> endobjs_;
};

}  // namespace mendrel::runner::pdf
