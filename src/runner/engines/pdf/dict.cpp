/*
 * Looks up keys, values, extents and object references directly in raw PDF bytes, without building
 * objects. The functions that take a key get the offset just past it from find_dict_key, skip
 * whitespace and read the value there. parse_object_ref is the one test for a reference, and the
 * functions return the object number without following it. A missing key or a value of another
 * kind gives none, false or an empty list.
 */
#include "runner/engines/pdf/dict.hpp"

#include <algorithm>

#include "core/utf8_lossy.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

std::optional<size_t> find_dict_key(std::string_view b, std::string_view key) {
    size_t pos = 0;
    // Depth 1 is the outer dictionary, and keys at depth 2 or more are passed over: looking for B
    // in "<</A<</B 1>>/B 2>>" finds the second one.
    uint64_t depth = 0;
    if (b.starts_with("<<")) {
        pos = 2;
        depth = 1;
    }
    while (pos < b.size()) {
        const char c = b[pos];
        if (c == '(') {
            // Strings are skipped whole, so a slash or ">>" inside one is not taken for syntax.
            pos = skip_literal_string(b, pos);
        } else if (c == '<' && pos + 1 < b.size() && b[pos + 1] == '<') {
            ++depth;
            pos += 2;
        } else if (c == '>' && pos + 1 < b.size() && b[pos + 1] == '>') {
            // This closes the outer dictionary, so whatever follows it is not searched.
            if (depth < 2) return std::nullopt;
            --depth;
            pos += 2;
        } else if (c == '/' && depth < 2) {
            const size_t end = name_end(b, pos + 1);
            if (b.substr(pos + 1, end - pos - 1) == key) return end;
            pos = end;
        } else {
            ++pos;
        }
    }
    return std::nullopt;
}

bool dict_has_name(std::string_view b, std::string_view key, std::string_view value) {
    auto at = find_dict_key(b, key);
    if (!at) return false;
    size_t pos = skip_whitespace(b, *at);
    if (pos >= b.size() || b[pos] != '/') return false;
    const size_t end = name_end(b, pos + 1);
    // Raw bytes are compared, so a name spelt with #xx escapes does not match its plain form.
    return b.substr(pos + 1, end - pos - 1) == value;
}

std::optional<int64_t> dict_int_value(std::string_view b, std::string_view key) {
    auto at = find_dict_key(b, key);
    if (!at) return std::nullopt;
    size_t pos = skip_whitespace(b, *at);
    bool negative = false;
    if (pos < b.size() && b[pos] == '-') {
        negative = true;
        ++pos;
    }
    const size_t start = pos;
    auto value = read_u32(b, pos);
    if (!value) return std::nullopt;
    // In "/Length 12 0 R" the 12 is an object number and not the length, so it must not be
    // returned.
    if (parse_object_ref(b, start)) return std::nullopt;  // references are never followed
    // Widening before the sign is applied keeps the full 32-bit range on both sides of zero.
    return negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
}

// Gives the offset just past the ">>" that matches the "<<" at offset. If left is given, it limits
// the walk and is reduced by the bytes walked, whether or not an end is found.
std::optional<size_t> dict_extent(std::string_view b, size_t offset, uint64_t* left) {
    if (offset >= b.size() || !b.substr(offset).starts_with("<<")) return std::nullopt;
    // A walk that may cost is run on the bytes it may still afford.
    std::string_view view = b;
    // With 10 bytes left at offset 100 the view ends at 110, so no step below can look further
    // than the allowance.
    if (left && *left < b.size() - offset) view = b.substr(0, offset + static_cast<size_t>(*left));
    size_t pos = offset;
    uint64_t depth = 0;
    std::optional<size_t> found;
    while (pos < view.size()) {
        const char c = view[pos];
        if (c == '(') {
            pos = skip_literal_string(view, pos);
        } else if (c == '<' && pos + 1 < view.size() && view[pos + 1] == '<') {
            ++depth;
            pos += 2;
        } else if (c == '>' && pos + 1 < view.size() && view[pos + 1] == '>') {
            pos += 2;
            if (depth < 2) {
                found = pos;
                break;
            }
            --depth;
        } else {
            ++pos;
        }
    }
    if (left) {
        // A walk cut short without an end has used up everything. ContentLexer takes the 0 as the
        // signal to stop.
        if (!found && view.size() < b.size()) *left = 0;
        else *left -= std::min<uint64_t>(*left, pos - offset);
    }
    return found;
}

