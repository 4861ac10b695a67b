#pragma once
// One mechanism for reading records, on three paths:
//   - the text path, at a TextReader's position inside a larger document,
//     with " at line L column C" on every failure;
//   - the value path, from a parsed JSON value tree, with no position;
//   - the node path, from another tree (a TOML document) through
//     ValueNode: members in that tree's order, each failure placed where the
//     failing value (or unknown key) stands.
//
// A record is a plain struct described by a field table: key, value rule and
// whether it is required; members it does not know are skipped or refused.
// An absent non-required field keeps the struct's default member value.
// Value rules are small types with `read(TextReader&)`, `from(Json&&)` and an
// expectation text; rules compose (ListOf<Str>, MapOf<Any>, Opt<Nested<X>>).
// On the node path a rule that descends into a tree has `from_node`; any
// other rule reads the node's JSON form through `from`.
//
// On the value path every failure carries the path of the failing value
// (`PathError`), and a rule with `to_value` writes its value back, so a
// record described by one field table both reads and writes itself. A rule
// with `write_text` (or `to_value`) also writes JSON text directly, so a
// record whose members have a declared order writes them in that order
// (`write_record_text`); a field only written is passed over by readers.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/rfc3339.hpp"
#include "core/uuid.hpp"
#include "core/value_node.hpp"

namespace mendrel::json {

// ---------------------------------------------------------------------------
// Field paths (the value path)

// One step from a value down to a part of it: a table key, an array index,
// the word of an enumeration given in its one-key table form, or a key that
// cannot be named.
struct PathSegment {
    enum class Kind { Key, Index, Variant, Unknown };
    Kind kind = Kind::Unknown;
    std::string text;  // Key, Variant
    size_t index = 0;  // Index

    static PathSegment key(std::string_view k) { return {Kind::Key, std::string(k), 0}; }
    static PathSegment at(size_t i) { return {Kind::Index, {}, i}; }
    static PathSegment variant(std::string_view w) { return {Kind::Variant, std::string(w), 0}; }
    static PathSegment unknown() { return {}; }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct FieldPath {
    std::vector<PathSegment> segments;

    bool empty() const { return segments.empty(); }
    // "." when empty; keys and words as they stand, "[i]" for an index with
    // nothing before it, "?" for an unknown segment, "." between the others:
    // routes[0].target, stages.edge.resources, [2].
    std::string text() const {
        if (segments.empty()) return ".";
        std::string out;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (s.kind == PathSegment::Kind::Index) {
                out += "[" + std::to_string(s.index) + "]";
                continue;
            }
            if (i) out += ".";
            out += s.kind == PathSegment::Kind::Unknown ? std::string("?") : s.text;
        }
        return out;
    }
    friend bool operator==(const FieldPath&, const FieldPath&) = default;
};

// A failure of the value path with the path of the failing value below the
// point where the read began. The innermost failure decides the path: each
// enclosing level only puts its own segment in front.
class PathError : public ReadError {
public:
    PathError(const ReadError& error, FieldPath path) : ReadError(error), path_(std::move(path)) {}
    const FieldPath& path() const { return path_; }
    void prepend(PathSegment segment) { path_.segments.insert(path_.segments.begin(), std::move(segment)); }

private:
    FieldPath path_;
};

// Runs `fn` reading the part named by `segment`.
template <class Fn>
auto under(PathSegment segment, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (PathError& e) {
        e.prepend(std::move(segment));
        throw;
    } catch (ReadError& e) {
        throw PathError(e, FieldPath{{std::move(segment)}});
    }
}

// A failure placed at `segment` below the current value.
inline PathError error_at(PathSegment segment, const ReadError& error) {
    return PathError(error, FieldPath{{std::move(segment)}});
}

// ---------------------------------------------------------------------------
// Value rules

// Runs `fn` as one deserialize call: a failure without a position is placed
// at the reader's index when it leaves.
template <class Fn>
auto positioned(TextReader& r, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (ReadError& e) {
        if (e.has_position()) throw;
        throw r.fix_position(std::move(e));
    }
}

// Reads the inside of an array or object whose opening bracket is next:
// `body` reads the members, then the closing bracket is taken. When `body`
// fails, the closing bracket is still looked for, so the failure is placed
// after the collection the way the rest of the reader places it.
template <class Body>
auto within(TextReader& r, bool seq, Body&& body) -> decltype(body()) {
    return positioned(r, [&] {
        r.enter();
        std::optional<decltype(body())> out;
        std::optional<ReadError> failure;
        try {
            out.emplace(body());
        } catch (ReadError& e) {
            failure = std::move(e);
        }
        r.leave();
        if (failure) {
            try {
                seq ? r.end_seq() : r.end_map();
            } catch (ReadError&) {
            }
            throw std::move(*failure);
        }
        seq ? r.end_seq() : r.end_map();
        return std::move(*out);
    });
}

// A value of the node path through rule R: its own `from_node` when it has
// one, else `from` on the node's JSON form. A value JSON cannot hold (a TOML
// datetime) is of the wrong type for every such rule.
template <class R>
typename R::value_type node_value(const ValueNode& node) {
    if constexpr (requires { R::from_node(node); }) {
        return R::from_node(node);
    } else {
        auto v = node.to_json();
        if (!v) throw invalid_type(node.unexpected(), R::expecting);
        return R::from(std::move(*v));
    }
}

// The JSON text of a value through rule R: its own `write_text` when it has
// one, else the text of its `to_value`.
template <class R>
concept TextWriting = requires(std::string& out, const typename R::value_type& v) { R::write_text(out, v); } ||
                      requires(const typename R::value_type& v) { R::to_value(v); };

template <class R>
void write_value_text(std::string& out, const typename R::value_type& v) {
    if constexpr (requires { R::write_text(out, v); }) R::write_text(out, v);
    else write_to(out, R::to_value(v));
}

struct Str {
    using value_type = std::string;
    static constexpr std::string_view expecting = "a string";
    static std::string read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '"') throw r.peek_invalid_type(expecting);
        r.eat();
        return r.parse_str();
    }
    static std::string from(Json&& v) {
        if (!v.is_string()) throw invalid_type(Unexpected::of(v), expecting);
        return std::move(v.get_ref<std::string&>());
    }
    static Json to_value(const std::string& v) { return Json(v); }
    static void write_text(std::string& out, const std::string& v) { write_string(out, v); }
};

