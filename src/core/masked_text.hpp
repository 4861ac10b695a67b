#pragma once
// The texts that leave the agent, by what they are.
//
// A run's or a session's text (an address, a title, a step's name, a
// page's or a script's text) leaves only as a MaskedText: masked with that
// run's secrets and cut to its bound. Only the masker (TextMasker, in the
// runner's mask) makes one, so a writer that takes a MaskedText cannot be
// handed a run's text that skipped the masking: that does not compile.
//
// A text that is no run's text (a setting, a path, an id the agent or the
// server made, a status word) is an OwnText: saying so is the caller's act,
// visible where it is made, and the layering check refuses one made in the
// runner and in the run and session wings of the agent, which hold runs'
// texts.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace mendrel {

class TextMasker;

class MaskedText {
public:
    // The empty text: nothing to mask.
    MaskedText() = default;

    const std::string& str() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    size_t size() const noexcept { return text_.size(); }
    // The text itself, for a writer that takes it whole.
    std::string take() && noexcept { return std::move(text_); }

    bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
    bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
    size_t find(std::string_view p, size_t from = 0) const noexcept { return view().find(p, from); }
    std::string substr(size_t from, size_t n = std::string::npos) const { return text_.substr(from, n); }

    friend bool operator==(const MaskedText&, const MaskedText&) = default;
    friend bool operator==(const MaskedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const MaskedText& a, const MaskedText& b) noexcept { return a.text_ <=> b.text_; }
    friend std::ostream& operator<<(std::ostream& out, const MaskedText& t) { return out << t.text_; }

private:
    friend class TextMasker;
    explicit MaskedText(std::string text) noexcept : text_(std::move(text)) {}

    std::string text_;
};

// A text of the agent's own, never a run's or a session's.
class OwnText {
public:
    explicit OwnText(std::string text) noexcept : text_(std::move(text)) {}
    explicit OwnText(std::string_view text) : text_(text) {}
    explicit OwnText(const char* text) : text_(text) {}

    const std::string& str() const noexcept { return text_; }
    std::string take() && noexcept { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace mendrel
