#pragma once
// A test's selector: one of eight kinds, as the script's selector objects
// are read into them. Nested selectors (`within`, the narrowed `inner`) are
// owned by their parent; copying a selector copies them deeply.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/query.hpp"
#include "documents/script/operation_row.hpp"

namespace mendrel::runner {

// A deep-copied owning pointer, so selectors stay plain values.
template <class T>
class Boxed {
public:
    Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : p_(std::make_unique<T>(*other.p_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }
    bool operator==(const Boxed& other) const { return *p_ == *other.p_; }

private:
    std::unique_ptr<T> p_;
};

struct Selector;

namespace sel {

struct Role {
    std::optional<std::string> role;
    std::optional<std::string> name;
    bool operator==(const Role&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Css {
    std::string css;
    bool operator==(const Css&) const = default;
};
struct XPath {
    std::string xpath;
    bool operator==(const XPath&) const = default;
};
struct Pierce {
    std::string pierce;
    bool operator==(const Pierce&) const = default;
};
struct Desktop {
    desktop::Query query;
    bool operator==(const Desktop& o) const { return desktop::query_to_value(query) == desktop::query_to_value(o.query); }
};
struct Narrowed {
    std::optional<std::string> frame;
    std::optional<Boxed<Selector>> within;
    bool exact = false;
    std::optional<Boxed<Selector>> inner;  // absent when it names only a frame
    bool operator==(const Narrowed&) const;
};
// An image template's threshold is how alike a place must be to the
// picture: in (0, 1], 0.9 when left out. The declarations and the reference
// tell it so; a test holds them to these.
inline constexpr double kImageThreshold = 0.9;
inline constexpr documents::script_api::OptionRange kImageThresholdRange{0, 1, false, true, false, true};

struct Image {
    std::string image;                   // a file name among the test's files
    double threshold = kImageThreshold;  // in kImageThresholdRange
    bool operator==(const Image&) const = default;
};

}  // namespace sel

struct Selector {
    using Kind = std::variant<sel::Role, sel::Text, sel::Css, sel::XPath, sel::Pierce, sel::Desktop, sel::Narrowed,
                              sel::Image>;
    Kind kind;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const Selector&) const = default;
};

inline bool sel::Narrowed::operator==(const Narrowed& o) const {
    return frame == o.frame && within == o.within && exact == o.exact && inner == o.inner;
}

}  // namespace mendrel::runner