// A file system path given as text.
struct PathStr {
    using value_type = std::filesystem::path;
    static constexpr std::string_view expecting = "path string";
    static std::filesystem::path read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '"') throw r.peek_invalid_type(expecting);
        r.eat();
        return std::filesystem::path(r.parse_str());
    }
    static std::filesystem::path from(Json&& v) {
        if (!v.is_string()) throw invalid_type(Unexpected::of(v), expecting);
        return std::filesystem::path(std::move(v.get_ref<std::string&>()));
    }
    static Json to_value(const std::filesystem::path& v) { return Json(v.string()); }
};

struct Bool {
    using value_type = bool;
    static constexpr std::string_view expecting = "a boolean";
    static bool read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c == 't') {
            r.eat();
            r.parse_ident("rue");
            return true;
        }
        if (*c == 'f') {
            r.eat();
            r.parse_ident("alse");
            return false;
        }
        throw r.peek_invalid_type(expecting);
    }
    static bool from(Json&& v) {
        if (!v.is_boolean()) throw invalid_type(Unexpected::of(v), expecting);
        return v.get<bool>();
    }
    static Json to_value(bool v) { return Json(v); }
};

namespace detail {
template <class T> constexpr std::string_view int_name();
template <> constexpr std::string_view int_name<uint8_t>() { return "u8"; }
template <> constexpr std::string_view int_name<uint16_t>() { return "u16"; }
template <> constexpr std::string_view int_name<uint32_t>() { return "u32"; }
template <> constexpr std::string_view int_name<uint64_t>() { return "u64"; }
template <> constexpr std::string_view int_name<int32_t>() { return "i32"; }
template <> constexpr std::string_view int_name<int64_t>() { return "i64"; }

template <class T>
T int_from_unsigned(uint64_t u) {
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw invalid_value(Unexpected::unsigned_(u), int_name<T>());
    return static_cast<T>(u);
}
template <class T>
T int_from_signed(int64_t i) {
    if constexpr (std::is_unsigned_v<T>) {
        throw invalid_value(Unexpected::signed_(i), int_name<T>());
    } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()))
            throw invalid_value(Unexpected::signed_(i), int_name<T>());
        return static_cast<T>(i);
    }
}
}  // namespace detail

template <class T>
struct Int {
    using value_type = T;
    static constexpr std::string_view expecting = detail::int_name<T>();
    static T visit(const TextReader::Number& n) {
        switch (n.kind) {
            case TextReader::Number::Kind::U64: return detail::int_from_unsigned<T>(n.u);
            case TextReader::Number::Kind::I64: return detail::int_from_signed<T>(n.i);
            default: throw invalid_type(Unexpected::float_(n.f), expecting);
        }
    }
    static T read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        return positioned(r, [&] {
            if (*c == '-') {
                r.eat();
                return visit(r.parse_integer(false));
            }
            if (*c >= '0' && *c <= '9') return visit(r.parse_integer(true));
            throw r.peek_invalid_type(expecting);
        });
    }
    static T from(Json&& v) {
        if (v.is_number_unsigned()) return detail::int_from_unsigned<T>(v.get<uint64_t>());
        if (v.is_number_integer()) {
            auto i = v.get<int64_t>();
            if (i >= 0) return detail::int_from_unsigned<T>(static_cast<uint64_t>(i));
            return detail::int_from_signed<T>(i);
        }
        throw invalid_type(Unexpected::of(v), expecting);
    }
    static Json to_value(T v) { return Json(v); }
    static void write_text(std::string& out, T v) { out += std::to_string(v); }
};
using U32 = Int<uint32_t>;
using U64 = Int<uint64_t>;
using I32 = Int<int32_t>;
using U16 = Int<uint16_t>;

struct F64 {
    using value_type = double;
    static constexpr std::string_view expecting = "f64";
    static double visit(const TextReader::Number& n) {
        switch (n.kind) {
            case TextReader::Number::Kind::U64: return static_cast<double>(n.u);
            case TextReader::Number::Kind::I64: return static_cast<double>(n.i);
            default: return n.f;
        }
    }
    static double read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c == '-') {
            r.eat();
            return visit(r.parse_integer(false));
        }
        if (*c >= '0' && *c <= '9') return visit(r.parse_integer(true));
        throw r.peek_invalid_type(expecting);
    }
    static double from(Json&& v) {
        if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
        if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
        if (v.is_number_float()) return v.get<double>();
        throw invalid_type(Unexpected::of(v), expecting);
    }
    // A value that is not finite has no number in the tree: null.
    static Json to_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
};

