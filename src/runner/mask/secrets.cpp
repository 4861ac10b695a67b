/*
 * Turns named values into one immutable table of patterns and masks, and masks texts, names and
 * bytes with it. Both filling constructors put each non-empty value's mask in two parallel lists
 * and hand its position there, as the secret's index, to three pattern sets: texts, lower-cased
 * texts and slugs. The sets are built before the table is shared through a pointer to const. The
 * redact functions return their input as it is when there is nothing to mask, and otherwise pair
 * one pattern set with one mask list. UTF-16 bytes take a detour through UTF-8 so that the same
 * text patterns serve them.
 */
#include "runner/mask/secrets.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/handler_watch.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/secrets_table.hpp"

namespace mendrel {

namespace {

// Only A to Z change, so bytes of 0x80 and above, and with them the length of the text, stay as
// they were. Taking the text by value leaves the caller's form intact.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Names that leave no slug share the plain mask "secret", so a file mask is not unique to one
// name.
std::string name_slug(std::string_view name) {
    std::string slug = secret_slug_form(name);
    return slug.empty() ? std::string("secret") : "secret-" + slug;
}

}  // namespace

namespace {
std::atomic<size_t> tables_built{0};
}  // namespace

size_t secrets_tables_built_for_testing() { return tables_built.load(std::memory_order_relaxed); }

namespace {

// The patterns are tens of KiB even for one value: a table with nothing to
// mask builds none (every masking call returns its text first).
void build_table(SecretsTable& data) {
    if (data.masks.empty()) return;
    // Relaxed order is enough, as the counter guards no other data.
    tables_built.fetch_add(1, std::memory_order_relaxed);
    data.text.build(true);
    data.lowered.build(true);
    // Slugs are searched without the decoded views: made of lower-case letters, digits and "-",
    // they hold no escapes to decode.
    data.slug.build(false);
}

}  // namespace

Secrets::Secrets(Table values, const Forms& extra) {
    // Many long values take a while: named, so that a runtime thread doing
    // it is seen.
    std::optional<HeldWork> held;
    if (std::any_of(values.begin(), values.end(), [](const auto& v) { return !v.second.empty(); }) ||
        !extra.empty())
        held.emplace(kSecretsTableWork);
    auto data = std::make_shared<SecretsTable>();
    data->values = std::move(values);
    // An extra value under a name the values hold is one more form of that
    // secret (as the Basic credentials the browser sends for a password).
    std::map<std::string, std::vector<std::string>> more_forms;
    // A name seen first here becomes a value of its own, and a later one of the same name a form
    // of it: with no "a" in the values, extras a=x and a=y give the value x and the further form
    // y.
    for (const auto& [name, value] : extra) {
        if (data->values.contains(name)) more_forms[name].push_back(value);
        else data->values.emplace(name, value);
    }
    for (const auto& [name, value] : data->values) {
        if (value.empty()) continue;
        // The index is the position in `masks`, so an empty value takes none: with a="" and b="x",
        // b has index 0. `file_masks` has to grow in the same step to stay parallel.
        const auto index = static_cast<uint32_t>(data->masks.size());
        data->masks.push_back(fmt::format("<secret:{}>", name));
        data->file_masks.push_back(name_slug(name));
        std::vector<std::string> forms = secret_text_forms(value);
        // An extra value gets every form a value gets, but under the index of the secret it
        // belongs to, so it is masked with that secret's name.
        if (auto more = more_forms.find(name); more != more_forms.end())
            for (const auto& extra_value : more->second)
                for (auto& form : secret_text_forms(extra_value)) forms.push_back(std::move(form));
        // The value in the normal forms the decoded views are read in.
        for (auto form : {unicode::NormalForm::nfc, unicode::NormalForm::nfkc})
            forms.push_back(unicode::normalize(value, form));
        for (auto& form : forms) {
            // The lower-cased copy has to be made first, as the next line moves the form away.
            data->lowered.add(lower_ascii(form), index);
            data->text.add(std::move(form), index);
        }
        data->slug.add(secret_slug_form(value), index);
    }
    build_table(*data);
    data_ = std::move(data);
}

Secrets Secrets::with_literal_forms(const Secrets& base, const Forms& literal) {
    return Secrets(base, LiteralForms{literal});
}

Secrets::Secrets(const Secrets& base, LiteralForms literal_forms) {
    // Literal forms only add to secrets that have a mask already, so with none the table of
    // `base`, or its null pointer, is shared and nothing is built.
    if (base.masks_nothing()) {
        data_ = base.data_;
        return;
    }
    const HeldWork held(kSecretsTableWork);
    const SecretsTable& from = *base.data_;
    const Forms& literal = literal_forms.forms;
    auto data = std::make_shared<SecretsTable>();
    data->values = from.values;
    data->masks = from.masks;
    data->file_masks = from.file_masks;
    // The patterns of `base` by secret, each secret's literal forms after
    // its own: a form two secrets share stays with the first, as in `base`.
    const size_t count = from.masks.size();
    // Groups a set's patterns by the index they carry. The pointers lead into the table of `base`,
    // which outlives them here.
    auto by_secret = [count](const PatternMasking& kind) {
        std::vector<std::vector<const std::string*>> out(count);
        for (const auto& p : kind.patterns()) out[p.secret].push_back(&p.text);
        return out;
    };
    const auto text = by_secret(from.text), lowered = by_secret(from.lowered), slug = by_secret(from.slug);
    uint32_t index = 0;
    // Walks the map in the same order and skips the same empty values as the first build, which is
    // what makes `index` agree with the copied masks and the grouped patterns.
    for (const auto& [name, value] : from.values) {
        if (value.empty()) continue;
        for (const std::string* form : text[index]) data->text.add(*form, index);
        for (const std::string* form : lowered[index]) data->lowered.add(*form, index);
        for (const std::string* form : slug[index]) data->slug.add(*form, index);
        // Looked up by the names of `base`, so a literal form under any other name is ignored.
        // Slugs get no literal forms.
        for (auto [it, end] = literal.equal_range(name); it != end; ++it)
            if (!it->second.empty()) {
                data->lowered.add(lower_ascii(it->second), index);
                data->text.add(it->second, index);
            }
        ++index;
    }
    build_table(*data);
    data_ = std::move(data);
}

const Secrets::Table& Secrets::values() const {
    // Gives a default-made object, which has no table, something that outlives the call to refer
    // to.
    static const Table none;
    return data_ ? data_->values : none;
}

bool Secrets::empty() const { return !data_ || data_->values.empty(); }

// Differs from empty() when every value is empty: {a: ""} is not empty, yet it has no mask.
bool Secrets::masks_nothing() const { return !data_ || data_->masks.empty(); }

std::string redact_text(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    // masks_nothing() is also true for a null `data_`, so that check has to come before this
    // dereference; the functions below rely on the same order.
    const auto& d = *secrets.data_;
    return d.text.mask(text, d.masks);
}

std::string redact_text_whole_for_testing(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    return d.text.reading_whole_texts().mask(text, d.masks);
}

std::vector<SecretSpan> secret_spans(const Secrets& secrets, std::string_view text) {
    std::vector<SecretSpan> out;
    if (secrets.masks_nothing()) return out;
    const auto& d = *secrets.data_;
    for (auto& span : d.text.spans(text, d.masks)) out.push_back(SecretSpan{span.begin, span.end, std::move(span.masks)});
    return out;
}

std::optional<std::string> redact_text_until(const Secrets& secrets, std::string_view text,
                                             const std::function<bool()>& stop) {
    if (secrets.masks_nothing()) return std::string(text);
    // Asked once before the walk, so a stop that is already set costs no masking.
    if (stop()) return std::nullopt;
    const auto& d = *secrets.data_;
    try {
        return d.text.mask(text, d.masks, std::string_view::npos, &stop);
    } catch (const MaskStopped&) {
        // What was masked so far is dropped: the caller gets the whole masked text or none.
        return std::nullopt;
    }
}

namespace {

// UTF-16 bytes as UTF-8 text, an unpaired surrogate written as its own
// three bytes (as UTF-8 would write it were it a character), so the text
// can be masked and written back unit for unit; an odd last byte is left
// for the caller.
std::string utf16_as_text(std::string_view bytes, bool big_endian) {
    // Reads two bytes, so `at + 1` must be in range. The unsigned casts keep a byte of 0x80 or
    // more from spreading its sign into the other half.
    auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(big_endian ? a << 8 | b : b << 8 | a);
    };
    auto append_any = [](std::string& out, uint32_t c) {
        if (c < 0x800 || c > 0xFFFF) {
            utf8::append(out, static_cast<char32_t>(c));
            return;
        }
        // Surrogates take this path with the rest of 0x800 to 0xFFFF: a lone 0xD83D becomes ED A0
        // BD.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    };
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = unit(2 * i);
        // A high surrogate in the last whole unit has no partner to read and stays unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unit(2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of `i` then
                // passes over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_any(out, c);
    }
    return out;
}

// The masked text back in UTF-16, unit for unit; a byte that reads as no
// character (none but a mask's neighbour can be one) as U+FFFD.
std::string text_as_utf16(std::string_view text, bool big_endian) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](uint32_t u) {
        const auto hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    size_t at = 0;
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        // Three-byte sequences are read by hand before utf8::decode sees them, so that the
        // surrogates utf16_as_text wrote come back as the same unit: ED A0 BD is D83D again.
        if (b >= 0xE0 && b < 0xF0 && at + 2 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80) {
            put((b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(text[at + 2]) & 0x3Fu));
            at += 3;
            continue;
        }
        const size_t start = at;
        const auto c = utf8::decode(text, at);
        if (!c) {
            // Set from `start`, so the loop moves on by exactly one byte wherever the failed
            // decode left `at`.
            at = start + 1;
            put(0xFFFD);
        } else if (*c > 0xFFFF) {
            // The reverse of the joining above: 0x1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            const uint32_t v = static_cast<uint32_t>(*c) - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(static_cast<uint32_t>(*c));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> redact_bytes_until(const Secrets& secrets, std::string_view bytes, ByteCharset charset,
                                              const std::function<bool()>& stop) {
    if (charset == ByteCharset::single_or_utf8) return redact_text_until(secrets, bytes, stop);
    // Returns before any conversion, so the bytes come back exactly as given.
    if (secrets.masks_nothing()) return std::string(bytes);
    const bool big_endian = charset == ByteCharset::utf16be;
    auto masked = redact_text_until(secrets, utf16_as_text(bytes, big_endian), stop);
    if (!masked) return std::nullopt;
    std::string out = text_as_utf16(*masked, big_endian);
    // The conversion reads whole units only, so an odd last byte is put back from the input.
    if (bytes.size() % 2) out += bytes.back();
    return out;
}

std::string redact_bytes(const Secrets& secrets, std::string_view bytes, ByteCharset charset) {
    // The result can be dereferenced because this `stop` never asks for an end, the one case that
    // gives none.
    return *redact_bytes_until(secrets, bytes, charset, [] { return false; });
}

std::string redact_text(const std::map<std::string, std::string>& secrets, std::string_view text) {
    return redact_text(Secrets(secrets), text);
}

std::string redact_lowered(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    // The patterns hold no A to Z, so the text must be lower-cased already; the masks still show
    // the names in their own case.
    return d.lowered.mask(text, d.masks);
}

std::string lower_outside_masks(const Secrets& secrets, std::string_view masked) {
    if (secrets.masks_nothing()) return ascii_lower(masked);
    const auto& masks = secrets.data_->masks;
    std::string out;
    out.reserve(masked.size());
    size_t at = 0;
    for (size_t mark = masked.find("<secret:"); mark != std::string_view::npos;
         mark = masked.find("<secret:", mark + 1)) {
        // A name may itself hold "<secret:", so a mark inside a mask already copied is passed
        // over.
        if (mark < at) continue;
        // The longest mask here: one secret's name may start another's.
        size_t mask = 0;
        // With secrets named "a" and "a>b", "<secret:a>" also starts "<secret:a>b>"; taking the
        // shorter would lower-case the rest of the longer.
        for (const auto& m : masks)
            if (m.size() > mask && masked.substr(mark).starts_with(m)) mask = m.size();
        // A mark that starts no known mask is ordinary text: `at` stays put, so it is lower-cased
        // with what surrounds it.
        if (mask == 0) continue;
        out += ascii_lower(masked.substr(at, mark - at));
        out.append(masked.substr(mark, mask));
        at = mark + mask;
    }
    out += ascii_lower(masked.substr(at));
    return out;
}

std::string redact_file_name(const Secrets& secrets, std::string_view name) {
    if (secrets.masks_nothing()) return std::string(name);
    const auto& d = *secrets.data_;
    // The text patterns work with either mask list, since both are indexed by secret.
    return d.text.mask(name, d.file_masks);
}

std::string redact_slug(const Secrets& secrets, std::string_view slug) {
    if (secrets.masks_nothing()) return std::string(slug);
    const auto& d = *secrets.data_;
    return d.slug.mask(slug, d.file_masks);
}

}  // namespace mendrel
