#include "runner/engines/script/check/bindings.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace mendrel::runner {

namespace {

using Tokens = BracketedTokens;

bool is_punct_at(const Tokens& t, size_t i, std::string_view p) { return i < t.size() && t[i].is_punct(p); }
bool ident_at(const Tokens& t, size_t i) { return i < t.size() && t[i].kind == TokenKind::Ident; }
bool word_at(const Tokens& t, size_t i, std::string_view w) { return i < t.size() && t[i].is(TokenKind::Ident, w); }
bool opens_group(const ScriptToken& t) { return t.is_punct("(") || t.is_punct("[") || t.is_punct("{"); }
bool closes_group(const ScriptToken& t) { return t.is_punct(")") || t.is_punct("]") || t.is_punct("}"); }
bool member_dot(const ScriptToken& t) { return t.is_punct(".") || t.is_punct("?."); }

constexpr size_t kUnknown = size_t(-1);
constexpr size_t kNoHead = size_t(-2);
constexpr size_t kDeepestPattern = 64;

// An arrow: the two tokens "=" and ">".
bool arrow_at(const Tokens& t, size_t i) { return is_punct_at(t, i, "=") && is_punct_at(t, i + 1, ">"); }

// Words before a parenthesis that holds a condition or a loop's head, or
// that make it a parenthesised expression: never a parameter list, never
// a call.
constexpr std::array<std::string_view, 19> kNotCallee = {
    "if",     "while", "for",  "switch", "with", "return", "typeof", "void",  "delete", "in",
    "of",     "new",   "case", "throw",  "await", "yield", "else",   "do",    "instanceof"};

bool not_callee(const ScriptToken& t) {
    return t.kind == TokenKind::Ident && std::find(kNotCallee.begin(), kNotCallee.end(), t.text) != kNotCallee.end();
}

// Whether a token can end an expression, so that a line break after it
// may end the statement.
bool can_end_expression(const ScriptToken& t) {
    if (t.kind == TokenKind::Str || t.kind == TokenKind::Other) return true;
    if (t.kind == TokenKind::Ident) return !not_callee(t);
    return closes_group(t);
}

}  // namespace

