/*
 * Collapses white space, lower-cases, maps host names and normalises UTF-8 text with ICU. ICU's
 * normaliser works on UTF-16, so normalize_pieces cuts the text into short segments, converts only
 * those that need a look, and hands unchanged stretches on as views of the input; normalize just
 * joins its pieces. Bytes that do not decode never reach that conversion, which would replace
 * them. Shared state is limited to data filled on demand: the IDNA instance, the decomposition
 * table and the per-character cache of single_normal.
 */
#include "core/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::unicode {

// White space only sets a flag, and the blank is written when the next kept character arrives.
// With nothing written yet the flag stays false, and at the end it is dropped, so "  a \t b "
// gives "a b".
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            // ASCII's white space: tab to carriage return, and the blank.
            ++pos;
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
                pending_space = !out.empty();
                continue;
            }
        } else if (auto c = utf8::decode(text, pos); !c) {
            // A byte that does not decode is taken alone and falls through to the append, like any
            // kept character.
            pos = start + 1;
        } else if (is_white_space(*c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string to_lower(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(text.size() + 16, '\0');
    // Lower-casing can lengthen a text: 17 times U+0130 is 34 bytes and becomes 51, one more than
    // the 50 of the first buffer. ICU then reports the length it needs, and the second pass runs
    // with exactly that. A result that fills the buffer leaves no room for a terminator, which is
    // a warning and not a failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::string(text);
}

std::optional<std::string> uts46_to_ascii(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    // Created by the first call and shared by later ones. If that creation fails, the null pointer
    // stays, and every later call returns nullopt.
    static const icu::IDNA* idna = icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status);
    if (!idna) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, info, status);
    // Faults in the name itself, such as a forbidden character, are reported in `info` and leave
    // `status` a success, so both have to be tested.
    if (U_FAILURE(status) || info.hasErrors() || out.empty()) return std::nullopt;
    return out;
}

namespace {

// The instances are ICU's own singletons and must not be deleted. The result is null when ICU
// cannot supply the form, so callers test it.
const icu::Normalizer2* normalizer(NormalForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalForm::nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalForm::nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalForm::nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalForm::nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    return U_SUCCESS(status) ? n : nullptr;
}

// One run of valid UTF-8 in the normal form.
std::string normalize_valid(const icu::Normalizer2& n, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The text must be valid UTF-8 already: fromUTF8 would put U+FFFD in place of bad bytes.
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString normal = n.normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

}  // namespace

bool normalization_inert(char32_t c) {
    const icu::Normalizer2* nfc = normalizer(NormalForm::nfc);
    const icu::Normalizer2* nfkc = normalizer(NormalForm::nfkc);
    // Without either normaliser the answer is no, the one that promises nothing about the
    // character.
    return nfc && nfkc && nfc->isInert(static_cast<UChar32>(c)) && nfkc->isInert(static_cast<UChar32>(c));
}

const DecompositionBytes& decomposition_bytes() {
    static const DecompositionBytes table = [] {
        DecompositionBytes t;
        const icu::Normalizer2* forms[] = {normalizer(NormalForm::nfd), normalizer(NormalForm::nfkd)};
        icu::UnicodeString mapping;
        std::string bytes, own;
        for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
            // Surrogates have no UTF-8 form.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            own.clear();
            utf8::append(own, static_cast<char32_t>(c));
            auto& set = t.by_lead[static_cast<unsigned char>(own[0])];
            for (const icu::Normalizer2* n : forms) {
                if (!n || !n->getDecomposition(c, mapping)) continue;
                bytes.clear();
                mapping.toUTF8String(bytes);
                if (bytes == own) continue;
                // The 256 possible bytes are bits in four 64-bit words. U+00E9 has lead byte 0xC3
                // and decomposes to 65 CC 81, which sets bit 37 of word 1, bit 12 of word 3 and
                // bit 1 of word 2 in the set of 0xC3.
                for (unsigned char b : bytes) set[b >> 6] |= uint64_t{1} << (b & 63);
            }
        }
        return t;
    }();
    return table;
}

