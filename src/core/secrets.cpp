#include "core/secrets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/secrets_forms.hpp"

namespace mendrel {

namespace {

// The patterns of one kind of masking and an index that finds, at a place
// of a text, the longest pattern starting there with a look at one or two
// bytes where none does: masking a long text costs about one table look per
// byte, however many forms the secrets have.
class PatternSet {
public:
    struct Pattern {
        std::string text;
        uint32_t secret;  // index into the run's masks
    };

    // A pattern equal to one already taken is not taken again: the first
    // secret (in name order) keeps it.
    void add(std::string text, uint32_t secret) {
        if (text.empty()) return;
        for (const auto& p : patterns_)
            if (p.text == text) return;
        patterns_.push_back(Pattern{std::move(text), secret});
    }

    void build() {
        // By first two bytes, longest first within them (stable: the order
        // of taking decides between equal lengths).
        std::stable_sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
            const bool a_long = a.text.size() > 1, b_long = b.text.size() > 1;
            if (a_long != b_long) return a_long;
            if (a_long && key(a.text, 0) != key(b.text, 0)) return key(a.text, 0) < key(b.text, 0);
            return a.text.size() > b.text.size();
        });
        single_.fill(-1);
        for (size_t i = 0; i < patterns_.size(); ++i) {
            const std::string& t = patterns_[i].text;
            const auto first = static_cast<unsigned char>(t[0]);
            if (t.size() == 1) {
                if (single_[first] < 0) single_[first] = static_cast<int32_t>(i);
                continue;
            }
            const uint16_t k = key(t, 0);
            starts_[first] = true;
            if (!has_pair(k)) {
                pairs_[k >> 6] |= uint64_t{1} << (k & 63);
                groups_.push_back({k, static_cast<uint32_t>(i)});
            }
        }
        groups_.push_back({0, static_cast<uint32_t>(patterns_.size())});
        long_end_ = static_cast<uint32_t>(std::count_if(patterns_.begin(), patterns_.end(),
                                                        [](const Pattern& p) { return p.text.size() > 1; }));
    }

    bool empty() const { return patterns_.empty(); }

    // The longest pattern that starts at `at`, or none.
    const Pattern* match_at(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        if (starts_[c] && at + 1 < text.size()) {
            const uint16_t k = key(text, at);
            if (has_pair(k)) {
                auto group = std::lower_bound(groups_.begin(), groups_.end() - 1, k,
                                              [](const Group& g, uint16_t v) { return g.key < v; });
                const uint32_t end = (group + 1)->start;
                for (uint32_t i = group->start; i < end && i < long_end_; ++i) {
                    const std::string& p = patterns_[i].text;
                    if (p.size() <= text.size() - at && std::memcmp(text.data() + at, p.data(), p.size()) == 0)
                        return &patterns_[i];
                }
            }
        }
        return single_[c] < 0 ? nullptr : &patterns_[static_cast<size_t>(single_[c])];
    }

    // `text` with every pattern, leftmost first, replaced by `mask_of` its
    // secret; the masks are not looked at again.
    template <class MaskOf>
    std::string mask(std::string_view text, const MaskOf& mask_of) const {
        if (patterns_.empty()) return std::string(text);
        std::string out;
        size_t copied = 0;
        for (size_t i = 0; i < text.size();) {
            const Pattern* hit = match_at(text, i);
            if (!hit) {
                ++i;
                continue;
            }
            if (out.empty()) out.reserve(text.size());
            out.append(text.substr(copied, i - copied));
            out += mask_of(hit->secret);
            i += hit->text.size();
            copied = i;
        }
        if (copied == 0) return std::string(text);
        out.append(text.substr(copied));
        return out;
    }

private:
    struct Group {
        uint16_t key;
        uint32_t start;
    };

    static uint16_t key(std::string_view text, size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                     static_cast<unsigned char>(text[at + 1]));
    }
    bool has_pair(uint16_t k) const { return (pairs_[k >> 6] >> (k & 63)) & 1; }

    std::vector<Pattern> patterns_;
    std::array<bool, 256> starts_{};            // some pattern of two or more bytes starts with the byte
    std::array<uint64_t, 1024> pairs_{};        // some such pattern starts with the two bytes
    std::vector<Group> groups_;                 // by key, then an end marker
    std::array<int32_t, 256> single_{};         // the one-byte pattern of each byte, or -1
    uint32_t long_end_ = 0;                     // patterns of two or more bytes come first
};

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string name_slug(std::string_view name) {
    std::string slug = secret_slug_form(name);
    return slug.empty() ? std::string("secret") : "secret-" + slug;
}

}  // namespace

struct Secrets::Data {
    Table values;
    std::vector<std::string> masks;       // "<secret:NAME>" by secret index
    std::vector<std::string> file_masks;  // "secret-name"
    PatternSet text;
    PatternSet lowered;
    PatternSet slug;
};

Secrets::Secrets(Table values, const Table& extra) {
    auto data = std::make_shared<Data>();
    data->values = std::move(values);
    data->values.insert(extra.begin(), extra.end());
    for (const auto& [name, value] : data->values) {
        if (value.empty()) continue;
        const auto index = static_cast<uint32_t>(data->masks.size());
        data->masks.push_back(fmt::format("<secret:{}>", name));
        data->file_masks.push_back(name_slug(name));
        for (auto& form : secret_text_forms(value)) {
            data->lowered.add(lower_ascii(form), index);
            data->text.add(std::move(form), index);
        }
        data->slug.add(secret_slug_form(value), index);
    }
    data->text.build();
    data->lowered.build();
    data->slug.build();
    data_ = std::move(data);
}

const Secrets::Table& Secrets::values() const {
    static const Table none;
    return data_ ? data_->values : none;
}

bool Secrets::empty() const { return !data_ || data_->values.empty(); }

bool Secrets::masks_nothing() const { return !data_ || data_->masks.empty(); }

std::string redact_text(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    return d.text.mask(text, [&](uint32_t i) -> const std::string& { return d.masks[i]; });
}

std::string redact_lowered(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    return d.lowered.mask(text, [&](uint32_t i) -> const std::string& { return d.masks[i]; });
}

std::string redact_file_name(const Secrets& secrets, std::string_view name) {
    if (secrets.masks_nothing()) return std::string(name);
    const auto& d = *secrets.data_;
    return d.text.mask(name, [&](uint32_t i) -> const std::string& { return d.file_masks[i]; });
}

std::string redact_slug(const Secrets& secrets, std::string_view slug) {
    if (secrets.masks_nothing()) return std::string(slug);
    const auto& d = *secrets.data_;
    return d.slug.mask(slug, [&](uint32_t i) -> const std::string& { return d.file_masks[i]; });
}

}  // namespace mendrel