ScriptBindings::ScriptBindings(const BracketedTokens& tokens)
    : t_(tokens), next_stop_(tokens.size() + 1, tokens.size()), chain_heads_(tokens.size(), kUnknown) {
    const size_t n = t_.size();
    for (size_t j = n; j-- > 0;) {
        const ScriptToken& tok = t_[j];
        if (tok.is_punct(",") || tok.is_punct(";") || closes_group(tok) || ends_statement_before(j)) {
            next_stop_[j] = j;
        } else if (opens_group(tok)) {
            const auto close = t_.close_of(j);
            next_stop_[j] = close ? next_stop_[*close + 1] : n;
        } else {
            next_stop_[j] = next_stop_[j + 1];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const ScriptToken& tok = t_[i];
        if (tok.kind == TokenKind::Ident) {
            // A member name or an object key binds nothing.
            if (i > 0 && member_dot(t_[i - 1])) continue;
            if (is_punct_at(t_, i + 1, ":") && i > 0 && (t_[i - 1].is_punct("{") || t_[i - 1].is_punct(","))) continue;
            const std::string& word = tok.text;
            if (word == "const" || word == "let" || word == "var") {
                scan_declarators(i + 1);
            } else if (word == "function" || word == "class") {
                size_t name = i + 1;
                if (is_punct_at(t_, name, "*")) ++name;
                if (ident_at(t_, name) && !is_punct_at(t_, name + 1, ".")) {
                    declared_.insert(t_[name].text);
                    if (word == "function" && i > 0 && word_at(t_, i - 1, "async"))
                        async_functions_.insert(t_[name].text);
                }
            } else if (arrow_at(t_, i + 1)) {
                // One parameter without parentheses: x => ...
                parameters_[word].ranges.push_back(TokenRange{i, expression_end(i + 3)});
            }
            continue;
        }
        if (!tok.is_punct("(")) continue;
        const auto close = t_.close_of(i);
        if (!close) continue;
        if (arrow_at(t_, *close + 1)) {
            add_parameters(i, *close, expression_end(*close + 3));
            continue;
        }
        // A function's, a method's or a catch clause's parameters, before
        // the body's brace.
        if (!is_punct_at(t_, *close + 1, "{") || i == 0) continue;
        const ScriptToken& before = t_[i - 1];
        const bool declared_function = word_at(t_, i - 1, "function") || word_at(t_, i - 1, "catch") ||
                                       (i >= 2 && word_at(t_, i - 2, "function")) ||
                                       (i >= 3 && is_punct_at(t_, i - 2, "*") && word_at(t_, i - 3, "function"));
        const bool method = before.kind == TokenKind::Ident && !not_callee(before) &&
                            t_[*close + 1].line == t_[*close].line;
        if (!declared_function && !method) continue;
        if (auto body_end = t_.close_of(*close + 1)) add_parameters(i, *close, *body_end + 1);
    }
    for (const auto& [name, init] : initialised_) {
        if (word_at(t_, init, "async")) async_functions_.insert(name);
    }
    for (const auto& [name, init] : initialised_)
        if (starts_promise(init)) promise_variables_.insert(name);
    for (auto& [name, scopes] : parameters_) {
        std::sort(scopes.ranges.begin(), scopes.ranges.end(),
                  [](const TokenRange& a, const TokenRange& b) { return a.begin < b.begin; });
        size_t furthest = 0;
        for (const auto& r : scopes.ranges) scopes.furthest_end.push_back(furthest = std::max(furthest, r.end));
    }
}

// A line break before the token at `j` that ends the statement: the token
// before it can end an expression and this one begins another.
bool ScriptBindings::ends_statement_before(size_t j) const {
    if (j == 0 || t_[j].line <= t_[j - 1].line || !can_end_expression(t_[j - 1])) return false;
    return t_[j].kind != TokenKind::Punct || t_[j].is_punct("{");
}

bool ScriptBindings::bound(const std::string& name, size_t at) const {
    if (declared_.count(name)) return true;
    auto it = parameters_.find(name);
    if (it == parameters_.end()) return false;
    const auto& ranges = it->second.ranges;
    // The ranges that begin at or before `at`: one of them holds it when
    // the furthest of their ends lies past it.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                        [](size_t a, const TokenRange& r) { return a < r.begin; });
    if (after == ranges.begin()) return false;
    return it->second.furthest_end[static_cast<size_t>(after - ranges.begin()) - 1] > at;
}

void ScriptBindings::scan_declarators(size_t at) {
    size_t j = at;
    for (;;) {
        if (ident_at(t_, j)) {
            const std::string& name = t_[j].text;
            declared_.insert(name);
            ++j;
            if (is_punct_at(t_, j, "=")) {
                initialised_.emplace_back(name, j + 1);
                j = expression_end(j + 1);
            }
        } else if (is_punct_at(t_, j, "{") || is_punct_at(t_, j, "[")) {
            const auto close = t_.close_of(j);
            if (!close) return;
            pattern_names(j, *close, declared_);
            j = *close + 1;
            if (is_punct_at(t_, j, "=")) j = expression_end(j + 1);
        } else {
            return;
        }
        if (!is_punct_at(t_, j, ",")) return;
        ++j;
    }
}

// The position after the expression that begins at `start`: at a comma, a
// semicolon or a closing bracket of the enclosing level, or at a line
// break where the statement plainly ends.
size_t ScriptBindings::expression_end(size_t start) const {
    if (start >= t_.size()) return t_.size();
    const ScriptToken& tok = t_[start];
    if (tok.is_punct(",") || tok.is_punct(";") || closes_group(tok)) return start;
    if (opens_group(tok)) {
        const auto close = t_.close_of(start);
        return close ? next_stop_[*close + 1] : t_.size();
    }
    return next_stop_[start + 1];
}

// The names a binding pattern (or a parameter list) between `open` and
// `close` binds: not its keys, its computed keys or its default values.
void ScriptBindings::pattern_names(size_t open, size_t close, std::set<std::string>& out, size_t depth) const {
    // Patterns nested deeper than anyone writes them bind nothing here.
    if (depth > kDeepestPattern) return;
    for (size_t p = open + 1; p < close; ++p) {
        const ScriptToken& tok = t_[p];
        if (tok.is_punct("=")) {
            // A default value, up to the element's end.
            while (p + 1 < close && !t_[p + 1].is_punct(",")) {
                ++p;
                if (opens_group(t_[p])) {
                    const auto inner = t_.close_of(p);
                    if (!inner) return;
                    p = *inner;
                }
            }
            continue;
        }
        if (opens_group(tok)) {
            const auto inner = t_.close_of(p);
            if (!inner || *inner > close) return;
            if (!(tok.is_punct("[") && is_punct_at(t_, *inner + 1, ":"))) pattern_names(p, *inner, out, depth + 1);
            p = *inner;
            continue;
        }
        if (tok.kind == TokenKind::Ident && !is_punct_at(t_, p + 1, ":")) out.insert(tok.text);
    }
}

void ScriptBindings::add_parameters(size_t open, size_t close, size_t scope_end) {
    std::set<std::string> names;
    pattern_names(open, close, names);
    for (const auto& name : names) parameters_[name].ranges.push_back(TokenRange{open, scope_end});
}

// Whether the expression beginning at `at` makes a promise: new Promise,
// a call on Promise, a call of an async function (one of the script's, or
// one written in place).
bool ScriptBindings::starts_promise(size_t at) const {
    if (is_punct_at(t_, at, "(")) return starts_promise(at + 1);
    if (word_at(t_, at, "async")) return true;
    if (word_at(t_, at, "new") && word_at(t_, at + 1, "Promise")) return !bound("Promise", at + 1);
    if (word_at(t_, at, "Promise")) return !bound("Promise", at);
    return ident_at(t_, at) && async_functions_.count(t_[at].text) > 0 && is_punct_at(t_, at + 1, "(");
}

// The head of the member and call chain whose last token is `end`: its
// first name (Promise in Promise.resolve(1).then(f)), or the last token of
// what a parenthesised head holds; kUnknown when the chain has no such head.
size_t ScriptBindings::chain_head(size_t end) const {
    std::vector<size_t> walked;
    size_t k = end;
    size_t head = kUnknown;
    for (;;) {
        if (chain_heads_[k] != kUnknown) {
            head = chain_heads_[k];
            break;
        }
        walked.push_back(k);
        const ScriptToken& tok = t_[k];
        if (tok.is_punct(")") || tok.is_punct("]")) {
            const auto open = t_.open_of(k);
            if (!open) break;
            // A parenthesised expression: what it holds.
            if (grouping_close(k)) {
                if (*open + 1 == k) break;
                k = k - 1;
                continue;
            }
            if (*open == 0) break;
            k = *open - 1;
            continue;
        }
        if (tok.kind != TokenKind::Ident) break;
        if (k >= 2 && member_dot(t_[k - 1])) {
            k -= 2;
            continue;
        }
        head = k;
        break;
    }
    // Every token walked ends a chain with the same head.
    for (size_t w : walked) chain_heads_[w] = head == kUnknown ? kNoHead : head;
    return head == kNoHead ? kUnknown : head;
}

// Whether the parenthesis closed at `at` ends a parenthesised expression,
// not a call's arguments.
bool ScriptBindings::grouping_close(size_t at) const {
    if (!t_[at].is_punct(")")) return false;
    const auto open = t_.open_of(at);
    if (!open) return false;
    const size_t o = *open;
    return o == 0 || !(ident_at(t_, o - 1) || closes_group(t_[o - 1])) || not_callee(t_[o - 1]);
}

bool ScriptBindings::visible_promise(size_t end) const {
    if (end >= t_.size()) return false;
    // (p).then(f) is p's then.
    while (grouping_close(end) && *t_.open_of(end) + 1 < end) end = end - 1;
    const size_t k = chain_head(end);
    if (k == kUnknown) return false;
    const std::string& head = t_[k].text;
    if (head == "Promise") return !bound(head, k);
    if (k == end) return promise_variables_.count(head) > 0;
    if (is_punct_at(t_, k + 1, "(") && t_.close_of(k + 1) == end) return async_functions_.count(head) > 0;
    return false;
}

}  // namespace mendrel::runner
