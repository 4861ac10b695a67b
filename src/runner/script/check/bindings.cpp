#include "runner/script/check/bindings.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace mendrel::runner {

namespace {

using Tokens = BracketedTokens;

bool punct_at(const Tokens& t, size_t i, std::string_view p) { return i < t.size() && t[i].is_punct(p); }
bool ident_at(const Tokens& t, size_t i) { return i < t.size() && t[i].kind == TokenKind::Ident; }
bool word_at(const Tokens& t, size_t i, std::string_view w) { return i < t.size() && t[i].is(TokenKind::Ident, w); }
bool is_open(const ScriptToken& t) { return t.is_punct("(") || t.is_punct("[") || t.is_punct("{"); }
bool is_close(const ScriptToken& t) { return t.is_punct(")") || t.is_punct("]") || t.is_punct("}"); }
bool member_dot(const ScriptToken& t) { return t.is_punct(".") || t.is_punct("?."); }

// An arrow: the two tokens "=" and ">".
bool arrow_at(const Tokens& t, size_t i) { return punct_at(t, i, "=") && punct_at(t, i + 1, ">"); }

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
    return is_close(t);
}

}  // namespace

ScriptBindings::ScriptBindings(const BracketedTokens& tokens) : t_(tokens) {
    const size_t n = t_.size();
    for (size_t i = 0; i < n; ++i) {
        const ScriptToken& tok = t_[i];
        if (tok.kind == TokenKind::Ident) {
            // A member name or an object key binds nothing.
            if (i > 0 && member_dot(t_[i - 1])) continue;
            if (punct_at(t_, i + 1, ":") && i > 0 && (t_[i - 1].is_punct("{") || t_[i - 1].is_punct(","))) continue;
            const std::string& word = tok.text;
            if (word == "const" || word == "let" || word == "var") {
                scan_declarators(i + 1);
            } else if (word == "function" || word == "class") {
                size_t name = i + 1;
                if (punct_at(t_, name, "*")) ++name;
                if (ident_at(t_, name) && !punct_at(t_, name + 1, ".")) {
                    declared_.insert(t_[name].text);
                    if (word == "function" && i > 0 && word_at(t_, i - 1, "async"))
                        async_functions_.insert(t_[name].text);
                }
            } else if (arrow_at(t_, i + 1)) {
                // One parameter without parentheses: x => ...
                const size_t end = expression_end(i + 3);
                parameters_[word].push_back(TokenRange{i, end});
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
        if (!punct_at(t_, *close + 1, "{") || i == 0) continue;
        const ScriptToken& before = t_[i - 1];
        const bool declared_function = word_at(t_, i - 1, "function") || word_at(t_, i - 1, "catch") ||
                                       (i >= 2 && word_at(t_, i - 2, "function")) ||
                                       (i >= 3 && punct_at(t_, i - 2, "*") && word_at(t_, i - 3, "function"));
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
}

bool ScriptBindings::bound(const std::string& name, size_t at) const {
    if (declared_.count(name)) return true;
    auto it = parameters_.find(name);
    if (it == parameters_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const TokenRange& r) { return at >= r.begin && at < r.end; });
}

void ScriptBindings::scan_declarators(size_t at) {
    size_t j = at;
    for (;;) {
        if (ident_at(t_, j)) {
            const std::string& name = t_[j].text;
            declared_.insert(name);
            ++j;
            if (punct_at(t_, j, "=")) {
                initialised_.emplace_back(name, j + 1);
                j = expression_end(j + 1);
            }
        } else if (punct_at(t_, j, "{") || punct_at(t_, j, "[")) {
            const auto close = t_.close_of(j);
            if (!close) return;
            pattern_names(j, *close, declared_);
            j = *close + 1;
            if (punct_at(t_, j, "=")) j = expression_end(j + 1);
        } else {
            return;
        }
        if (!punct_at(t_, j, ",")) return;
        ++j;
    }
}

// The position after the expression that begins at `start`: at a comma, a
// semicolon or a closing bracket of the enclosing level, or at a line
// break where the statement plainly ends.
size_t ScriptBindings::expression_end(size_t start) const {
    size_t j = start;
    while (j < t_.size()) {
        const ScriptToken& tok = t_[j];
        if (tok.is_punct(",") || tok.is_punct(";") || is_close(tok)) return j;
        if (j > start && tok.line > t_[j - 1].line && can_end_expression(t_[j - 1]) &&
            (tok.kind != TokenKind::Punct || tok.is_punct("{")))
            return j;
        if (is_open(tok)) {
            const auto close = t_.close_of(j);
            if (!close) return t_.size();
            j = *close;
        }
        ++j;
    }
    return j;
}

// The names a binding pattern (or a parameter list) between `open` and
// `close` binds: not its keys, its computed keys or its default values.
void ScriptBindings::pattern_names(size_t open, size_t close, std::set<std::string>& out) const {
    for (size_t p = open + 1; p < close; ++p) {
        const ScriptToken& tok = t_[p];
        if (tok.is_punct("=")) {
            // A default value, up to the element's end.
            while (p + 1 < close && !t_[p + 1].is_punct(",")) {
                ++p;
                if (is_open(t_[p])) {
                    const auto inner = t_.close_of(p);
                    if (!inner) return;
                    p = *inner;
                }
            }
            continue;
        }
        if (is_open(tok)) {
            const auto inner = t_.close_of(p);
            if (!inner || *inner > close) return;
            if (!(tok.is_punct("[") && punct_at(t_, *inner + 1, ":"))) pattern_names(p, *inner, out);
            p = *inner;
            continue;
        }
        if (tok.kind == TokenKind::Ident && !punct_at(t_, p + 1, ":")) out.insert(tok.text);
    }
}

void ScriptBindings::add_parameters(size_t open, size_t close, size_t scope_end) {
    std::set<std::string> names;
    pattern_names(open, close, names);
    for (const auto& name : names) parameters_[name].push_back(TokenRange{open, scope_end});
}

// Whether the expression beginning at `at` makes a promise: new Promise,
// a call on Promise, a call of an async function (one of the script's, or
// one written in place).
bool ScriptBindings::starts_promise(size_t at) const {
    if (punct_at(t_, at, "(")) return starts_promise(at + 1);
    if (word_at(t_, at, "async")) return true;
    if (word_at(t_, at, "new") && word_at(t_, at + 1, "Promise")) return !bound("Promise", at + 1);
    if (word_at(t_, at, "Promise")) return !bound("Promise", at);
    return ident_at(t_, at) && async_functions_.count(t_[at].text) > 0 && punct_at(t_, at + 1, "(");
}

bool ScriptBindings::visible_promise(size_t end) const {
    if (end >= t_.size()) return false;
    // Back over the chain of members, calls and indexes to its head.
    size_t k = end;
    for (;;) {
        const ScriptToken& tok = t_[k];
        if (tok.is_punct(")") || tok.is_punct("]")) {
            const auto open = t_.open_of(k);
            if (!open) return false;
            const bool grouping = tok.is_punct(")") &&
                                  (*open == 0 || !(ident_at(t_, *open - 1) || is_close(t_[*open - 1])) ||
                                   not_callee(t_[*open - 1]));
            // A parenthesised expression: what it holds.
            if (grouping) return *open + 1 < k && visible_promise(k - 1);
            if (*open == 0) return false;
            k = *open - 1;
            continue;
        }
        if (tok.kind != TokenKind::Ident) return false;
        if (k >= 2 && member_dot(t_[k - 1])) {
            k -= 2;
            continue;
        }
        break;
    }
    const std::string& head = t_[k].text;
    if (head == "Promise") return !bound(head, k);
    if (k == end) return promise_variables_.count(head) > 0;
    if (punct_at(t_, k + 1, "(") && t_.close_of(k + 1) == end) return async_functions_.count(head) > 0;
    return false;
}

}  // namespace mendrel::runner