// Any JSON value, kept as a value tree.
struct Any {
    using value_type = Json;
    static constexpr std::string_view expecting = "any valid JSON value";
    static Json read(TextReader& r) { return r.parse_any(); }
    static Json from(Json&& v) { return std::move(v); }
    static Json to_value(const Json& v) { return v; }
};

// Null gives none; anything else goes through the inner rule.
template <class R>
struct Opt {
    using value_type = std::optional<typename R::value_type>;
    static constexpr std::string_view expecting = R::expecting;
    static value_type read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (c && *c == 'n') {
            r.eat();
            r.parse_ident("ull");
            return std::nullopt;
        }
        return R::read(r);
    }
    static value_type from(Json&& v) {
        if (v.is_null()) return std::nullopt;
        return R::from(std::move(v));
    }
    static value_type from_node(const ValueNode& n) {
        if (n.shape() == ValueNode::Shape::Scalar) {
            auto v = n.scalar();
            if (v && v->is_null()) return std::nullopt;
        }
        return node_value<R>(n);
    }
    static Json to_value(const value_type& v)
        requires requires(const typename R::value_type& e) { R::to_value(e); }
    {
        return v ? R::to_value(*v) : Json(nullptr);
    }
    static void write_text(std::string& out, const value_type& v)
        requires TextWriting<R>
    {
        if (v) write_value_text<R>(out, *v);
        else out += "null";
    }
};

// At most this much element storage is reserved up front for a list read
// from the value tree, however long its array; beyond it the list grows.
inline constexpr size_t kListReserveBytes = 1048576;

template <class R>
struct ListOf {
    using value_type = std::vector<typename R::value_type>;
    static constexpr std::string_view expecting = "a sequence";
    static value_type read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '[') throw r.peek_invalid_type(expecting);
        return within(r, true, [&] {
            value_type out;
            bool first = true;
            while (r.seq_next(first)) out.push_back(R::read(r));
            return out;
        });
    }
    static value_type from(Json&& v) {
        if (!v.is_array()) throw invalid_type(Unexpected::of(v), expecting);
        value_type out;
        auto& arr = v.get_ref<Json::array_t&>();
        constexpr size_t most = std::max<size_t>(1, kListReserveBytes / sizeof(typename R::value_type));
        if (!arr.empty()) out.reserve(std::min(arr.size(), most));
        for (size_t i = 0; i < arr.size(); ++i)
            out.push_back(under(PathSegment::at(i), [&] { return R::from(std::move(arr[i])); }));
        return out;
    }
    static Json to_value(const value_type& v)
        requires requires(const typename R::value_type& e) { R::to_value(e); }
    {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(R::to_value(e));
        return out;
    }
    static void write_text(std::string& out, const value_type& v)
        requires TextWriting<R>
    {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            write_value_text<R>(out, v[i]);
        }
        out += ']';
    }
    static value_type from_node(const ValueNode& n) {
        if (n.shape() != ValueNode::Shape::Seq) throw invalid_type(n.unexpected(), expecting);
        value_type out;
        n.each_element([&](const ValueNode& e) { out.push_back(placed_at(e, [&] { return node_value<R>(e); })); });
        return out;
    }
};

// Text keys; on the text path a repeated key keeps its later value.
template <class R>
struct MapOf {
    using value_type = std::map<std::string, typename R::value_type>;
    static constexpr std::string_view expecting = "a map";
    static value_type read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '{') throw r.peek_invalid_type(expecting);
        return within(r, false, [&] {
            value_type out;
            bool first = true;
            while (auto key = r.map_next_key(first)) {
                r.parse_object_colon();
                out.insert_or_assign(std::move(*key), R::read(r));
            }
            return out;
        });
    }
    static value_type from(Json&& v) {
        if (!v.is_object()) throw invalid_type(Unexpected::of(v), expecting);
        value_type out;
        for (auto& [k, e] : v.get_ref<Json::object_t&>())
            out.emplace(k, under(PathSegment::key(k), [&] { return R::from(std::move(e)); }));
        return out;
    }
    static Json to_value(const value_type& v)
        requires requires(const typename R::value_type& e) { R::to_value(e); }
    {
        Json out = Json::object();
        for (const auto& [k, e] : v) out[k] = R::to_value(e);
        return out;
    }
    static void write_text(std::string& out, const value_type& v)
        requires TextWriting<R>
    {
        ObjectWriter w(out);
        for (const auto& [k, e] : v) write_value_text<R>(w.key(k), e);
        w.end();
    }
    static value_type from_node(const ValueNode& n) {
        if (n.shape() != ValueNode::Shape::Map) throw invalid_type(n.unexpected(), expecting);
        value_type out;
        n.each_member([&](std::string_view key, const ValueNode& e) {
            out.emplace(std::string(key), placed_at(e, [&] { return node_value<R>(e); }));
        });
        return out;
    }
};

// A rule of its own: the whole value is taken first, then `Fn::apply` turns
// it into the field's value (or throws its own message).
template <class Fn>
struct Whole {
    using value_type = decltype(Fn::apply(std::declval<Json&&>()));
    static constexpr std::string_view expecting = Fn::expecting;
    // A failure of the rule is placed by the enclosing record or collection
    // once it has closed, as for any other failure raised after a value.
    static value_type read(TextReader& r) { return Fn::apply(r.parse_any()); }
    static value_type from(Json&& v) { return Fn::apply(std::move(v)); }
    static Json to_value(const value_type& v)
        requires requires { Fn::to_value(v); }
    {
        return Fn::to_value(v);
    }
};

// ---------------------------------------------------------------------------
// UUIDs and RFC 3339 timestamps

