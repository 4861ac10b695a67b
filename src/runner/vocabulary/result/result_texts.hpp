#pragma once
// Every text a run's result carries, reached by the result's own shape: a
// text field added to the result or to one of its records is reached with
// the others, without a list of fields to keep up. What is not reached is
// named here: the names the result is filed under, which the server
// matches as they were delivered (the test, its monitor and environment,
// the script's hash), and an evidence item's part name and media type (a
// file name made masked, a fixed word) and its bytes (masked before they
// are added).

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/pfr.hpp>

#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

namespace detail {

template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T, class F>
void visit_texts(T& value, F& f) {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, std::string>) {
        f(value);
    } else if constexpr (std::is_same_v<V, Evidence>) {
        boost::pfr::for_each_field(value, [&](auto& field) {
            const void* at = &field;
            if (at == &value.part || at == &value.media_type || at == &value.bytes) return;
            visit_texts(field, f);
        });
    } else if constexpr (std::is_same_v<V, RunResult>) {
        boost::pfr::for_each_field(value, [&](auto& field) {
            const void* at = &field;
            if (at == &value.test || at == &value.monitor || at == &value.environment || at == &value.script_hash)
                return;
            visit_texts(field, f);
        });
    } else if constexpr (requires { typename V::value_type; value.has_value(); }) {
        if (value) visit_texts(*value, f);
    } else if constexpr (requires { typename V::value_type; value.begin(); } && !IsStdArray<V>::value) {
        for (auto& item : value) visit_texts(item, f);
    } else if constexpr (std::is_class_v<V> && std::is_aggregate_v<V> && !IsStdArray<V>::value) {
        boost::pfr::for_each_field(value, [&](auto& field) { visit_texts(field, f); });
    }
    // Numbers, words, instants and ids hold no text.
}

}  // namespace detail

// Calls `f` with every text of `result` (a std::string&), in the order of
// the fields.
template <class F>
void for_each_result_text(RunResult& result, F&& f) {
    detail::visit_texts(result, f);
}

}  // namespace mendrel::runner
