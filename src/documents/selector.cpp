/*
 * Turns the table form of a label selector into a LabelSelector and writes it back. from_value
 * checks the outer fields and passes each entry of matchExpressions to read_expression, which
 * checks the types of the fields, and then to build_expression, which checks that operator, values
 * and key fit together. Bad input stops the whole read with an Error. to_value is the reverse path
 * and leaves out empty parts.
 */
#include "documents/label_selector.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"

namespace mendrel {

using json::Json;

namespace {

// The position of a word is the numeric value of its SelectorOp: build_expression casts the index
// to the enum and selector_op_word indexes with the enum. A new or moved enumerator needs the same
// change here.
constexpr std::string_view kOpWords[] = {"In", "NotIn", "Exists", "DoesNotExist", "Glob", "NotGlob", "Gt", "Lt"};

bool is_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Accepts an optional minus and then at least one digit, so "-5" and "007" pass while "-", "+5"
// and "" do not. Only the form is checked, not the size of the number.
bool is_integer_text(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

LabelExpression build_expression(const std::string& key, const std::string& word, std::vector<std::string> values) {
    LabelExpression e;
    e.key = key;
    // The array size stands for "not found", as no word has that index.
    size_t idx = std::size(kOpWords);
    for (size_t i = 0; i < std::size(kOpWords); ++i)
        if (kOpWords[i] == word) idx = i;
    if (idx == std::size(kOpWords)) throw Error(fmt::format("unknown operator {}", quote_text(word)));
    e.op.op = static_cast<SelectorOp>(idx);
    switch (e.op.op) {
    case SelectorOp::In:
    case SelectorOp::NotIn:
    case SelectorOp::Glob:
    case SelectorOp::NotGlob:
        if (values.empty()) throw Error(fmt::format("operator {} needs at least one value", word));
        // Glob patterns are compiled here, once, and kept in op.globs; op.values stays empty for
        // these two operators, which to_value relies on.
        if (e.op.op == SelectorOp::Glob || e.op.op == SelectorOp::NotGlob) e.op.globs = compile_globs(values);
        else e.op.values = std::move(values);
        break;
    case SelectorOp::Exists:
    case SelectorOp::DoesNotExist:
        // An explicit empty array passes, because read_expression hands over the same empty vector
        // for it as for an absent field.
        if (!values.empty()) throw Error(fmt::format("operator {} takes no values", word));
        break;
    case SelectorOp::Gt:
    case SelectorOp::Lt:
        // The size test comes first, so values[0] is read only when it exists.
        if (values.size() != 1 || !is_integer_text(values[0]))
            throw Error(fmt::format("operator {} needs exactly one integer value", word));
        e.op.values = std::move(values);
        break;
    }
    if (!is_label_key(key)) throw Error(fmt::format("invalid label key {}", quote_text(key)));
    return e;
}

LabelExpression read_expression(const Json& v) {
    if (!v.is_object()) throw Error("expression must be a table");
    // Unknown fields are refused before the required ones are looked up, so a misspelt "operater"
    // is reported by its name and not as a missing operator.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "key" && it.key() != "operator" && it.key() != "values")
            throw Error(fmt::format("unknown expression field {}", quote_text(it.key())));
    auto key = v.find("key");
    if (key == v.end() || !key->is_string()) throw Error("expression needs key");
    auto op = v.find("operator");
    if (op == v.end() || !op->is_string()) throw Error("expression needs operator");
    std::vector<std::string> values;
    auto vals = v.find("values");
    if (vals != v.end()) {
        if (!vals->is_array()) throw Error("values must be an array");
        for (const auto& e : *vals) {
            // Numbers become decimal text, so 5 and "5" give the same expression. The unsigned
            // case is tried first, which keeps the digits of values above INT64_MAX.
            if (e.is_string()) values.push_back(e.get<std::string>());
            else if (e.is_number_unsigned()) values.push_back(std::to_string(e.get<uint64_t>()));
            else if (e.is_number_integer()) values.push_back(std::to_string(e.get<int64_t>()));
            else throw Error("values must be strings");
        }
    }
    return build_expression(key->get<std::string>(), op->get<std::string>(), std::move(values));
}

}  // namespace

std::string_view selector_op_word(SelectorOp op) { return kOpWords[static_cast<size_t>(op)]; }

bool is_label_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    for (char c : key)
        if (!is_alnum_lower(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
    // A single character serves as both front and back, so "a" is valid; "-a" and "a/" are not.
    // front() and back() need the empty check above.
    return is_alnum_lower(key.front()) && is_alnum_lower(key.back());
}

LabelSelector LabelSelector::from_value(const Json& value) {
    if (!value.is_object()) throw Error("selector must be a table");
    LabelSelector sel;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        if (k == "matchLabels") {
            if (!v.is_object()) throw Error("matchLabels must be a table");
            for (auto m = v.begin(); m != v.end(); ++m) {
                if (!is_label_key(m.key())) throw Error(fmt::format("invalid label key {}", quote_text(m.key())));
                // The key can go into the message unquoted, since it has just passed is_label_key
                // and holds no odd characters.
                if (!m.value().is_string()) throw Error(fmt::format("matchLabels.{} must be a string", m.key()));
                sel.match_labels.emplace(m.key(), m.value().get<std::string>());
            }
        } else if (k == "matchExpressions") {
            if (!v.is_array()) throw Error("matchExpressions must be an array");
            for (const auto& e : v) sel.match_expressions.push_back(read_expression(e));
        } else {
            throw Error(fmt::format("unknown selector field {}", quote_text(k)));
        }
    }
    return sel;
}

// Numeric values come back as strings, and an empty matchLabels or matchExpressions is dropped, so
// the output can differ from the table that was read while still describing the same selector.
Json LabelSelector::to_value() const {
    Json out = Json::object();
    if (!match_labels.empty()) {
        Json labels = Json::object();
        for (const auto& [k, v] : match_labels) labels[k] = v;
        out["matchLabels"] = std::move(labels);
    }
    if (!match_expressions.empty()) {
        Json exprs = Json::array();
        for (const auto& e : match_expressions) {
            Json o = Json::object();
            o["key"] = e.key;
            o["operator"] = std::string(selector_op_word(e.op.op));
            Json vals = Json::array();
            if (e.op.op == SelectorOp::Glob || e.op.op == SelectorOp::NotGlob) {
                for (const auto& g : e.op.globs) vals.push_back(g.source);
            } else {
                for (const auto& v : e.op.values) vals.push_back(v);
            }
            // Exists and DoesNotExist hold no values, so the field is omitted for them;
            // read_expression accepts its absence.
            if (!vals.empty()) o["values"] = std::move(vals);
            exprs.push_back(std::move(o));
        }
        out["matchExpressions"] = std::move(exprs);
    }
    return out;
}

}  // namespace mendrel