namespace detail {
// Why a text is no UUID, for "UUID parsing failed: {}".
inline std::string uuid_fault(std::string_view t) {
    if (t.size() != 32 && t.size() != 36 && t.size() != 38 && t.size() != 45)
        return "invalid length: expected length 32 for simple format, found " + std::to_string(t.size());
    size_t start = t.size() == 38 ? 1 : t.size() == 45 ? 9 : 0;
    for (size_t i = start; i < t.size() - (t.size() == 38 ? 1 : 0); ++i) {
        char c = t[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-')
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(1, c) + "` at " + std::to_string(i + 1);
    }
    return "invalid group layout: expected groups of 8, 4, 4, 4 and 12 hexadecimal digits";
}
}  // namespace detail

// A UUID in any of its text forms: hyphenated, 32 bare digits, in braces,
// or after "urn:uuid:".
struct UuidText {
    using value_type = Uuid;
    static constexpr std::string_view expecting = "a formatted UUID string";
    static Uuid parse(const std::string& text) {
        if (auto u = Uuid::parse_any(text)) return *u;
        throw custom("UUID parsing failed: " + detail::uuid_fault(text));
    }
    static Uuid read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '"') throw r.peek_invalid_type(expecting);
        r.eat();
        std::string text = r.parse_str();
        return positioned(r, [&] { return parse(text); });
    }
    static Uuid from(Json&& v) {
        if (!v.is_string()) throw invalid_type(Unexpected::of(v), expecting);
        return parse(v.get_ref<const std::string&>());
    }
    // Written hyphenated in lower case.
    static Json to_value(const Uuid& v) { return Json(v.text()); }
    static void write_text(std::string& out, const Uuid& v) { write_string(out, v.text()); }
};

// An RFC 3339 date and time with a UTC offset, kept as the instant.
struct TimestampText {
    using value_type = Timestamp;
    static constexpr std::string_view expecting = "a timestamp string";
    static Timestamp parse(const std::string& text) {
        auto got = parse_rfc3339(text);
        if (auto* why = std::get_if<std::string>(&got)) throw custom(*why);
        return std::get<Timestamp>(got);
    }
    static Timestamp read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c != '"') throw r.peek_invalid_type(expecting);
        r.eat();
        std::string text = r.parse_str();
        return positioned(r, [&] { return parse(text); });
    }
    static Timestamp from(Json&& v) {
        if (!v.is_string()) throw invalid_type(Unexpected::of(v), expecting);
        return parse(v.get_ref<const std::string&>());
    }
};

// An RFC 3339 timestamp kept as an instant of the system clock; written in
// UTC ending in "Z".
struct InstantText {
    using value_type = std::chrono::system_clock::time_point;
    static constexpr std::string_view expecting = TimestampText::expecting;
    static value_type read(TextReader& r) { return TimestampText::read(r).time_point(); }
    static value_type from(Json&& v) { return TimestampText::from(std::move(v)).time_point(); }
    static Json to_value(const value_type& v) { return Json(format_rfc3339(v)); }
    static void write_text(std::string& out, const value_type& v) { write_string(out, format_rfc3339(v)); }
};

// ---------------------------------------------------------------------------
// Enumeration words

// `Words<E>` lists the words of E in order; E's values are 0, 1, 2, ...
template <class E>
struct Words;  // static const std::vector<std::string_view>& list();

template <class E>
std::optional<E> match_word(std::string_view word) {
    const auto& list = Words<E>::list();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == word) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
E word_or_fail(std::string_view word) {
    if (auto e = match_word<E>(word)) return *e;
    throw unknown_variant(word, Words<E>::list());
}

template <class E>
std::string_view word_of(E e) {
    return Words<E>::list().at(static_cast<size_t>(e));
}

// A word as a JSON string or as an object whose single member is the word
// set to null.
template <class E>
struct Word {
    using value_type = E;
    static constexpr std::string_view expecting = "string or map";
    static E read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) throw r.peek_error(Code::EofWhileParsingValue);
        if (*c == '"') {
            r.eat();
            std::string w = r.parse_str();
            return positioned(r, [&] { return word_or_fail<E>(w); });
        }
        if (*c != '{') throw r.peek_error(Code::ExpectedSomeValue);
        r.enter();
        E value;
        try {
            auto k = r.parse_whitespace();
            if (!k) throw r.peek_error(Code::EofWhileParsingObject);
            if (*k == '}') throw r.peek_error(Code::ExpectedSomeValue);
            if (*k != '"') throw r.peek_error(Code::KeyMustBeAString);
            r.eat();
            std::string w = r.parse_str();
            value = positioned(r, [&] { return word_or_fail<E>(w); });
            r.parse_object_colon();
            auto u = r.parse_whitespace();
            if (!u) throw r.peek_error(Code::EofWhileParsingValue);
            if (*u == 'n') {
                r.eat();
                r.parse_ident("ull");
            } else {
                throw r.peek_invalid_type("unit");
            }
        } catch (...) {
            r.leave();
            throw;
        }
        r.leave();
        auto e = r.parse_whitespace();
        if (!e) throw r.error(Code::EofWhileParsingObject);
        if (*e != '}') throw r.error(Code::ExpectedSomeValue);
        r.eat();
        return value;
    }
    static E from(Json&& v) {
        if (v.is_string()) return word_or_fail<E>(v.get_ref<const std::string&>());
        if (v.is_object()) {
            auto& obj = v.get_ref<Json::object_t&>();
            if (obj.size() != 1) throw invalid_value(Unexpected::map(), "map with a single key");
            auto& [k, inner] = *obj.begin();
            E value = word_or_fail<E>(k);
            // The content of the variant, placed under the word.
            if (!inner.is_null()) throw error_at(PathSegment::variant(k), invalid_type(Unexpected::of(inner), "unit"));
            return value;
        }
        throw invalid_type(Unexpected::of(v), expecting);
    }
    static Json to_value(E v) { return Json(std::string(word_of(v))); }
    static void write_text(std::string& out, E v) { write_string(out, word_of(v)); }
};