std::string normalize(std::string_view text, NormalForm form) {
    std::string out;
    // The ranges can be ignored because the pieces arrive in order and cover the whole text.
    normalize_pieces(text, form, [&](size_t, size_t, std::string_view normal) { out.append(normal); });
    return out;
}

// Cuts the text into runs, lists the permitted orders of each run of marks, then combines one
// order per run in every way until `most` texts are made.
std::vector<std::string> other_mark_orders(std::string_view decomposed, size_t most) {
    if (most == 0 || !utf8::valid(decomposed)) return {};
    // The text as runs: each either characters of class 0 or a run of marks.
    struct Run {
        std::vector<char32_t> chars;
        bool marks = false;
        std::vector<std::vector<char32_t>> orders;  // a run of marks: its orders, its own first
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < decomposed.size();) {
        const auto c = utf8::decode(decomposed, k);
        if (!c) return {};
        const bool mark = u_getCombiningClass(static_cast<UChar32>(*c)) != 0;
        if (runs.empty() || runs.back().marks != mark) runs.push_back(Run{{}, mark, {}});
        runs.back().chars.push_back(*c);
    }
    constexpr size_t kLongestRun = 6;  // 720 orders to look through at most
    for (Run& run : runs) {
        // The run's own order must stay at index 0, since the counting below leaves out the choice
        // that is all zeros.
        run.orders.push_back(run.chars);
        // A run of more than six marks keeps its own order alone, which bounds the permutations
        // tried.
        if (!run.marks || run.chars.size() < 2 || run.chars.size() > kLongestRun) continue;
        // Each order of the run's places that keeps the marks of one class
        // in their own order.
        std::vector<size_t> order(run.chars.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The places start out sorted, so next_permutation visits every other order once and then
        // ends. The size test allows `most` orders beside the run's own.
        while (std::next_permutation(order.begin(), order.end()) && run.orders.size() <= most) {
            bool kept = true;
            // Two marks may swap only if their classes differ. For marks of classes 220, 230 and
            // 230, two of the five other orders pass: those that move the first mark to the middle
            // or to the end.
            for (size_t i = 0; i < order.size() && kept; ++i)
                for (size_t j = i + 1; j < order.size() && kept; ++j)
                    kept = order[i] < order[j] ||
                           u_getCombiningClass(static_cast<UChar32>(run.chars[order[i]])) !=
                               u_getCombiningClass(static_cast<UChar32>(run.chars[order[j]]));
            if (!kept) continue;
            std::vector<char32_t> chars;
            for (size_t i : order) chars.push_back(run.chars[i]);
            run.orders.push_back(std::move(chars));
        }
    }
    // Every choice of an order for each run, the text's own (all runs in
    // their own order) left out.
    std::vector<std::string> out;
    std::vector<size_t> choice(runs.size(), 0);
    for (;;) {
        // Counts like an odometer with the first run as the fastest wheel: a wheel that reaches
        // its number of orders returns to 0 and carries into the next. The step comes before the
        // first text is built, which skips the text's own order; runs with 2 and 3 orders give 5
        // texts.
        size_t r = 0;
        while (r < runs.size() && ++choice[r] == runs[r].orders.size()) choice[r++] = 0;
        // Once the carry passes the last run, every choice has been used. An empty text has no
        // runs and stops here at once.
        if (r == runs.size() || out.size() >= most) break;
        std::string text;
        for (size_t i = 0; i < runs.size(); ++i)
            for (char32_t c : runs[i].orders[choice[i]]) utf8::append(text, c);
        out.push_back(std::move(text));
    }
    return out;
}

namespace {

// Whether the character `c` of the Basic Multilingual Plane, alone, is in
// the normal form: asked of ICU once per character and form.
bool single_normal(const icu::Normalizer2& n, NormalForm form, char32_t c) {
    // Indexed by the enumerator's value and the code point, so the four forms must keep the values
    // 0 to 3 and `c` must not exceed 0xFFFF.
    static std::array<std::array<std::atomic<uint8_t>, 0x10000>, 4> known{};  // 0 not asked yet, 1 normal, 2 not
    std::atomic<uint8_t>& slot = known[static_cast<size_t>(form)][c];
    uint8_t seen = slot.load(std::memory_order_relaxed);
    // Threads may ask about the same character at once; they store the same answer and no other
    // data depends on it, so relaxed order is enough. A failure in ICU is stored as 2, which only
    // sends the caller on to the full check.
    if (seen == 0) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString one(static_cast<UChar32>(c));
        seen = n.isNormalized(one, status) && U_SUCCESS(status) ? 1 : 2;
        slot.store(seen, std::memory_order_relaxed);
    }
    return seen == 1;
}

}  // namespace

