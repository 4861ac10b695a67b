#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/charsets.hpp"
#include "core/utf8.hpp"

using namespace mendrel;

namespace {

// One of the standard's index files as it stands in the tree, read here
// apart from the tables the build printed from it.
std::map<uint32_t, char32_t> index_file(const std::string& name) {
    std::ifstream in(std::string(MENDREL_SOURCE_DIR) + "/third_party/encoding/index-" + name + ".txt");
    EXPECT_TRUE(in) << name;
    std::map<uint32_t, char32_t> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        uint32_t pointer = 0;
        std::string code;
        fields >> pointer >> code;
        out[pointer] = static_cast<char32_t>(std::stoul(code.substr(2), nullptr, 16));
    }
    return out;
}

std::string utf8_of(char32_t c) {
    std::string s;
    utf8::append(s, c);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The pointer the standard's encoder takes for a code point: the first,
// save where its rules for an index say otherwise.
std::map<char32_t, uint32_t> encoder_pointers(const std::map<uint32_t, char32_t>& index,
                                              const std::function<bool(uint32_t)>& excluded = {},
                                              const std::vector<char32_t>& last = {}) {
    std::map<char32_t, uint32_t> out;
    for (const auto& [pointer, c] : index) {
        if (excluded && excluded(pointer)) continue;
        if (std::find(last.begin(), last.end(), c) != last.end()) out[c] = pointer;
        else out.emplace(c, pointer);
    }
    return out;
}

}  // namespace

// Every single-byte encoding against its index, byte by byte and code
// point by code point; a byte the index leaves out reads as U+FFFD and a
// code point it lacks is written by a form as "&#N;".
TEST(Charsets, SingleByteEncodingsHoldToTheirIndexes) {
    for (std::string_view name : charsets::web_encodings()) {
        const std::string file = name == "ISO-8859-8-I" ? "iso-8859-8" : lower(std::string(name));
        std::ifstream probe(std::string(MENDREL_SOURCE_DIR) + "/third_party/encoding/index-" + file + ".txt");
        if (!probe || name == "EUC-KR" || name == "Big5" || name == "gb18030") continue;  // the multi-byte ones below
        const auto index = index_file(file);
        for (uint32_t b = 0x80; b <= 0xFF; ++b) {
            const auto it = index.find(b - 0x80);
            const std::string byte(1, static_cast<char>(b));
            EXPECT_EQ(charsets::decode(name, byte), it == index.end() ? "\xEF\xBF\xBD" : utf8_of(it->second))
                << name << " " << b;
        }
        for (const auto& [c, pointer] : encoder_pointers(index))
            EXPECT_EQ(charsets::encode(name, utf8_of(c)), std::string(1, static_cast<char>(pointer + 0x80)))
                << name << " U+" << std::hex << static_cast<uint32_t>(c);
        EXPECT_EQ(charsets::encode(name, "a\xF0\x9F\x98\x80"), std::nullopt) << name;
        EXPECT_EQ(charsets::encode_form(name, "a\xF0\x9F\x98\x80z"), "a&#128512;z") << name;
    }
}

