/*
 * Reads a ToUnicode CMap into a hash table and converts its destinations to UTF-8.
 * parse_tounicode_cmap splits the input into tokens, walks the bfchar and bfrange sections and
 * passes each mapping to CmapBuilder, which charges the budget before ToUnicodeCMap::set stores
 * it. Table slots hold offsets into one text buffer, so the buffer may grow without breaking them.
 * CMaps parsed with the same budget share its counters, so a large one leaves less for the next.
 */
#include "runner/engines/pdf/cmap.hpp"

#include <algorithm>
#include <optional>
#include <random>

#include "core/utf8.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

namespace {

bool ends_cmap_token(char c) {
    return is_whitespace(static_cast<unsigned char>(c)) || c == '%' || c == '<' || c == '>' || c == '[' || c == ']';
}

// Tokens are compared with keywords and read as hex: raw bytes do as well
// as their text would.
std::vector<std::string_view> cmap_tokens(std::string_view b) {
    // The tokens are views, so they are usable only as long as the input bytes are.
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < b.size()) {
        const char c = b[pos];
        if (is_whitespace(static_cast<unsigned char>(c))) {
            ++pos;
        } else if (c == '%') {
            while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
        } else if (c == '<') {
            const size_t close = b.find('>', pos + 1);
            // A string that is never closed takes the rest of the input as one token.
            const size_t end = close == std::string_view::npos ? b.size() : close + 1;
            tokens.push_back(b.substr(pos, end - pos));
            pos = end;
        } else if (c == '[' || c == ']') {
            tokens.push_back(b.substr(pos, 1));
            ++pos;
        } else {
            // Starting one past pos lets a stray '>' form a token of its own; otherwise the token
            // would be empty and the loop would never move on.
            size_t end = pos + 1;
            while (end < b.size() && !ends_cmap_token(b[end])) ++end;
            tokens.push_back(b.substr(pos, end - pos));
            pos = end;
        }
    }
    return tokens;
}

std::string destination_text(std::string_view bytes) {
    if (bytes.size() == 1) {
        std::string out;
        utf8::append(out, static_cast<unsigned char>(bytes[0]));
        return out;
    }
    return utf16be_to_text(bytes);
}

uint64_t big_endian(std::string_view bytes) {
    // Holds 8 bytes at most before the first ones are shifted out; the range code passes no more
    // than 4.
    uint64_t v = 0;
    for (unsigned char c : bytes) v = v << 8 | c;
    return v;
}

std::string big_endian_bytes(uint64_t value, size_t length) {
    // Pads with leading zero bytes, because the code's length is part of its identity: 0x41 at
    // length 2 gives 00 41.
    std::string out(length, '\0');
    for (size_t i = length; i-- > 0;) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// Adds 1 to the bytes as one big-endian number; false when every byte
// was 0xFF.
bool increment(std::string& bytes) {
    // Carries from the last byte towards the first: 00 FF becomes 01 00, while FF FF wraps to 00
    // 00 and gives false.
    for (size_t i = bytes.size(); i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c != 0xFF) {
            bytes[i] = static_cast<char>(c + 1);
            return true;
        }
        bytes[i] = '\0';
    }
    return false;
}

// Stands between the parser and the map so that no mapping is stored without being charged to the
// document.
class CmapBuilder {
public:
    CmapBuilder(ToUnicodeCMap& cmap, PdfBudget& budget) : cmap_(cmap), budget_(budget) {}

    // Once a document bound is reached no further mapping is entered.
    bool full() const { return budget_.was_hit(Bound::CmapMappings) || budget_.was_hit(Bound::CmapText); }

    void add(std::string code, std::string text) {
        if (code.empty() || text.empty() || full()) return;
        if (budget_.cmap_mappings >= kCmapMappingLimit) {
            budget_.hit(Bound::CmapMappings);
            return;
        }
        // Each addition passes this test first, which keeps cmap_text at or below the limit and
        // the subtraction from wrapping.
        if (text.size() > kCmapTextLimit - budget_.cmap_text) {
            budget_.hit(Bound::CmapText);
            return;
        }
        // A code that is mapped again is charged again, since set() appends the new text and
        // leaves the old one in the buffer.
        ++budget_.cmap_mappings;
        budget_.cmap_text += text.size();
        cmap_.set(code, text);
    }

private:
    ToUnicodeCMap& cmap_;
    PdfBudget& budget_;
};

}  // namespace

