// Prints the table of HTML's named character references from its data file
// (src/runner/mask/html_entities.txt: a name, then the code points it
// stands for as U+XXXX, one a line, "#" lines aside):
//   print_html_entities <html_entities.txt> <out.cpp>
// A line it cannot read, a code point that is no character, or names out
// of byte-wise order stop the build.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/utf8.hpp"

namespace {

bool fail(const std::string& where, const std::string& message) {
    std::cerr << "error: " << where << ": " << message << "\n";
    return false;
}

// A code point's UTF-8 bytes added to `out`; false for one that is no
// character (a surrogate, or past Unicode).
bool append_utf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    mendrel::utf8::append(out, static_cast<char32_t>(c));
    return true;
}

// The bytes as a C++ literal, each one escaped so no digit after an escape
// is read into it.
std::string literal(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "\"\\x%02x\"", b);
        out += hex;
    }
    return out;
}

bool name_is_plain(const std::string& name) {
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ';')) return false;
    return !name.empty();
}

bool print(std::istream& in, const std::string& from, std::ostream& out) {
    out << "// Generated from html_entities.txt; do not edit.\n"
           "#include \"runner/mask/html_entity_table.hpp\"\n\n"
           "namespace mendrel {\n\nnamespace {\n\nconstexpr HtmlEntity kEntries[] = {\n";
    std::string line;
    std::string last;
    size_t number = 0;
    size_t count = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = from + ":" + std::to_string(number);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (!name_is_plain(name)) return fail(where, "a name of letters and digits, maybe ending in \";\", comes first");
        if (count > 0 && !(last < name)) return fail(where, "\"" + name + "\" is not after \"" + last + "\"");
        std::string value;
        std::string point;
        while (fields >> point) {
            if (point.size() < 6 || point.size() > 8 || point.compare(0, 2, "U+") != 0 ||
                point.find_first_not_of("0123456789ABCDEF", 2) != std::string::npos)
                return fail(where, "\"" + point + "\" is not a code point written U+XXXX");
            if (!append_utf8(value, static_cast<uint32_t>(std::stoul(point.substr(2), nullptr, 16))))
                return fail(where, point + " is no character");
        }
        if (value.empty()) return fail(where, "\"" + name + "\" stands for no code point");
        out << "    {\"" << name << "\", " << literal(value) << "},\n";
        last = name;
        ++count;
    }
    if (count == 0) return fail(from, "holds no name");
    out << "};\n\n}  // namespace\n\n"
           "std::span<const HtmlEntity> html_entity_table() { return kEntries; }\n\n"
           "}  // namespace mendrel\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: print_html_entities <html_entities.txt> <out.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) return fail(argv[1], "cannot be read"), 1;
    std::ostringstream text;
    if (!print(in, argv[1], text)) return 1;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) return fail(argv[2], "cannot be written"), 1;
    return 0;
}
