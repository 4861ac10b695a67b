#pragma once
// The error every operation throws: a message plus the contexts added on the
// way up, printed outermost first and joined by ": ".

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendrel {

class Error : public std::exception {
public:
    explicit Error(std::string message);

    // Wraps the error in one more context (the caller's view of what failed).
    Error& context(std::string outer);
    [[nodiscard]] Error with_context(std::string outer) const&;
    [[nodiscard]] Error with_context(std::string outer) &&;

    // The innermost message, without contexts.
    [[nodiscard]] const std::string& root() const { return chain_.front(); }
    // Messages from the outermost context down to the root cause.
    [[nodiscard]] std::vector<std::string> chain() const;
    // The chain joined by ": ".
    [[nodiscard]] const std::string& display() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    void rebuild();
    std::vector<std::string> chain_;  // root first
    std::string text_;
};

// Runs `fn`; an Error (or any std::exception) leaving it gets `outer` added.
template <class Fn>
auto with_context(std::string_view outer, Fn&& fn) -> decltype(fn()) {
    try {
        return std::forward<Fn>(fn)();
    } catch (Error& e) {
        e.context(std::string(outer));
        throw;
    } catch (const std::exception& e) {
        throw Error(e.what()).with_context(std::string(outer));
    }
}

}  // namespace mendrel