// The double-byte encodings against their indexes, code point by code
// point, with the standard's own rules for which pointer its encoder takes
// and how a pointer becomes bytes.
TEST(Charsets, MultiByteEncodingsHoldToTheirIndexes) {
    struct Case {
        std::string_view encoding;
        std::string index;
        std::function<std::string(uint32_t)> bytes;  // a pointer's bytes
        std::function<bool(uint32_t)> excluded;
        std::vector<char32_t> last;
    };
    auto two = [](uint32_t a, uint32_t b) { return std::string{static_cast<char>(a), static_cast<char>(b)}; };
    const std::vector<Case> cases = {
        {"EUC-KR", "euc-kr", [&](uint32_t p) { return two(p / 190 + 0x81, p % 190 + 0x41); }, {}, {}},
        {"gb18030", "gb18030",
         [&](uint32_t p) { return two(p / 190 + 0x81, p % 190 + (p % 190 < 0x3F ? 0x40 : 0x41)); }, {}, {}},
        {"Big5", "big5", [&](uint32_t p) { return two(p / 157 + 0x81, p % 157 + (p % 157 < 0x3F ? 0x40 : 0x62)); },
         [](uint32_t p) { return p < (0xA1 - 0x81) * 157; }, {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345}},
        {"EUC-JP", "jis0208", [&](uint32_t p) { return two(p / 94 + 0xA1, p % 94 + 0xA1); }, {}, {}},
        {"Shift_JIS", "jis0208",
         [&](uint32_t p) {
             const uint32_t lead = p / 188, trail = p % 188;
             return two(lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41));
         },
         [](uint32_t p) { return p >= 8272 && p <= 8835; }, {}},
        {"ISO-2022-JP", "jis0208",
         [&](uint32_t p) { return "\x1B$B" + two(p / 94 + 0x21, p % 94 + 0x21) + "\x1B(B"; }, {}, {}},
    };
    for (const auto& c : cases) {
        const auto index = index_file(c.index);
        size_t checked = 0;
        for (const auto& [code, pointer] : encoder_pointers(index, c.excluded, c.last)) {
            // What the encoders write before the index: ¥ ‾ − the
            // half-width katakana, the euro of GBK, gb18030's own rows.
            if (code == 0xA5 || code == 0x203E || code == 0x2212 || (code >= 0xFF61 && code <= 0xFF9F) ||
                (c.encoding == "gb18030" && code == 0xE5E5))
                continue;
            if (c.encoding == "EUC-JP" || c.encoding == "ISO-2022-JP")
                if (pointer >= 8836) continue;  // only as the first pointer, none past the standard's rows
            EXPECT_EQ(charsets::encode(c.encoding, utf8_of(code)), c.bytes(pointer))
                << c.encoding << " U+" << std::hex << static_cast<uint32_t>(code);
            ++checked;
        }
        // Every pointer reads as its code point.
        for (const auto& [pointer, code] : index) {
            if (c.encoding == "ISO-2022-JP" && pointer >= 94 * 94) continue;
            if (c.encoding == "EUC-JP" && pointer >= 94 * 94) continue;
            if (c.encoding == "Big5" && (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166)) continue;
            EXPECT_EQ(charsets::decode(c.encoding, c.bytes(pointer)), utf8_of(code))
                << c.encoding << " pointer " << pointer;
        }
        EXPECT_GT(checked, 1000u) << c.encoding;
    }
}