// ---------------------------------------------------------------------------
// Records

enum class Unknown { skip, refuse };

// When a writer puts a field into the table it writes: on every record; when
// the optional value is set; when the list or table has entries; when the
// flag is true; only when the flag is false; or unless the field holds the
// value a record takes when its key is absent (the record's default member
// value: "telegraf", "address", 0, ...).
enum class Write { always, if_set, if_any, if_true, if_false, unless_default };

template <class T>
struct FieldDesc {
    std::string_view key;
    bool required;
    void (*read_text)(TextReader&, T&);
    void (*read_value)(Json&&, T&);
    void (*read_node)(const ValueNode&, T&);
    std::string_view alt = {};  // a second spelling of the key
    Write write = Write::always;
    Json (*to_value)(const T&) = nullptr;  // none when the rule cannot write
    bool (*omitted)(const T&, Write) = nullptr;
    // In the array form its place must be filled (null where the rule
    // takes null), though a table may leave its key out.
    bool filled_in_array = false;
    // Its JSON text (none when the rule cannot write).
    void (*write_text)(std::string&, const T&) = nullptr;
    // Written but never read: readers see only the record's other fields
    // (`read_view`), so its key is as unknown to them as any other.
    bool written_only = false;
};

template <class T>
struct RecordDesc {
    std::string_view name;        // as messages show it: "struct <name>"
    std::vector<FieldDesc<T>> fields;
    Unknown unknown = Unknown::skip;

    std::string expecting() const { return "struct " + std::string(name); }
    std::string length_expecting() const {
        return "struct " + std::string(name) + " with " + std::to_string(fields.size()) +
               (fields.size() == 1 ? " element" : " elements");
    }
    // The field named by `key` or by its second spelling.
    int find(std::string_view key) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key || (!fields[i].alt.empty() && fields[i].alt == key)) return static_cast<int>(i);
        return -1;
    }
    // Every accepted key in declaration order, a second spelling right after
    // its field's key.
    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        for (auto& f : fields) {
            out.push_back(f.key);
            if (!f.alt.empty()) out.push_back(f.alt);
        }
        return out;
    }
};

// `nullable`: absent from a table the field keeps its default, but the array
// form must fill its place (null allowed where the rule reads null).
enum class Presence { required, defaulted, optional, nullable };

// The short names record descriptions use (using namespace json::presence).
namespace presence {
inline constexpr Presence req = Presence::required;
inline constexpr Presence opt = Presence::optional;
inline constexpr Presence def = Presence::defaulted;
}  // namespace presence

// field<&T::member, Rule>("key", Presence::required)
namespace detail {
template <class T, class M>
T class_of(M T::*);
}

namespace detail {
// `absent` is the value the field takes when its key is absent; it is only
// compared for records that can be compared.
template <class T, class V>
bool omitted_by(const V& v, const V& absent, Write w) {
    switch (w) {
        case Write::always: return false;
        case Write::if_set:
            if constexpr (requires { v.has_value(); }) return !v.has_value();
            else return false;
        case Write::if_any:
            if constexpr (requires { v.empty(); }) return v.empty();
            else return false;
        case Write::if_true:
            if constexpr (std::is_same_v<V, bool>) return !v;
            else return false;
        case Write::if_false:
            if constexpr (std::is_same_v<V, bool>) return v;
            else return false;
        case Write::unless_default:
            if constexpr (std::equality_comparable<T>) return v == absent;
            else return false;
    }
    return false;
}
}  // namespace detail

// field<&T::member, Rule>("key", Presence::required, Write::always); a field
// that is not required is written unless it holds its default value when no
// rule is given. field_alt adds a second spelling of the key.
template <auto Member, class R>
FieldDesc<decltype(detail::class_of(Member))> field(std::string_view key, Presence presence, Write write) {
    using T = decltype(detail::class_of(Member));
    using V = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;
    FieldDesc<T> f{
        key,
        presence == Presence::required,
        [](TextReader& r, T& rec) { rec.*Member = R::read(r); },
        [](Json&& v, T& rec) { rec.*Member = R::from(std::move(v)); },
        [](const ValueNode& n, T& rec) { rec.*Member = node_value<R>(n); },
    };
    f.write = write;
    f.filled_in_array = presence == Presence::nullable;
    if constexpr (requires(const V& v) { R::to_value(v); })
        f.to_value = [](const T& rec) -> Json { return R::to_value(rec.*Member); };
    if constexpr (TextWriting<R>) {
        f.write_text = [](std::string& out, const T& rec) { write_value_text<R>(out, rec.*Member); };
        f.omitted = [](const T& rec, Write w) {
            static const T absent{};
            return detail::omitted_by<T, V>(rec.*Member, absent.*Member, w);
        };
    }
    return f;
}

template <auto Member, class R>
FieldDesc<decltype(detail::class_of(Member))> field(std::string_view key, Presence presence) {
    return field<Member, R>(key, presence, presence == Presence::required ? Write::always : Write::unless_default);
}

