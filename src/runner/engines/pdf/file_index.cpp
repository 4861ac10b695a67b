/*
 * Walks the file's bytes when constructed and afterwards answers position queries by table lookup
 * or binary search. The index holds a view, so the bytes must outlive it.
 */
#include "runner/engines/pdf/file_index.hpp"

#include <algorithm>
#include <limits>

#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

namespace {

// Needs ascending positions; the constructor's forward searches append them in that order.
std::optional<size_t> first_at_or_after(const std::vector<size_t>& positions, size_t from) {
    auto it = std::lower_bound(positions.begin(), positions.end(), from);
    if (it == positions.end()) return std::nullopt;
    return *it;
}

}  // namespace

FileIndex::FileIndex(std::string_view bytes) : bytes_(bytes) {
    const size_t n = bytes.size();
    // The table stores offsets, `n` included, in 32 bits. A larger file leaves it empty, and
    // skip_whitespace then walks the bytes.
    if (n < std::numeric_limits<uint32_t>::max()) {
        // From the end backwards: white space continues to where the next
        // byte's skip ends; a comment to where its line end's skip ends.
        skip_to_.resize(n + 1);
        skip_to_[n] = static_cast<uint32_t>(n);
        size_t line_end = n;
        // For " %a\nx" the entries for offsets 4 down to 0 are 4, 4, 2, 4, 0's neighbour 4: the
        // "%" at 1 takes the entry of the line end at 3. Without a later line end, a comment runs
        // to `n`.
        for (size_t i = n; i-- > 0;) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '\n' || c == '\r') line_end = i;
            if (is_whitespace(c)) skip_to_[i] = skip_to_[i + 1];
            else if (c == '%') skip_to_[i] = skip_to_[line_end];
            else skip_to_[i] = static_cast<uint32_t>(i);
        }
    }
    for (size_t at = bytes.find("endstream"); at != std::string_view::npos; at = bytes.find("endstream", at + 1))
        endstreams_.push_back(at);
    for (size_t at = bytes.find("endobj"); at != std::string_view::npos; at = bytes.find("endobj", at + 1))
        if ((at == 0 || is_delimiter(static_cast<unsigned char>(bytes[at - 1]))) && at_delimiter(bytes, at + 6))
            endobjs_.push_back(at);
}

size_t FileIndex::skip_whitespace(size_t pos) const {
    if (pos >= bytes_.size()) return pos;
    // The qualifier is needed: the member of the same name hides the free function.
    if (skip_to_.empty()) return pdf::skip_whitespace(bytes_, pos);
    return skip_to_[pos];
}

std::optional<size_t> FileIndex::next_endstream(size_t from) const { return first_at_or_after(endstreams_, from); }

std::optional<size_t> FileIndex::next_endobj(size_t from) const { return first_at_or_after(endobjs_, from); }

}  // namespace mendrel::runner::pdf