bool normalize_pieces(std::string_view text, NormalForm form,
                      const std::function<void(size_t begin, size_t end, std::string_view normal)>& piece) {
    const icu::Normalizer2* n = normalizer(form);
    if (!n) {
        if (!text.empty()) piece(0, text.size(), text);
        return false;
    }
    bool changed = false;
    // Runs of characters split where the normalisation cannot reach across
    // (before a character with a boundary before it); ASCII bytes followed
    // by ASCII are such boundaries and pass in one stretch.
    size_t same_from = 0;  // the start of the unchanged stretch not yet given
    size_t pos = 0;
    // Gives out the unchanged bytes from same_from up to `upto`, and makes no call for an empty
    // range. Moving same_from each time keeps the pieces contiguous.
    auto flush_same = [&](size_t upto) {
        if (upto > same_from) piece(same_from, upto, text.substr(same_from, upto - same_from));
        same_from = upto;
    };
    while (pos < text.size()) {
        const size_t start = pos;
        // An ASCII character before a non-ASCII byte is not passed over, as a mark may follow it.
        // In "cafe" with U+0301 after it, "caf" passes here and the segment is bytes 3 to 6, so
        // the pieces are [0,3) unchanged and [3,6) as "é".
        if (static_cast<unsigned char>(text[pos]) < 0x80 &&
            (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
            ++pos;
            continue;
        }
        auto c = utf8::decode(text, pos);
        if (!c) {
            pos = start + 1;
            continue;
        }
        // The segment: this character and the ones after it up to the next
        // boundary.
        size_t end = pos;
        while (end < text.size()) {
            // Decoding moves a copy, so `end` advances only over characters that join the segment.
            // Stopping at a bad byte keeps the segment valid UTF-8, as normalize_valid requires.
            size_t next = end;
            auto d = utf8::decode(text, next);
            if (!d || n->hasBoundaryBefore(static_cast<UChar32>(*d))) break;
            end = next;
        }
        const std::string_view segment = text.substr(start, end - start);
        // A segment of one character (the most of them) is looked up in what
        // was found of that character before.
        if (end == pos && *c <= 0xFFFF && single_normal(*n, form, *c)) {
            pos = end;
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString units =
            icu::UnicodeString::fromUTF8(icu::StringPiece(segment.data(), static_cast<int32_t>(segment.size())));
        if (!n->isNormalized(units, status) && U_SUCCESS(status)) {
            // The unchanged text before the segment has to go out first, or the pieces would be
            // out of order.
            flush_same(start);
            const std::string normal = normalize_valid(*n, segment);
            piece(start, end, normal);
            // Without this the next flush would give the segment's original bytes as well.
            same_from = end;
            changed = true;
        }
        pos = end;
    }
    // Hands out the unchanged tail; a text with nothing to change arrives here as one single
    // piece.
    flush_same(text.size());
    return changed;
}

}  // namespace mendrel::unicode