template <auto Member, class R>
FieldDesc<decltype(detail::class_of(Member))> field_alt(std::string_view key, std::string_view alt,
                                                        Presence presence, Write write) {
    auto f = field<Member, R>(key, presence, write);
    f.alt = alt;
    return f;
}

// A field a record writes and its readers pass over.
template <auto Member, class R>
FieldDesc<decltype(detail::class_of(Member))> written_field(std::string_view key, Write write) {
    auto f = field<Member, R>(key, Presence::optional, write);
    f.written_only = true;
    return f;
}

// The record as readers see it: without its written-only fields.
template <class T>
RecordDesc<T> read_view(const RecordDesc<T>& d) {
    RecordDesc<T> out{d.name, {}, d.unknown};
    for (const auto& f : d.fields)
        if (!f.written_only) out.fields.push_back(f);
    return out;
}

namespace detail {

template <class T>
void visit_map_text(TextReader& r, const RecordDesc<T>& d, T& rec) {
    std::vector<bool> seen(d.fields.size());
    bool first = true;
    while (auto key = r.map_next_key(first)) {
        int idx = d.find(*key);
        if (idx < 0) {
            if (d.unknown == Unknown::refuse) throw unknown_field(*key, d.keys());
            r.parse_object_colon();
            r.ignore_value();
            continue;
        }
        if (seen[idx]) throw duplicate_field(d.fields[idx].key);
        r.parse_object_colon();
        d.fields[idx].read_text(r, rec);
        seen[idx] = true;
    }
    for (size_t i = 0; i < d.fields.size(); ++i)
        if (d.fields[i].required && !seen[i]) throw missing_field(d.fields[i].key);
}

template <class T>
void visit_seq_text(TextReader& r, const RecordDesc<T>& d, T& rec) {
    bool first = true;
    bool ended = false;
    for (size_t i = 0; i < d.fields.size(); ++i) {
        if (!ended && !r.seq_next(first)) ended = true;
        if (ended) {
            if (d.fields[i].required || d.fields[i].filled_in_array) throw invalid_length(i, d.length_expecting());
            continue;
        }
        d.fields[i].read_text(r, rec);
    }
}

}  // namespace detail

template <class T>
T read_record(TextReader& r, const RecordDesc<T>& d) {
    auto c = r.parse_whitespace();
    if (!c) throw r.peek_error(Code::EofWhileParsingValue);
    if (*c != '[' && *c != '{') throw r.peek_invalid_type(d.expecting());
    const bool seq = *c == '[';
    return within(r, seq, [&] {
        T rec{};
        if (seq) detail::visit_seq_text(r, d, rec);
        else detail::visit_map_text(r, d, rec);
        return rec;
    });
}

template <class T>
T record_from_value(Json&& v, const RecordDesc<T>& d) {
    T rec{};
    if (v.is_object()) {
        std::vector<bool> seen(d.fields.size());
        for (auto& [key, value] : v.get_ref<Json::object_t&>()) {
            int idx = d.find(key);
            if (idx < 0) {
                if (d.unknown == Unknown::refuse) throw error_at(PathSegment::key(key), unknown_field(key, d.keys()));
                continue;
            }
            // Only a second spelling can name a field twice in one table.
            if (seen[idx]) throw duplicate_field(d.fields[idx].key);
            under(PathSegment::key(key), [&] { d.fields[idx].read_value(std::move(value), rec); });
            seen[idx] = true;
        }
        for (size_t i = 0; i < d.fields.size(); ++i)
            if (d.fields[i].required && !seen[i]) throw missing_field(d.fields[i].key);
        return rec;
    }
    if (v.is_array()) {
        auto& arr = v.get_ref<Json::array_t&>();
        size_t n = std::min(arr.size(), d.fields.size());
        for (size_t i = 0; i < d.fields.size(); ++i) {
            if (i >= arr.size()) {
                if (d.fields[i].required || d.fields[i].filled_in_array) throw invalid_length(i, d.length_expecting());
                continue;
            }
            under(PathSegment::at(i), [&] { d.fields[i].read_value(std::move(arr[i]), rec); });
        }
        if (arr.size() > n) throw invalid_length(arr.size(), "fewer elements in array");
        return rec;
    }
    throw invalid_type(Unexpected::of(v), d.expecting());
}

// The node path: a map's members in the tree's order (an unknown one placed
// at its key), or a sequence's elements by position. A failure of the record
// itself (a missing field, a wrong length) is left for the caller to place at
// the record's node.
template <class T>
T record_from_node(const ValueNode& n, const RecordDesc<T>& d) {
    T rec{};
    if (n.shape() == ValueNode::Shape::Map) {
        std::vector<bool> seen(d.fields.size());
        n.each_member([&](std::string_view key, const ValueNode& value) {
            int idx = d.find(key);
            if (idx < 0) {
                if (d.unknown == Unknown::refuse) throw value.at_key(unknown_field(key, d.keys()));
                return;
            }
            if (seen[idx]) throw value.at_key(duplicate_field(d.fields[idx].key));
            placed_at(value, [&] { d.fields[idx].read_node(value, rec); });
            seen[idx] = true;
        });
        for (size_t i = 0; i < d.fields.size(); ++i)
            if (d.fields[i].required && !seen[i]) throw missing_field(d.fields[i].key);
        return rec;
    }
    if (n.shape() == ValueNode::Shape::Seq) {
        size_t count = 0;
        n.each_element([&](const ValueNode& e) {
            if (count < d.fields.size()) placed_at(e, [&] { d.fields[count].read_node(e, rec); });
            ++count;
        });
        for (size_t i = count; i < d.fields.size(); ++i)
            if (d.fields[i].required || d.fields[i].filled_in_array) throw invalid_length(i, d.length_expecting());
        if (count > d.fields.size()) throw invalid_length(count, "fewer elements in array");
        return rec;
    }
    throw invalid_type(n.unexpected(), d.expecting());
}

