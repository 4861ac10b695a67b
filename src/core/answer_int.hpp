#pragma once
// The integer rule of the listener's enrollment, check-in and configuration
// answers. Where the other readers take an integer written beyond 64 bits
// for the float it reads as (an invalid type), these answers call it what it
// is: an integer outside the field's range, an invalid value.

#include <string>
#include <string_view>

#include "core/record.hpp"

namespace mendrel::json {

template <class T>
struct AnswerInt {
    using value_type = T;
    static constexpr std::string_view expecting = Int<T>::expecting;
    static T read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '-' && (*c < '0' || *c > '9')) return Int<T>::read(r);
        return positioned(r, [&] {
            const size_t start = r.index();
            const bool negative = *c == '-';
            if (negative) r.eat();
            const TextReader::Number n = r.parse_integer(!negative);
            const std::string_view written = r.text().substr(start, r.index() - start);
            if (n.kind == TextReader::Number::Kind::F64 && written.find_first_of(".eE") == std::string_view::npos)
                throw invalid_value(Unexpected::other("integer `" + std::string(written) + "`"), expecting);
            return Int<T>::visit(n);
        });
    }
    static T from(Json&& v) { return Int<T>::from(std::move(v)); }
    static Json to_value(T v) { return Int<T>::to_value(v); }
    static void write_text(std::string& out, T v) { Int<T>::write_text(out, v); }
};

}  // namespace mendrel::json
