#pragma once
// Generated shapes of a hostile page's text, for what masking costs on them
// and what it still finds after them: each shape is a mix of escape
// families (one family alone, the families that each spell a lead, those
// beside "=%3F", every family at once), written either a unit at a time
// from any family of the mix or in runs of one family, to any length; and
// a run's secrets, 1 to 64 of them, of ASCII and of characters beyond it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace mendrel::test {

struct PageShape {
    std::string name;
    std::vector<std::vector<std::string>> families;  // the units of each family of the mix
    size_t run = 1;                                  // units of one family in a row
};

// The units each family writes: escapes that spell a byte or a character
// a secret may hold, escapes that spell the lead of another, and padding.
inline const std::map<std::string, std::vector<std::string>>& escape_families() {
    static const std::map<std::string, std::vector<std::string>> families = {
        {"percent", {"%25", "%4B", "%E9", "%e9", "%u00e9", "%C3%A9", "%2", "%3F", "%5C"}},
        {"quoted", {"=25", "=3D", "=E9", "=C3=A9", "=\r\n", "=2", "=3F"}},
        {"numeric", {"&#37;", "&#x0000004b;", "&#233;", "&#", "&#x25", "&#8364;"}},
        {"named", {"&amp;", "&eacute;", "&lt;", "&euro;", "&am", "&amp"}},
        {"js", {"\\u0025", "\\x25", "\\u{0000e9}", "\\n", "\\x4b", "\\u00"}},
        {"css", {"\\42", "\\e9 ", "\\000025 ", "\\25", "\\\n"}},
        {"mime", {"=?ISO-8859-1?Q?=E9?= ", "=?UTF-8?B?w6k=?= ", "=?UTF-8?Q?=C3=A9?=", "=%3F", "=?", "?="}},
        {"bytes", {"\xC3\xA9", "\xC3\xB6", "\xD0\x96", "\xE6\x97\xA5", "\xF0\x9F\x94\x91", "\xE2\x82\xAC"}},
        {"plain", {"x", "7", "5", " ", "Q", "z", ";", "\n"}},
    };
    return families;
}

// `unit`, `n` times over.
inline std::string times(const std::string& unit, size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Every shape: each family alone (with plain text between), the mixes,
// each written a unit at a time and in runs of 64 units of one family.
inline std::vector<PageShape> page_shapes() {
    const auto& f = escape_families();
    const std::vector<std::string> leads = {"%25", "=25", "&#37;", "\\x25", "&amp;", "%2", "=2", "&#", "5", "3", "7;", " "};
    const std::vector<std::string> question = {"%25", "=25", "&#37;", "\\x25", "&amp;", "=%3F", " ", "x", "7", "5"};
    // The marks of MIME words' heads, written as they are and escaped, so
    // near one another that the stretches about the heads escapes may
    // spell join into one as long as the text.
    const std::vector<std::string> heads = {"=?", "?=", "?Q?", "?B?", "=%3F", "%3F", "=3F", "UTF-8", " ", "x"};
    struct Mix {
        std::string name;
        std::vector<std::vector<std::string>> families;
    };
    std::vector<Mix> mixes;
    for (const auto& [name, units] : f)
        if (name != "plain") mixes.push_back({name, {units, f.at("plain")}});
    mixes.push_back({"leads", {leads}});
    mixes.push_back({"question", {question}});
    mixes.push_back({"heads", {heads}});
    std::vector<std::vector<std::string>> all;
    for (const auto& [name, units] : f) all.push_back(units);
    mixes.push_back({"all", all});
    std::vector<PageShape> shapes;
    for (const auto& mix : mixes)
        for (size_t run : {size_t{1}, size_t{64}})
            shapes.push_back(PageShape{mix.name + (run == 1 ? "" : "-runs"), mix.families, run});
    return shapes;
}

// `bytes` of the shape's text (whole UTF-8 characters), from `seed`.
inline std::string page_text(const PageShape& shape, size_t bytes, uint32_t seed = 117) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(bytes + 64);
    size_t family = 0;
    for (size_t units = 0; out.size() < bytes; ++units) {
        if (units % shape.run == 0) family = rng() % shape.families.size();
        const auto& pick = shape.families[shape.run == 1 ? rng() % shape.families.size() : family];
        out += pick[rng() % pick.size()];
    }
    out.resize(bytes);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

// `count` secrets of 12 to 24 characters: ASCII letters and digits, and
// in every other one a character beyond ASCII (Latin-1, the euro sign,
// Cyrillic, CJK, an emoji) among them.
inline std::map<std::string, std::string> page_secrets(size_t count, uint32_t seed = 118) {
    static const char* const beyond[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xD0\x96", "\xE6\x97\xA5", "\xF0\x9F\x94\x91",
                                         "\xC3\x9F", "\xC3\x9C"};
    const std::string letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::mt19937 rng(seed);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < count; ++i) {
        std::string value;
        const size_t length = 12 + rng() % 13;
        for (size_t k = 0; k < length; ++k) {
            if (i % 2 == 1 && k == length / 2) value += beyond[rng() % std::size(beyond)];
            else value += letters[rng() % letters.size()];
        }
        out["s" + std::to_string(i)] = value;
    }
    return out;
}

}  // namespace mendrel::test