// For "12 0 R" this gives number 12 and the offset just past the R. The second number must be
// there, but its value is dropped.
std::optional<ObjectRef> parse_object_ref(std::string_view b, size_t offset) {
    size_t pos = offset;
    auto number = read_u32(b, pos);
    if (!number || pos >= b.size() || !is_whitespace(static_cast<unsigned char>(b[pos]))) return std::nullopt;
    pos = skip_whitespace(b, pos + 1);
    if (!read_u32(b, pos) || pos >= b.size() || !is_whitespace(static_cast<unsigned char>(b[pos])))
        return std::nullopt;
    pos = skip_whitespace(b, pos + 1);
    // The delimiter test keeps "1 0 RG" from being read as a reference.
    if (pos >= b.size() || b[pos] != 'R' || !at_delimiter(b, pos + 1)) return std::nullopt;
    return ObjectRef{*number, pos + 1};
}

std::vector<uint32_t> object_ref_list(std::string_view b, std::string_view key) {
    auto at = find_dict_key(b, key);
    if (!at) return {};
    const size_t pos = skip_whitespace(b, *at);
    // A single reference counts as a list of one: "3 0 R" gives {3} and "[3 0 R 4 0 R]" gives {3,
    // 4}.
    if (auto ref = parse_object_ref(b, pos)) return {ref->number};
    if (pos < b.size() && b[pos] == '[') {
        // An array that is never closed is read to the end of the view.
        const size_t close = b.find(']', pos + 1);
        return object_refs_in(b.substr(pos + 1, close == std::string_view::npos ? std::string_view::npos
                                                                               : close - pos - 1));
    }
    return {};
}

std::vector<uint32_t> object_refs_in(std::string_view b) {
    std::vector<uint32_t> out;
    size_t pos = 0;
    while (true) {
        pos = skip_whitespace(b, pos);
        if (pos >= b.size()) break;
        if (auto ref = parse_object_ref(b, pos)) {
            out.push_back(ref->number);
            pos = ref->end;
        } else {
            // One byte at a time finds a reference behind other numbers: in "1 12 0 R" the try at
            // 1 fails and the try at 12 succeeds.
            ++pos;
        }
    }
    return out;
}

// "<</F1 5 0 R/F2 6 0 R>>" gives F1 with 5 and F2 with 6. A name not followed by a reference adds
// no entry, and reading goes on at its value.
std::vector<std::pair<std::string, uint32_t>> resource_name_refs(std::string_view b) {
    std::vector<std::pair<std::string, uint32_t>> out;
    size_t pos = b.starts_with("<<") ? 2 : 0;
    while (true) {
        pos = skip_whitespace(b, pos);
        if (pos >= b.size() || b.substr(pos).starts_with(">>")) break;
        if (b[pos] != '/') {
            ++pos;
            continue;
        }
        const size_t end = name_end(b, pos + 1);
        const std::string_view name = b.substr(pos + 1, end - pos - 1);
        pos = skip_whitespace(b, end);
        if (auto ref = parse_object_ref(b, pos)) {
            out.emplace_back(utf8::lossy(name), ref->number);
            pos = ref->end;
        }
    }
    return out;
}

std::optional<size_t> find_endobj(std::string_view b, size_t from) {
    while (from < b.size()) {
        const size_t at = b.find("endobj", from);
        if (at == std::string_view::npos) return std::nullopt;
        // The word must stand alone, so "endobjx" is no match and the search resumes one byte
        // further on.
        if ((at == 0 || is_delimiter(static_cast<unsigned char>(b[at - 1]))) && at_delimiter(b, at + 6)) return at;
        from = at + 1;
    }
    return std::nullopt;
}

std::optional<uint32_t> dict_ref_value(std::string_view b, std::string_view key) {
    auto at = find_dict_key(b, key);
    if (!at) return std::nullopt;
    auto ref = parse_object_ref(b, skip_whitespace(b, *at));
    if (!ref) return std::nullopt;
    return ref->number;
}

}  // namespace mendrel::runner::pdf