// The table a record writes: its fields in declaration order, each by its
// write rule, under its main key.
template <class T>
Json record_to_value(const T& rec, const RecordDesc<T>& d) {
    Json out = Json::object();
    for (const auto& f : d.fields) {
        if (!f.to_value) continue;
        if (f.omitted && f.omitted(rec, f.write)) continue;
        out[std::string(f.key)] = f.to_value(rec);
    }
    return out;
}

// The record's JSON text: its fields in declaration order, each by its
// write rule. `value` may write a field's value itself instead (it returns
// true when it did); `extra` adds members after the record's own. The
// members alone go into an object the caller has begun (a request line's
// fields after its id and tag).
template <class T>
void write_record_members(ObjectWriter& w, const T& rec, const RecordDesc<T>& d,
                          const std::function<bool(std::string_view key, std::string& out)>& value = nullptr) {
    for (const auto& f : d.fields) {
        if (!f.write_text) continue;
        if (f.omitted && f.omitted(rec, f.write)) continue;
        std::string& at = w.key(f.key);
        if (!value || !value(f.key, at)) f.write_text(at, rec);
    }
}

template <class T>
void write_record_text(std::string& out, const T& rec, const RecordDesc<T>& d,
                       const std::function<bool(std::string_view key, std::string& out)>& value = nullptr,
                       const std::function<void(ObjectWriter&)>& extra = nullptr) {
    ObjectWriter w(out);
    write_record_members(w, rec, d, value);
    if (extra) extra(w);
    w.end();
}

// A nested record described by the table `Desc()` returns: read through the
// table's read view, written through the whole table.
template <class T, const RecordDesc<T>& (*Desc)()>
struct Described {
    using value_type = T;
    static constexpr std::string_view expecting = "struct";  // messages use the table's expecting()
    static const RecordDesc<T>& reading() {
        static const RecordDesc<T> view = read_view(Desc());
        return view;
    }
    static T read(TextReader& r) { return read_record(r, reading()); }
    static T from(Json&& v) { return record_from_value(std::move(v), reading()); }
    static T from_node(const ValueNode& n) { return record_from_node(n, reading()); }
    static Json to_value(const T& v) { return record_to_value(v, Desc()); }
    static void write_text(std::string& out, const T& v) { write_record_text(out, v, Desc()); }
};

// A nested record: T provides `static const RecordDesc<T>& desc()`, a table
// without written-only fields (those are for tables read through Described).
template <class T>
struct Nested {
    using value_type = T;
    static constexpr std::string_view expecting = "struct";  // messages use desc().expecting()
    static T read(TextReader& r) { return read_record(r, T::desc()); }
    static T from(Json&& v) { return record_from_value(std::move(v), T::desc()); }
    static T from_node(const ValueNode& n) { return record_from_node(n, T::desc()); }
    static Json to_value(const T& v) { return record_to_value(v, T::desc()); }
    static void write_text(std::string& out, const T& v) { write_record_text(out, v, T::desc()); }
};

// Whole-document helpers: the value and nothing but white space after it.
template <class R>
typename R::value_type read_document(std::string_view text, ReaderOptions options = {}) {
    TextReader r(text, options);
    auto value = positioned(r, [&] { return R::read(r); });
    r.end();
    return value;
}

// A whole tree's root through rule R; every failure is placed.
template <class R>
typename R::value_type read_root_node(const ValueNode& root) {
    return placed_at(root, [&] { return node_value<R>(root); });
}

// ---------------------------------------------------------------------------
// Value rules of documents read from the value tree with paths

// A value of type T made by T's own converter: `T::from_value(const Json&)`
// throws mendrel::Error with the message the field reports (the label
// selector's "selector must be a table", ...); `to_value()` writes it back.
template <class T>
struct Converted {
    using value_type = T;
    static constexpr std::string_view expecting = "a value";
    static T read(TextReader& r) { return from(r.parse_any()); }
    static T from(Json&& v) {
        try {
            return T::from_value(v);
        } catch (ReadError&) {
            throw;
        } catch (Error& e) {
            throw ReadError(e.display());
        }
    }
    static Json to_value(const T& v) { return v.to_value(); }
};

// A first and a last port: an array of exactly two u16 values.
struct PortPair {
    using value_type = std::array<uint16_t, 2>;
    static constexpr std::string_view expecting = "an array of length 2";
    static value_type read(TextReader& r) { return from(r.parse_any()); }
    static value_type from(Json&& v) {
        if (!v.is_array()) throw invalid_type(Unexpected::of(v), expecting);
        auto& arr = v.get_ref<Json::array_t&>();
        value_type out{};
        for (size_t i = 0; i < 2; ++i) {
            if (i >= arr.size()) throw invalid_length(arr.size(), expecting);
            out[i] = under(PathSegment::at(i), [&] { return U16::from(std::move(arr[i])); });
        }
        if (arr.size() > 2) throw invalid_length(arr.size(), "fewer elements in array");
        return out;
    }
    static Json to_value(const value_type& v) { return Json::array({v[0], v[1]}); }
};

