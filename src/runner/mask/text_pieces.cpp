#include "runner/mask/text_pieces.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace mendrel {
namespace {

// A long piece is masked a part at a time, so that a run that ends stops
// its masking soon.
constexpr size_t kPart = 64 * 1024;

// The piece at `index` with up to `reach` bytes of the pieces before and
// after it, and where in that window the piece lies.
struct Window {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};

template <class Piece>
Window window_of(const std::vector<Piece>& pieces, size_t index, size_t reach) {
    auto view = [&](size_t i) -> std::string_view {
        if constexpr (std::is_pointer_v<Piece>) return *pieces[i];
        else return pieces[i];
    };
    std::string before;
    for (size_t i = index; i > 0 && before.size() < reach;) {
        const std::string_view p = view(--i);
        const size_t take = std::min(p.size(), reach - before.size());
        before.insert(0, p.substr(p.size() - take));
    }
    Window w;
    w.text = std::move(before);
    w.begin = w.text.size();
    w.text.append(view(index));
    w.end = w.text.size();
    size_t after = 0;
    for (size_t i = index + 1; i < pieces.size() && after < reach; ++i) {
        const std::string_view p = view(i);
        const size_t take = std::min(p.size(), reach - after);
        w.text.append(p.substr(0, take));
        after += take;
    }
    return w;
}

// The bytes [begin, end) of the window masked as they stand in it, a part
// at a time; none once `stop` says so.
std::optional<std::string> masked_piece(const Secrets& secrets, const Window& w, const std::function<bool()>* stop) {
    if (!stop || w.end - w.begin <= kPart) return redact_part(secrets, w.text, w.begin, w.end);
    std::string out;
    for (size_t at = w.begin; at < w.end;) {
        if ((*stop)()) return std::nullopt;
        size_t next = std::min(w.end, at + kPart);
        // A part ends between characters.
        while (next < w.end && (static_cast<unsigned char>(w.text[next]) & 0xC0) == 0x80) ++next;
        out += redact_part(secrets, w.text, at, next);
        at = next;
    }
    return out;
}

}  // namespace

std::vector<std::string> redact_pieces(const Secrets& secrets, const std::vector<std::string_view>& pieces) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    if (secrets.masks_nothing() || pieces.size() < 2) {
        for (std::string_view p : pieces) out.push_back(secrets.masks_nothing() ? std::string(p) : redact_text(secrets, p));
        return out;
    }
    const size_t reach = mask_overlap(secrets);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // An empty piece shows nothing of a secret around it.
        if (pieces[i].empty()) {
            out.emplace_back();
            continue;
        }
        const Window w = window_of(pieces, i, reach);
        out.push_back(redact_part(secrets, w.text, w.begin, w.end));
    }
    return out;
}

bool redact_pieces_in_place(const Secrets& secrets, const std::vector<std::string*>& pieces,
                            const std::function<bool()>* stop) {
    if (secrets.masks_nothing() || pieces.empty()) return true;
    if (pieces.size() == 1) {
        if (!stop) {
            *pieces[0] = redact_text(secrets, *pieces[0]);
            return true;
        }
        auto masked = redact_text_until(secrets, *pieces[0], *stop);
        if (!masked) return false;
        *pieces[0] = std::move(*masked);
        return true;
    }
    const size_t reach = mask_overlap(secrets);
    // Each piece is masked beside its neighbours as they came, so the
    // masked ones are kept aside until every piece is done.
    std::vector<std::string> masked(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (stop && (*stop)()) return false;
        if (pieces[i]->empty()) continue;
        auto m = masked_piece(secrets, window_of(pieces, i, reach), stop);
        if (!m) return false;
        masked[i] = std::move(*m);
    }
    for (size_t i = 0; i < pieces.size(); ++i) *pieces[i] = std::move(masked[i]);
    return true;
}

}  // namespace mendrel
