/*
 * Maps a glyph name to a character, first by reading the name as a single UTF-8 character and then
 * by a linear search of a fixed table.
 */
#include "runner/engines/pdf/glyph_names.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace mendrel::runner::pdf {

namespace {

// Several names share a character: "hyphen", "minus", "endash" and "emdash" all give "-". "fi" and
// "fl" give one ligature character each, not two letters.
constexpr std::pair<std::string_view, char32_t> kGlyphs[] = {
    {"space", U' '},       {"exclam", U'!'},      {"quotedbl", U'"'},    {"numbersign", U'#'},
    {"dollar", U'$'},      {"percent", U'%'},     {"ampersand", U'&'},   {"quotesingle", U'\''},
    {"quoteright", U'\''}, {"parenleft", U'('},   {"parenright", U')'},  {"asterisk", U'*'},
    {"plus", U'+'},        {"comma", U','},       {"hyphen", U'-'},      {"minus", U'-'},
    {"endash", U'-'},      {"emdash", U'-'},      {"period", U'.'},      {"slash", U'/'},
    {"zero", U'0'},        {"one", U'1'},         {"two", U'2'},         {"three", U'3'},
    {"four", U'4'},        {"five", U'5'},        {"six", U'6'},         {"seven", U'7'},
    {"eight", U'8'},       {"nine", U'9'},        {"colon", U':'},       {"semicolon", U';'},
    {"less", U'<'},        {"equal", U'='},       {"greater", U'>'},     {"question", U'?'},
    {"at", U'@'},          {"sterling", U'\u00A3'}, {"yen", U'\u00A5'},  {"germandbls", U'\u00DF'},
    {"aacute", U'\u00E1'}, {"egrave", U'\u00E8'}, {"eacute", U'\u00E9'}, {"adieresis", U'\u00E4'},
    {"odieresis", U'\u00F6'}, {"udieresis", U'\u00FC'}, {"Adieresis", U'\u00C4'}, {"Odieresis", U'\u00D6'},
    {"Udieresis", U'\u00DC'}, {"Euro", U'\u20AC'},  {"fi", U'\uFB01'},     {"fl", U'\uFB02'},
};

}  // namespace

std::optional<char32_t> glyph_name_to_char(std::string_view name) {
    // 11 is the length of "quotesingle", the longest name in the table; a longer entry would need
    // a higher limit to be found.
    if (name.empty() || name.size() > 11) return std::nullopt;
    // A name of one character is that character.
    size_t pos = 0;
    // The decode must use up the whole name: "A" ends at offset 1 and is returned, while "at" has
    // a byte left and goes on to the table.
    if (auto c = utf8::decode(name, pos); c && pos == name.size()) return *c;
    for (const auto& [glyph, c] : kGlyphs)
        if (glyph == name) return c;
    return std::nullopt;
}

}  // namespace mendrel::runner::pdf