// Where the browser's encoders write what other converters do not: the
// standard's own rules before and beside its indexes.
TEST(Charsets, TheStandardsOwnRulesHold) {
    struct Case {
        std::string_view encoding;
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Shift_JIS", "a\xC2\xA5\xE2\x80\xBE\xE2\x88\x92", "a\x5C\x7E\x81\x7C"},
        {"Shift_JIS", "\xEF\xBD\xB1\xC2\x80", "\xB1\x80"},
        {"EUC-JP", "\xC2\xA5\xEF\xBD\xB1\xE2\x88\x92", "\x5C\x8E\xB1\xA1\xDD"},
        // ISO-2022-JP: Roman for ¥ and ‾, ASCII after, half-width kana
        // as full-width ones, and the switch back at the end.
        {"ISO-2022-JP", "\xC2\xA5z\xEF\xBD\xB1", "\x1B(J\x5Cz\x1B$B%\"\x1B(B"},
        {"ISO-2022-JP", "\xC2\xA5" "a", "\x1B(J\x5C" "a\x1B(B"},
        {"gb18030", "\xEF\xB8\x90\xEF\xB8\x91", "\xA6\xD9\xA6\xDB"},
        {"gb18030", "\xC2\x80", "\x81\x30\x81\x30"},
        {"gb18030", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
        {"gb18030", "\xE2\x82\xAC", "\xA2\xE3"},
        {"GBK", "\xE2\x82\xAC", "\x80"},
        {"KOI8-U", "\xD1\x9E", "\xAE"},
        {"x-user-defined", "a\xEF\x9E\x80", "a\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charsets::encode(c.encoding, c.text), c.bytes) << c.encoding << " " << c.text;
        EXPECT_EQ(charsets::encode_form(c.encoding, c.text), c.bytes) << c.encoding;
    }
    // A character an encoding lacks, as a form sends it; in ISO-2022-JP in
    // ASCII, after the switch back, and ESC itself as U+FFFD's number.
    EXPECT_EQ(charsets::encode("GBK", "\xF0\x9F\x98\x80"), std::nullopt);
    EXPECT_EQ(charsets::encode_form("GBK", "a\xF0\x9F\x98\x80"), "a&#128512;");
    EXPECT_EQ(charsets::encode_form("ISO-2022-JP", "\xE6\x9A\x97\xF0\x9F\x98\x80\xE6\x9A\x97"),
              "\x1B$B0E\x1B(B&#128512;\x1B$B0E\x1B(B");
    EXPECT_EQ(charsets::encode_form("ISO-2022-JP", "a\x1B" "b"), "a&#65533;b");
    EXPECT_EQ(charsets::encode_form("Shift_JIS", "\xE3\x80\x9C"), "&#12316;");
    EXPECT_EQ(charsets::encode_form("UTF-16LE", "\xC3\xA9"), "\xC3\xA9");  // a form in UTF-16 sends UTF-8
    EXPECT_EQ(charsets::encode("UTF-8", "x"), std::nullopt);
    EXPECT_EQ(charsets::encode("ISO-8859-1", "\xC3\xA9\xC2\x80"), "\xE9\x80");
    EXPECT_EQ(charsets::encode("nonesuch", "x"), std::nullopt);
}

// The decoders as the standard reads bytes: ISO-2022-JP's every set, the
// errors and what each error takes with it.
TEST(Charsets, DecodersReadAsTheStandardDoes) {
    struct Case {
        std::string_view encoding;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ISO-2022-JP", "\x1B$B0E\x1B(J7x\x5C~", "\xE6\x9A\x97" "7x\xC2\xA5\xE2\x80\xBE"},
        {"ISO-2022-JP", "\x1B$@0E\x1B(B7x", "\xE6\x9A\x97" "7x"},
        {"ISO-2022-JP", "\x1B(I1\x1B(Ba", "\xEF\xBD\xB1" "a"},
        {"ISO-2022-JP", "\x1B(B\x1B(Ba", "\xEF\xBF\xBD" "a"},  // two escapes in a row
        {"ISO-2022-JP", "\x1B" "xa", "\xEF\xBF\xBD" "xa"},
        {"Shift_JIS", "\x81\x7C\x5C\xB1\x80", "\xEF\xBC\x8D\x5C\xEF\xBD\xB1\xC2\x80"},
        {"Shift_JIS", "\x81 a", "\xEF\xBF\xBD a"},  // an ASCII trail is read again
        {"gb18030", "\x81\x30\x81\x30\x80", "\xC2\x80\xE2\x82\xAC"},
        {"gb18030", "\x81\x30" "a", "\xEF\xBF\xBD" "0a"},
        {"gb18030", "\x81\x30\x81", "\xEF\xBF\xBD"},
        {"Big5", "\x88\x62", "\xC3\x8A\xCC\x84"},
        {"EUC-JP", "\x8F\xB0\xA1", "\xE4\xB8\x82"},
        {"EUC-KR", "\xB0\xA1\xFF", "\xEA\xB0\x80\xEF\xBF\xBD"},
        {"UTF-16LE", std::string("a\0\x3D\xD8", 4), "a\xEF\xBF\xBD"},
        {"UTF-16BE", std::string("\0a\xD8\x3D\xDE\x00", 6), "a\xF0\x9F\x98\x80"},
        {"UTF-8", "a\xE2\x82" "b\xFF", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"replacement", "~{C\\Bk~}7xK9", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(charsets::decode(c.encoding, c.bytes), c.text) << c.encoding << " " << c.bytes;
    // Each character knows the bytes it was read from.
    const auto d = charsets::decode_mapped("ISO-2022-JP", "\x1B$B0E\x1B(Jx");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "\xE6\x9A\x97" "x");
    EXPECT_EQ(d->begin, (std::vector<uint32_t>{3, 3, 3, 8}));
    EXPECT_EQ(d->end, (std::vector<uint32_t>{5, 5, 5, 9}));
}

// Labels as the standard's "get an encoding" reads them.
TEST(Charsets, LabelsNameTheirEncodings) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"utf8", "UTF-8"},          {" Latin1\t", "windows-1252"}, {"ISO-8859-1", "windows-1252"},
        {"x-sjis", "Shift_JIS"},    {"hz-gb-2312", "replacement"}, {"iso-2022-kr", "replacement"},
        {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},       {"UTF-16BE", "UTF-16BE"},
        {"gb2312", "GBK"},          {"csiso2022jp", "ISO-2022-JP"}, {"utf-7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(charsets::encoding_for_label(label), name) << label;
}
