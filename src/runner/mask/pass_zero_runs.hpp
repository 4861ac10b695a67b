#pragma once
// The runs of zeros in a text long enough to be an escape's padding (a
// reference or a `\u{...}` holds any number of zeros before its digits).
// How near one another the marks of a MIME word's head stand is told with
// that padding taken out, so that no amount of it moves a mark out of
// reach: `squeezed` gives a place less the padding before it, `ahead` and
// `behind` the places so many squeezed places away. A text without such
// runs reads as it stands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace mendrel::spelling {

class ZeroRuns {
public:
    // Zeros in a row from this many on count as padding.
    static constexpr size_t kLong = 8;

    // Finds the runs of `text`, once.
    void read(std::string_view text) {
        if (read_) return;
        read_ = true;
        static constexpr char kZeros[kLong] = {'0', '0', '0', '0', '0', '0', '0', '0'};
        size_t at = 0, before = 0;
        while (at + kLong <= text.size()) {
            const void* hit = memmem(text.data() + at, text.size() - at, kZeros, kLong);
            if (!hit) break;
            const size_t begin = static_cast<const char*>(hit) - text.data();
            size_t end = begin + kLong;
            while (end < text.size() && text[end] == '0') ++end;
            runs_.push_back(Run{begin, end, before});
            before += end - begin;
            at = end;
        }
    }
    bool empty() const { return runs_.empty(); }

    // `p` less the padding before it.
    size_t squeezed(size_t p) const { return p - padding_before(p); }

    // The first place whose squeezed distance past `p` is `width`.
    size_t ahead(size_t p, size_t width) const {
        if (runs_.empty()) return p + width;
        return first_at(squeezed(p) + width);
    }

    // The first place whose squeezed distance before `p` is at most
    // `width` (0 when the text begins nearer).
    size_t behind(size_t p, size_t width) const {
        if (runs_.empty()) return p > width ? p - width : 0;
        const size_t s = squeezed(p);
        return s > width ? first_at(s - width) : 0;
    }

    // The end of the run that holds `p`, or `p` where none does.
    size_t past(size_t p) const {
        auto it = std::upper_bound(runs_.begin(), runs_.end(), p, [](size_t x, const Run& r) { return x < r.begin; });
        if (it == runs_.begin()) return p;
        --it;
        return p < it->end ? it->end : p;
    }
    // Where the first run that ends past `p` begins (SIZE_MAX when none).
    size_t next_run(size_t p) const {
        auto it = std::upper_bound(runs_.begin(), runs_.end(), p, [](size_t x, const Run& r) { return x < r.end; });
        return it == runs_.end() ? SIZE_MAX : it->begin;
    }

private:
    struct Run {
        size_t begin, end;  // the run's zeros
        size_t before;      // the padding of the runs before it
    };

    // The first place `s` squeezed places in. A run's places all squeeze to
    // where it begins, less the padding before it, and each run begins one
    // squeezed place or more past the one before ends.
    size_t first_at(size_t s) const {
        auto it = std::lower_bound(runs_.begin(), runs_.end(), s,
                                   [](const Run& r, size_t x) { return r.begin - r.before < x; });
        if (it == runs_.begin()) return s;
        --it;
        return s + it->before + (it->end - it->begin);
    }

    size_t padding_before(size_t p) const {
        auto it = std::upper_bound(runs_.begin(), runs_.end(), p, [](size_t x, const Run& r) { return x < r.begin; });
        if (it == runs_.begin()) return 0;
        --it;
        return it->before + (std::min(p, it->end) - it->begin);
    }

    bool read_ = false;
    std::vector<Run> runs_;
};

}  // namespace mendrel::spelling
