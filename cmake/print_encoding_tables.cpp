// Prints the Encoding Standard's tables from its data files
// (third_party/encoding: encodings.json for the names and labels, an
// index-NAME.txt for each index: "pointer<TAB>0xCODE<TAB>comment" lines,
// "#" lines aside):
//   print_encoding_tables <folder> <out.cpp>
// Each index becomes its code points by pointer (the decoders') and its
// pointers by code point, the one the standard's encoders take (the first
// pointer, save where its Shift_JIS and Big5 rules say otherwise). A line
// it cannot read, a pointer out of order or a missing index stops the build.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Entry {
    uint32_t pointer;
    uint32_t code_point;
};

[[noreturn]] void fail(const std::string& where, const std::string& message) {
    std::cerr << "error: " << where << ": " << message << "\n";
    std::exit(1);
}

std::vector<Entry> read_index(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/index-" + name + ".txt";
    std::ifstream in(path);
    if (!in) fail(path, "cannot open");
    std::vector<Entry> entries;
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        long long pointer = -1;
        std::string code;
        if (!(fields >> pointer >> code) || pointer < 0 || code.size() < 3 || code.substr(0, 2) != "0x")
            fail(path + ":" + std::to_string(number), "not a pointer and a code point");
        const unsigned long value = std::stoul(code.substr(2), nullptr, 16);
        if (value > 0x10FFFF) fail(path + ":" + std::to_string(number), "not a code point");
        if (!entries.empty() && static_cast<uint32_t>(pointer) <= entries.back().pointer)
            fail(path + ":" + std::to_string(number), "pointers out of order");
        entries.push_back({static_cast<uint32_t>(pointer), static_cast<uint32_t>(value)});
    }
    if (entries.empty()) fail(path, "no entries");
    return entries;
}

