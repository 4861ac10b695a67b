#pragma once
// Reading values out of dictionary bytes without parsing them whole: keys,
// names, integers, references, the extent of a dictionary, "endobj".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendrel::runner::pdf {

// The offset just after the first top-level name token equal to `key`
// (keys and values alike; names compared raw).
std::optional<size_t> find_dict_key(std::string_view b, std::string_view key);

// True when the value after `key` is the name `value` exactly.
bool dict_has_name(std::string_view b, std::string_view key, std::string_view value);

// A direct integer value of `key`; a reference counts as missing.
std::optional<int64_t> dict_int_value(std::string_view b, std::string_view key);

// For "<<" at `offset`, the offset after its matching ">>". With `left`,
// the bytes walked are taken from it; when it runs out the walk gives none
// and `left` is 0.
std::optional<size_t> dict_extent(std::string_view b, size_t offset, uint64_t* left = nullptr);

// "12 0 R" at `offset`: the object number and the offset after "R".
struct ObjectRef {
    uint32_t number;
    size_t end;
};
std::optional<ObjectRef> parse_object_ref(std::string_view b, size_t offset);

// The reference, or the references of the array, after `key`.
std::vector<uint32_t> object_ref_list(std::string_view b, std::string_view key);

// Every reference in the bytes.
std::vector<uint32_t> object_refs_in(std::string_view b);

// The entries of a dictionary whose values are references.
std::vector<std::pair<std::string, uint32_t>> resource_name_refs(std::string_view b);

// The next "endobj" at or after `from` standing as a word.
std::optional<size_t> find_endobj(std::string_view b, size_t from);

// The value after `key`, past white space, when it is a reference.
std::optional<uint32_t> dict_ref_value(std::string_view b, std::string_view key);

}  // namespace mendrel::runner::pdf
