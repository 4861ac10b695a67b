/*
 * Stores an error's messages root first and rebuilds the joined text after each change, so reading
 * it only hands out a finished string.
 */
#include "core/error.hpp"

namespace mendrel {

Error::Error(std::string message) {
    chain_.push_back(std::move(message));
    rebuild();
}

Error& Error::context(std::string outer) {
    chain_.push_back(std::move(outer));
    rebuild();
    return *this;
}

Error Error::with_context(std::string outer) const& {
    Error copy = *this;
    copy.context(std::move(outer));
    return copy;
}

Error Error::with_context(std::string outer) && {
    context(std::move(outer));
    // `*this` is an lvalue even here; without the move the chain would be copied.
    return std::move(*this);
}

std::vector<std::string> Error::chain() const {
    return {chain_.rbegin(), chain_.rend()};
}

void Error::rebuild() {
    text_.clear();
    // Walks backwards: root "a" wrapped in "b" reads "b: a".
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (!text_.empty()) text_ += ": ";
        text_ += *it;
    }
}

}  // namespace mendrel
