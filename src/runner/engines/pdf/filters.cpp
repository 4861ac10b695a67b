/*
 * Turns a stream's raw bytes into its data by running the filters its dictionary names, in the
 * order written. Each Flate step is capped by both a per-stream limit and what is left of the
 * document's total, which the shared budget carries from one stream to the next. A filter that
 * fails or is unknown ends the decoding with no partial result.
 */
#include "runner/engines/pdf/filters.hpp"

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "core/utf8_lossy.hpp"
#include "runner/engines/pdf/dict.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

namespace {

// Input goes to zlib in pieces of this size, so the count always fits its `uInt` field.
constexpr size_t kInflateInput = 32 * 1024;

// Accepts a single name or an array of names. Inside an array, bytes that do not begin a name are
// stepped over, and a missing "]" ends the list at the end of the dictionary.
std::vector<std::string> filter_names(std::string_view dict) {
    std::vector<std::string> names;
    auto at = find_dict_key(dict, "Filter");
    if (!at) return names;
    size_t pos = skip_whitespace(dict, *at);
    if (pos >= dict.size()) return names;
    if (dict[pos] == '/') {
        const size_t end = name_end(dict, pos + 1);
        names.push_back(utf8::lossy(dict.substr(pos + 1, end - pos - 1)));
    } else if (dict[pos] == '[') {
        ++pos;
        while (pos < dict.size() && dict[pos] != ']') {
            if (dict[pos] == '/') {
                const size_t end = name_end(dict, pos + 1);
                names.push_back(utf8::lossy(dict.substr(pos + 1, end - pos - 1)));
                pos = end;
            } else {
                ++pos;
            }
        }
    }
    return names;
}

// One inflate attempt; `window_bits` 15 reads a zlib stream, -15 raw
// deflate. Stops once `cap` + 1 bytes are out; an error gives nothing.
std::string inflate_capped(std::string_view in, int window_bits, size_t cap) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return {};
    std::string out;
    size_t fed = 0;
    bool failed = false;
    char buffer[64 * 1024];
    while (out.size() <= cap) {
        if (z.avail_in == 0 && fed < in.size()) {
            const size_t n = std::min(kInflateInput, in.size() - fed);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // The last round is cut so that the output can reach `cap` + 1 bytes but not more. That
        // one extra byte is how flate_step tells a result over the cap from one that fits exactly.
        const size_t room = std::min(sizeof buffer, cap + 1 - out.size());
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, room - z.avail_out);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR with input left to feed means only that this round
        // had none; otherwise the data ended before the stream did.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed < in.size()) continue;
        failed = true;
        break;
    }
    // Reached on failure too, since the state inflateInit2 allocated must be released either way.
    inflateEnd(&z);
    if (failed) return {};
    return out;
}

std::optional<std::string> flate_step(std::string_view in, PdfBudget& budget) {
    // Checked before the subtraction below, which would wrap around if the total were over the
    // limit.
    if (budget.flate_total >= kFlateDocumentLimit) {
        budget.hit(Bound::FlateDocument);
        return std::nullopt;
    }
    const uint64_t document_room = kFlateDocumentLimit - budget.flate_total;
    const size_t cap = static_cast<size_t>(std::min(kFlateStreamLimit, document_room));
    std::string out = inflate_capped(in, 15, cap);
    // An empty result stands for an error as well as for a stream of no bytes, so both are tried
    // again as raw deflate.
    if (out.empty()) out = inflate_capped(in, -15, cap);
    if (out.empty()) return std::nullopt;
    // With 10 bytes of document room, inflation stops at 11, the text is cut to 10 and the
    // document bound is recorded. The data is still returned, shortened.
    if (out.size() > cap) {
        out.resize(cap);
        budget.hit(cap == kFlateStreamLimit ? Bound::FlateStream : Bound::FlateDocument);
    }
    // Counts the output of this step, so a stream with two Flate filters is charged for both.
    budget.flate_total += out.size();
    return out;
}

}  // namespace

std::optional<std::string> decode_stream_data(std::string_view dict, std::string_view raw, PdfBudget& budget) {
    const std::string_view whole = raw;
    const size_t raw_size = raw.size();
    // Removes one line end, the one that normally stands before "endstream"; "\r\n" is tested
    // first so that it goes as a pair.
    if (raw.ends_with("\r\n")) raw.remove_suffix(2);
    else if (raw.ends_with('\n') || raw.ends_with('\r')) raw.remove_suffix(1);

    const auto names = filter_names(dict);
    if (names.empty()) {
        if (raw_size > kUnfilteredStreamLimit) return std::nullopt;
        return std::string(raw);
    }
    std::string data(raw);
    // The retry with untrimmed data makes sense for the first filter alone; later ones read
    // decoded output, not `raw`.
    bool first = true;
    for (const auto& name : names) {
        if (name == "FlateDecode" || name == "Fl") {
            auto out = flate_step(data, budget);
            // The trim can take the last byte of the checksum away from a
            // stream whose exact length ended in 0x0A or 0x0D; such a stream
            // decodes from its untrimmed data.
            if (!out && first && raw.size() < raw_size) out = flate_step(whole, budget);
            if (!out) return std::nullopt;
            data = std::move(*out);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            data = lenient_hex_bytes(data, 0);
        } else {
            return std::nullopt;
        }
        first = false;
    }
    return data;
}

}  // namespace mendrel::runner::pdf