ToUnicodeCMap parse_tounicode_cmap(std::string_view bytes, PdfBudget& budget) {
    ToUnicodeCMap cmap;
    CmapBuilder builder(cmap, budget);
    const auto tokens = cmap_tokens(bytes);
    size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i] == "beginbfchar") {
            ++i;
            // A pair needs two tokens. A single one left at the end of the input is stepped over
            // by the outer loop.
            while (i < tokens.size() && tokens[i] != "endbfchar" && tokens.size() - i >= 2) {
                auto source = decode_hex_token(tokens[i]);
                auto dest = decode_hex_token(tokens[i + 1]);
                if (!source || !dest) {
                    // Moves on by one token, not two, so that reading falls back into step: in "x
                    // <01> <0041>" only x is lost.
                    ++i;
                    continue;
                }
                builder.add(std::move(*source), destination_text(*dest));
                i += 2;
            }
        } else if (tokens[i] == "beginbfrange") {
            ++i;
            while (i < tokens.size() && tokens[i] != "endbfrange" && tokens.size() - i >= 3) {
                auto low = decode_hex_token(tokens[i]);
                auto high = decode_hex_token(tokens[i + 1]);
                // Both ends need the same length of 1 to 4 bytes, so the sums below stay far from
                // overflow and each code can be written back at that length.
                if (!low || !high || low->size() != high->size() || low->empty() || low->size() > 4) {
                    ++i;
                    continue;
                }
                const uint64_t lo = big_endian(*low);
                const uint64_t hi = big_endian(*high);
                // This is the last index, not the number of codes: <10> <12> gives 2 and maps
                // three codes. A reversed range gives 0 and so maps its low code alone.
                const uint64_t count = hi < lo ? 0 : std::min<uint64_t>(hi - lo, 4096);
                const size_t length = low->size();
                if (tokens[i + 2] == "[") {
                    size_t j = i + 3;
                    uint64_t index = 0;
                    for (; j < tokens.size() && tokens[j] != "]"; ++j, ++index) {
                        // Surplus elements are passed over but still walked, so that i ends up
                        // behind the closing bracket.
                        if (index > count) continue;
                        auto element = decode_hex_token(tokens[j]);
                        // An unreadable element still uses up its code, because the loop header
                        // advances index; the elements after it keep their places.
                        if (!element) continue;
                        std::string text = utf16be_to_text(*element);
                        if (!text.empty()) builder.add(big_endian_bytes(lo + index, length), std::move(text));
                    }
                    i = j < tokens.size() ? j + 1 : j;
                    continue;
                }
                auto dest = decode_hex_token(tokens[i + 2]);
                if (!dest) {
                    ++i;
                    continue;
                }
                // The destination counts up along with the code: <20> <22> <0041> maps 20 to A, 21
                // to B and 22 to C. The test of full() saves the rest of the work once a bound is
                // hit.
                for (uint64_t k = 0; k <= count && !builder.full(); ++k) {
                    std::string text = destination_text(*dest);
                    if (!text.empty()) builder.add(big_endian_bytes(lo + k, length), std::move(text));
                    if (!increment(*dest)) break;
                }
                i += 3;
            }
        } else {
            ++i;
        }
    }
    return cmap;
}

uint64_t ToUnicodeCMap::pack(std::string_view code) {
    // The length in the top byte keeps 41 and 00 41 apart and makes the key of any non-empty code
    // differ from 0, the mark of a free slot. It leaves room for 7 code bytes, so callers must
    // keep longer codes out.
    uint64_t key = static_cast<uint64_t>(code.size()) << 56;
    for (size_t i = 0; i < code.size(); ++i) key |= static_cast<uint64_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    return key;
}

// Gives the slot that holds the key or, if there is none, the free slot where it belongs. The
// table must not be empty, its size must be a power of two for the mask to work, and a slot must
// be free or the probing would not end.
size_t ToUnicodeCMap::slot_of(uint64_t key) const {
    // Codes come from the file: a seed chosen per process keeps a document
    // from choosing codes that all land on one slot.
    static const uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull | 1;
    uint64_t h = key ^ seed;
    // Mixes the high bits into the low ones, since the mask keeps only the low bits.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
    return i;
}

void ToUnicodeCMap::grow() {
    std::vector<Slot> old = std::move(slots_);
    // A key's place depends on the table size, so every used slot is placed anew after the resize.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.key != 0) slots_[slot_of(s.key)] = s;
}

std::pair<uint32_t, uint32_t> ToUnicodeCMap::store(std::string_view text) {
    // 32 bits are enough for a parsed map, as the budget stops its text at 16 MiB.
    const auto offset = static_cast<uint32_t>(texts_.size());
    texts_.append(text);
    return {offset, static_cast<uint32_t>(text.size())};
}

void ToUnicodeCMap::set(std::string_view code, std::string_view text) {
    if (code.empty()) return;
    if (std::find(lengths_.begin(), lengths_.end(), code.size()) == lengths_.end()) {
        lengths_.push_back(code.size());
        std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
    }
    const auto [offset, length] = store(text);
    if (code.size() > 7) {
        long_codes_.insert_or_assign(std::string(code), std::pair{offset, length});
        return;
    }
    // Keeps the table at most half full: with 64 slots the 33rd code doubles it. This has to come
    // before the slot is chosen, because growing moves the slots.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const uint64_t key = pack(code);
    Slot& slot = slots_[slot_of(key)];
    if (slot.key == 0) ++count_;
    slot = Slot{key, offset, length};
}

// The view points into the shared text buffer, so a later set() may invalidate it.
std::optional<std::string_view> ToUnicodeCMap::find(std::string_view code) const {
    if (code.empty()) return std::nullopt;
    if (code.size() > 7) {
        auto it = long_codes_.find(code);
        if (it == long_codes_.end()) return std::nullopt;
        return text_at(it->second.first, it->second.second);
    }
    // slot_of would compute its mask from a size of 0 here.
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slot_of(pack(code))];
    if (slot.key == 0) return std::nullopt;
    return text_at(slot.offset, slot.length);
}

std::string utf16be_to_text(std::string_view bytes) {
    std::string out;
    if (bytes.size() == 1) {
        utf8::append(out, static_cast<unsigned char>(bytes[0]));
        return out;
    }
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                     static_cast<unsigned char>(bytes[2 * i + 1]));
    };
    for (size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                const char32_t low = unit(i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                }
            }
            // Only the unpaired unit is dropped and the one after it is read on its own: D83D 0041
            // gives "A".
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) continue;
        if (u == 0) continue;
        utf8::append(out, u);
    }
    return out;
}

}  // namespace mendrel::runner::pdf