std::string identifier(const std::string& name) {
    std::string out = "k";
    bool upper = true;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

// The code points by pointer, 0 where the index has none (U+0000 is in no
// index).
void print_code_points(std::ostream& out, const std::string& id, const std::vector<Entry>& entries, uint32_t size) {
    std::vector<uint32_t> by_pointer(size, 0);
    for (const Entry& e : entries) by_pointer[e.pointer] = e.code_point;
    out << "constexpr char32_t " << id << "CodePoints[] = {";
    for (uint32_t i = 0; i < size; ++i) out << (i % 12 == 0 ? "\n    " : " ") << by_pointer[i] << ",";
    out << "\n};\n";
}

// The pointer the encoder takes for each code point, by code point.
void print_pointers(std::ostream& out, const std::string& id, std::vector<Entry> entries) {
    std::map<uint32_t, uint32_t> by_code_point;
    for (const Entry& e : entries) by_code_point.emplace(e.code_point, e.pointer);  // the first pointer stays
    out << "constexpr CodePointPointer " << id << "Pointers[] = {";
    size_t i = 0;
    for (const auto& [code_point, pointer] : by_code_point)
        out << (i++ % 6 == 0 ? "\n    " : " ") << "{" << code_point << ", " << pointer << "},";
    out << "\n};\n";
}

std::string literal(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: print_encoding_tables <folder> <out.cpp>\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream json_in(folder + "/encodings.json");
    if (!json_in) fail(folder + "/encodings.json", "cannot open");
    const nlohmann::json groups = nlohmann::json::parse(json_in, nullptr, false);
    if (groups.is_discarded() || !groups.is_array()) fail(folder + "/encodings.json", "not the standard's list");

    std::vector<std::pair<std::string, std::string>> labels;  // label, name
    std::vector<std::string> names;
    std::vector<std::string> single_byte;
    for (const auto& group : groups) {
        const bool legacy_single = group.value("heading", "") == "Legacy single-byte encodings";
        for (const auto& encoding : group.at("encodings")) {
            const std::string name = encoding.at("name");
            names.push_back(name);
            if (legacy_single) single_byte.push_back(name);
            for (const auto& label : encoding.at("labels")) labels.emplace_back(label.get<std::string>(), name);
        }
    }
    std::sort(labels.begin(), labels.end());
    for (size_t i = 1; i < labels.size(); ++i)
        if (labels[i].first == labels[i - 1].first) fail(folder + "/encodings.json", "label twice: " + labels[i].first);
    if (single_byte.empty()) fail(folder + "/encodings.json", "no single-byte encodings");

    std::ostringstream out;
    out << "// Generated from the Encoding Standard's indexes and encodings.json; do not edit.\n"
           "#include \"core/charsets_tables.hpp\"\n\n"
           "namespace mendrel::charsets::tables {\n\nnamespace {\n\n";

    std::map<std::string, std::string> single_ids;
    for (const std::string& name : single_byte) {
        // ISO-8859-8-I shares ISO-8859-8's index.
        const std::string index_name = name == "ISO-8859-8-I" ? "ISO-8859-8" : name;
        std::string lower = index_name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const std::string id = identifier(index_name);
        if (single_ids.count(index_name) == 0) {
            const std::vector<Entry> entries = read_index(folder, lower);
            if (entries.back().pointer > 127) fail(lower, "a single-byte index past pointer 127");
            print_code_points(out, id, entries, 128);
            print_pointers(out, id, entries);
        }
        single_ids[index_name] = id;
    }

    auto multi = [&](const std::string& file, const std::string& id, auto&& pointers_of) {
        const std::vector<Entry> entries = read_index(folder, file);
        print_code_points(out, id, entries, entries.back().pointer + 1);
        print_pointers(out, id, pointers_of(entries));
    };
    auto all = [](const std::vector<Entry>& e) { return e; };
    multi("jis0208", "kJis0208", all);
    multi("jis0212", "kJis0212", all);
    multi("euc-kr", "kEucKr", all);
    multi("gb18030", "kGb18030", all);
    multi("iso-2022-jp-katakana", "kKatakana", all);
    {
        // Shift_JIS's encoder leaves out the NEC duplicates of pointers 8272
        // to 8835, so that it takes the IBM ones later in the index.
        std::vector<Entry> entries = read_index(folder, "jis0208");
        std::vector<Entry> kept;
        for (const Entry& e : entries)
            if (e.pointer < 8272 || e.pointer > 8835) kept.push_back(e);
        print_pointers(out, "kShiftJis", kept);
    }
    {
        // Big5's encoder leaves out the Hong Kong extensions below lead
        // 0xA1, and takes the last pointer for six code points.
        std::vector<Entry> entries = read_index(folder, "big5");
        print_code_points(out, "kBig5", entries, entries.back().pointer + 1);
        std::vector<Entry> kept;
        for (const Entry& e : entries)
            if (e.pointer >= (0xA1 - 0x81) * 157) kept.push_back(e);
        const std::vector<uint32_t> last = {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345};
        std::vector<Entry> ordered;
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            if (std::find(last.begin(), last.end(), it->code_point) != last.end()) ordered.push_back(*it);
        for (const Entry& e : kept)
            if (std::find(last.begin(), last.end(), e.code_point) == last.end()) ordered.push_back(e);
        print_pointers(out, "kBig5", ordered);
    }
    {
        const std::vector<Entry> ranges = read_index(folder, "gb18030-ranges");
        out << "constexpr CodePointPointer kGb18030Ranges[] = {";
        size_t i = 0;
        for (const Entry& e : ranges) out << (i++ % 6 == 0 ? "\n    " : " ") << "{" << e.code_point << ", " << e.pointer << "},";
        out << "\n};\n";
    }

    out << "\nconstexpr Label kLabels[] = {\n";
    for (const auto& [label, name] : labels) out << "    {" << literal(label) << ", " << literal(name) << "},\n";
    out << "};\n\nconstexpr SingleByteIndex kSingleByte[] = {\n";
    for (const std::string& name : single_byte) {
        const std::string& id = single_ids[name == "ISO-8859-8-I" ? "ISO-8859-8" : name];
        out << "    {" << literal(name) << ", {" << id << "CodePoints, " << id << "Pointers}},\n";
    }
    out << "};\n\nconstexpr std::string_view kNames[] = {\n";
    for (const std::string& name : names) out << "    " << literal(name) << ",\n";
    out << "};\n\n}  // namespace\n\n"
           "std::span<const Label> labels() { return kLabels; }\n"
           "std::span<const std::string_view> names() { return kNames; }\n"
           "std::span<const SingleByteIndex> single_byte() { return kSingleByte; }\n"
           "Index jis0208() { return {kJis0208CodePoints, kJis0208Pointers}; }\n"
           "Index jis0212() { return {kJis0212CodePoints, kJis0212Pointers}; }\n"
           "Index shift_jis() { return {kJis0208CodePoints, kShiftJisPointers}; }\n"
           "Index euc_kr() { return {kEucKrCodePoints, kEucKrPointers}; }\n"
           "Index gb18030() { return {kGb18030CodePoints, kGb18030Pointers}; }\n"
           "Index big5() { return {kBig5CodePoints, kBig5Pointers}; }\n"
           "Index iso2022jp_katakana() { return {kKatakanaCodePoints, kKatakanaPointers}; }\n"
           "std::span<const CodePointPointer> gb18030_ranges() { return kGb18030Ranges; }\n\n"
           "}  // namespace mendrel::charsets::tables\n";

    const std::string text = out.str();
    std::ofstream file(argv[2], std::ios::binary);
    file << text;
    if (!file) fail(argv[2], "cannot write");
    return 0;
}