// Rule R, with a refused value described by its kind alone ("invalid type:
// string, expected struct SecretRef"): the rule of fields where a secret
// written in place of its name must not reach a message.
template <class R>
struct Masked {
    using value_type = typename R::value_type;
    static constexpr std::string_view expecting = R::expecting;
    static DescriptionStyle style() {
        auto s = DescriptionScope::current();
        s.kinds_only = true;
        return s;
    }
    static value_type read(TextReader& r) {
        DescriptionScope scope(style());
        return R::read(r);
    }
    static value_type from(Json&& v) {
        DescriptionScope scope(style());
        return R::from(std::move(v));
    }
    static Json to_value(const value_type& v)
        requires requires { R::to_value(v); }
    {
        return R::to_value(v);
    }
};

// Reads a whole value tree through rule R on the value path. Every failure
// leaves as a PathError (an empty path when it concerns the value itself);
// with `plain_floats`, floats are described in plain notation.
template <class R>
typename R::value_type read_with_path(Json&& value, bool plain_floats = true) {
    DescriptionScope scope(DescriptionStyle{plain_floats, false});
    try {
        return R::from(std::move(value));
    } catch (PathError&) {
        throw;
    } catch (ReadError& e) {
        throw PathError(e, FieldPath{});
    }
}

// Internally tagged variants
//
// A value whose variant is named by a word under a tag key. Object form: the
// tag member and, beside it, the variant's fields (other keys ignored).
// Array form: the word first, then the variant's fields in order. Each
// variant's fields are a record of their own; `store` puts the variant read
// into the whole value.

template <class T>
struct VariantDesc {
    std::string_view word;
    std::string_view name;  // "Readiness::Covered", for the array-form messages
    size_t fields = 0;      // 0: a unit variant
    // Reads the members beside the tag (an object) or after the word (an
    // array, already checked for its length) into the value.
    void (*read)(Json&& content, T& out) = nullptr;
};

template <class T>
struct TaggedDesc {
    std::string_view name;  // "Readiness": "internally tagged enum Readiness"
    std::string_view tag;   // "state"
    std::vector<VariantDesc<T>> variants;
    // The word may also be given as the variant's index (a JSON integer).
    bool index_words = false;

    std::string expecting() const { return "internally tagged enum " + std::string(name); }
    std::vector<std::string_view> words() const {
        std::vector<std::string_view> out;
        for (auto& v : variants) out.push_back(v.word);
        return out;
    }
};

// A unit variant: T built from Alt{}.
template <class T, class Alt>
VariantDesc<T> unit_variant(std::string_view word) {
    return VariantDesc<T>{word, word, 0, [](Json&&, T& out) { out = T{Alt{}}; }};
}

// A variant with fields: Alt provides `static const RecordDesc<Alt>& desc()`.
template <class T, class Alt>
VariantDesc<T> struct_variant(std::string_view word, std::string_view name) {
    return VariantDesc<T>{word, name, Alt::desc().fields.size(),
                          [](Json&& content, T& out) { out = T{record_from_value(std::move(content), Alt::desc())}; }};
}

namespace detail {

inline std::string elements_in_sequence(size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

template <class T>
const VariantDesc<T>& variant_named(const Json& word, const TaggedDesc<T>& d) {
    if (word.is_string()) {
        const auto& w = word.get_ref<const std::string&>();
        for (auto& v : d.variants)
            if (v.word == w) return v;
        throw unknown_variant(w, d.words());
    }
    if (d.index_words && word.is_number_unsigned()) {
        auto i = word.get<uint64_t>();
        if (i >= d.variants.size())
            throw invalid_value(Unexpected::unsigned_(i),
                                "variant index 0 <= i < " + std::to_string(d.variants.size()));
        return d.variants[i];
    }
    if (d.index_words && word.is_number_integer() && word.get<int64_t>() >= 0)
        return variant_named(Json(word.get<uint64_t>()), d);
    throw invalid_type(Unexpected::of(word), "variant identifier");
}

}  // namespace detail

template <class T>
T tagged_from_value(Json&& v, const TaggedDesc<T>& d) {
    T out{};
    if (v.is_object()) {
        auto& obj = v.get_ref<Json::object_t&>();
        auto tag = obj.find(std::string(d.tag));
        if (tag == obj.end()) throw missing_field(d.tag);
        const auto& variant = detail::variant_named(tag->second, d);
        obj.erase(tag);
        variant.read(std::move(v), out);
        return out;
    }
    if (v.is_array()) {
        auto& arr = v.get_ref<Json::array_t&>();
        if (arr.empty()) throw missing_field(d.tag);
        const auto& variant = detail::variant_named(arr.front(), d);
        Json rest = Json::array();
        for (size_t i = 1; i < arr.size(); ++i) rest.push_back(std::move(arr[i]));
        size_t n = rest.size();
        if (n > variant.fields) throw invalid_length(n, detail::elements_in_sequence(variant.fields));
        if (n < variant.fields)
            throw invalid_length(n, "struct variant " + std::string(variant.name) + " with " +
                                        (variant.fields == 1 ? std::string("1 element")
                                                             : std::to_string(variant.fields) + " elements"));
        variant.read(std::move(rest), out);
        return out;
    }
    throw invalid_type(Unexpected::of(v), d.expecting());
}

// The rule of a tagged value: T provides `static const TaggedDesc<T>& tagged()`.
// On the text path the value is taken whole first (object members keep their
// last value), then read from the tree.
template <class T>
struct Tagged {
    using value_type = T;
    static constexpr std::string_view expecting = "internally tagged enum";
    static T read(TextReader& r) { return tagged_from_value(r.parse_any(), T::tagged()); }
    static T from(Json&& v) { return tagged_from_value(std::move(v), T::tagged()); }
};

}  // namespace mendrel::json
