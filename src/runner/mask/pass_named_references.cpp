// The named references of the pass, asked of the entity table and kept
// per thread for the names read most.

#include "runner/mask/pass_named_references.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/unicode_text.hpp"
#include "runner/mask/html_entities.hpp"

namespace mendrel::spelling {

namespace {

std::vector<std::string> decomposed_forms_of(std::string_view text) {
    std::vector<std::string> forms;
    for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
        std::string d = unicode::normalize(text, form);
        if (d != text && !d.empty() && std::find(forms.begin(), forms.end(), d) == forms.end()) forms.push_back(std::move(d));
    }
    return forms;
}

}  // namespace

const std::vector<std::string>& decomposed_forms(std::string_view text) {
    static const std::vector<std::string> none;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return none;
    // A page repeats the few texts it writes (the same MIME word over and
    // over): the short ones are kept per thread, as names are.
    struct Known {
        std::string text;
        bool set = false;
        std::vector<std::string> forms;
    };
    constexpr size_t kKeptBytes = 64;
    thread_local std::vector<std::string> made;
    if (text.size() > kKeptBytes) {
        made = decomposed_forms_of(text);
        return made;
    }
    thread_local std::array<Known, 256> known;
    uint32_t hash = 2166136261u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Known& slot = known[(hash ^ (hash >> 16)) % known.size()];
    if (slot.set && slot.text == text) return slot.forms;
    slot.text.assign(text);
    slot.set = true;
    slot.forms = decomposed_forms_of(text);
    return slot.forms;
}

const NamedValues& named_values(std::string_view name) {
    struct Known {
        char name[32];
        uint8_t size = 0xFF;
        NamedValues values;
    };
    thread_local std::array<Known, 256> known;
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Known& slot = known[(hash ^ (hash >> 16)) % known.size()];
    if (slot.size == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0) return slot.values;
    slot.size = static_cast<uint8_t>(name.size());
    std::memcpy(slot.name, name.data(), name.size());
    char with_semi[33];
    std::memcpy(with_semi, name.data(), name.size());
    with_semi[name.size()] = ';';
    slot.values.with_semi = html_named_reference(std::string_view(with_semi, name.size() + 1));
    slot.values.with_semi_decomposed.clear();
    if (slot.values.with_semi) slot.values.with_semi_decomposed = decomposed_forms(*slot.values.with_semi);
    slot.values.legacy.size = 0;
    slot.values.legacy_decomposed.clear();
    for (size_t len = std::min<size_t>(name.size(), 6); len >= 2; --len)
        if (auto value = html_legacy_reference(name.substr(0, len))) {
            slot.values.legacy.push({*value, static_cast<uint8_t>(len)});
            for (const auto& d : decomposed_forms(*value)) slot.values.legacy_decomposed.emplace_back(d, static_cast<uint8_t>(len));
        }
    return slot.values;
}

}  // namespace mendrel::spelling
