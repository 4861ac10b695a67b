// The lookups of HTML's named character references, over the table the
// build prints from html_entities.txt.

#include "runner/mask/html_entities.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runner/mask/html_entity_table.hpp"

namespace mendrel {

namespace {

using Entry = HtmlEntity;

// The names without ";", in the same order.
const std::vector<Entry>& legacy_entries() {
    static const std::vector<Entry> legacy = [] {
        std::vector<Entry> out;
        for (const Entry& e : html_entity_table())
            if (!e.name.ends_with(';')) out.push_back(e);
        return out;
    }();
    return legacy;
}

}  // namespace

std::optional<std::string_view> html_legacy_reference(std::string_view name) {
    // Asked for every prefix of every name a text holds: the names (six
    // letters at most) packed into numbers, sorted, and most names turned
    // away at their first two letters.
    struct Legacy {
        std::vector<uint64_t> keys;
        std::vector<std::string_view> values;
        std::vector<bool> starts;
    };
    auto pack = [](std::string_view n) {
        uint64_t key = 0;
        for (char c : n) key = key << 8 | static_cast<unsigned char>(c);
        return key;
    };
    static const Legacy legacy = [&] {
        Legacy out;
        out.starts.assign(1 << 16, false);
        std::vector<std::pair<uint64_t, std::string_view>> all;
        for (const Entry& e : legacy_entries()) {
            if (e.name.size() < 2 || e.name.size() > 6) continue;
            all.emplace_back(pack(e.name), e.value);
            out.starts[static_cast<unsigned char>(e.name[0]) << 8 | static_cast<unsigned char>(e.name[1])] = true;
        }
        std::sort(all.begin(), all.end());
        for (const auto& [key, value] : all) {
            out.keys.push_back(key);
            out.values.push_back(value);
        }
        return out;
    }();
    if (name.size() < 2 || name.size() > 6 ||
        !legacy.starts[static_cast<unsigned char>(name[0]) << 8 | static_cast<unsigned char>(name[1])])
        return std::nullopt;
    const uint64_t key = pack(name);
    const auto at = std::lower_bound(legacy.keys.begin(), legacy.keys.end(), key);
    if (at == legacy.keys.end() || *at != key) return std::nullopt;
    return legacy.values[static_cast<size_t>(at - legacy.keys.begin())];
}

std::optional<std::string_view> html_named_reference(std::string_view name) {
    // Asked for every reference a text holds: a hash of the names.
    static const std::unordered_map<std::string_view, std::string_view> by_name = [] {
        std::unordered_map<std::string_view, std::string_view> out;
        out.reserve(html_entity_table().size());
        for (const Entry& e : html_entity_table()) out.emplace(e.name, e.value);
        return out;
    }();
    const auto at = by_name.find(name);
    if (at == by_name.end()) return std::nullopt;
    return at->second;
}

}  // namespace mendrel
