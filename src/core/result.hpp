#pragma once
// A value or an error, for operations whose failures are expected outcomes
// rather than exceptions.

#include <utility>
#include <variant>

namespace mendrel {

template <class T, class E>
class Result {
public:
    Result() : v_(std::in_place_index<1>) {}  // for futures; an error until set
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

}  // namespace mendrel
