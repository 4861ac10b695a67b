#pragma once
// Declares the words of an enumeration of the worker protocol, in the order
// of its values.

#include <string_view>
#include <vector>

#include "core/record.hpp"

#define DESKTOP_WORDS(E, ...)                                           \
    template <>                                                         \
    struct mendrel::json::Words<E> {                                    \
        static const std::vector<std::string_view>& list() {            \
            static const std::vector<std::string_view> w{__VA_ARGS__};  \
            return w;                                                   \
        }                                                               \
    };
