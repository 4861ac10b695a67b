/*
 * Checks one app.* call of a test script by its tokens alone, before anything runs.
 * BracketedTokens pairs the brackets once, and the readers below use those pairs to split a call
 * into arguments and to pick keys and strings out of literals. check_call looks the operation up
 * in the table and lets the kinds of its parameters choose which checks run. What they find is
 * appended to the CallCheck that is passed along, so one call can yield several findings. Names,
 * selectors and conditions are judged just where they stand as literals; a variable or a computed
 * value mostly passes unreported.
 */
#include "runner/engines/script/check/call_checks.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "desktop/shell_keys.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/engines/script/check/api_tables.hpp"

namespace mendrel::runner {

namespace {

using Tokens = BracketedTokens;

bool is_open(const ScriptToken& t) { return t.kind == TokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{"); }
bool is_close(const ScriptToken& t) { return t.kind == TokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}"); }
bool punct_at(const Tokens& t, size_t i, std::string_view p) { return i < t.size() && t[i].is_punct(p); }
bool is_key_token(const ScriptToken& t) { return t.kind == TokenKind::Ident || t.kind == TokenKind::Str; }

std::string line_prefix(uint32_t line) { return "line " + std::to_string(line) + ": "; }

// The limit as the message prints it; it has to stay equal to the number below, which does the
// comparing.
constexpr const char* kMaxSelectors = "8";
constexpr size_t kMaxSelectorCount = 8;

// True when the range is one bracket or brace literal of the given opening.
bool spans_literal(const Tokens& t, const TokenRange& r, std::string_view open) {
    if (r.empty() || !t[r.begin].is_punct(open)) return false;
    auto close = matching_close(t, r.begin);
    // The range's end is exclusive, so the literal must close on the last token. With "[" at 4 and
    // its "]" at 6, the range 4 to 7 passes; followed by .length the range ends at 9, and 6 is not
    // 8.
    return close && *close == r.end - 1;
}

// Reads the lists without testing them, so a caller must first know that they are there.
bool in_files(const std::optional<ScriptCheckLists>& lists, const std::string& name) {
    return std::find(lists->files.begin(), lists->files.end(), name) != lists->files.end();
}

void add(CallCheck& c, uint32_t line, const std::string& text) {
    c.findings.push_back(CheckFinding{line_prefix(line) + text, kScriptFindingCode});
}

// Tells three shapes apart: a lone string, an object literal and, inside an array, another array.
// Any other expression gives no finding, since its value is not in the tokens.
void check_selector_element(CallCheck& c, const TokenRange& r, const std::string& name, uint32_t line,
                            bool in_array) {
    const Tokens& t = c.tokens;
    // A browser-only operation's selectors are not checked in a desktop test
    // (the operation itself is refused there).
    const ScriptOperation* row = find_script_operation(name);
    const bool browser_only = row && row->target == OpTarget::Browser;
    if (r.end - r.begin == 1 && t[r.begin].kind == TokenKind::Str && c.desktop && !browser_only) {
        add(c, line,
            "CSS selector string is for browser tests; desktop tests select by { role, name }, { text }, "
            "{ automationId } or { ocr }");
        return;
    }
    if (spans_literal(t, r, "{")) {
        auto keys = object_keys(t, r.begin);
        // Given directly, waitFor's object may name a page event or a url instead of an element.
        // Inside an array the entries are plain selectors, so this test is left out there.
        if (c.desktop && name == kOpWaitFor && !in_array) {
            for (const auto& k : keys)
                if (k == "url" || find_page_event_form(k))
                    add(c, line, "app." + wait_for_form(k) + " is for browser tests");
        }
        if (!c.desktop) {
            for (const auto& k : keys) {
                if (k != "ocr" && k != "window" && k != "className" && k != "automationId") continue;
                // For waitFor, { window: ... } with no other key is a form of its own and passes
                // in a browser test. With a second key beside it, window counts as a selector
                // field and is reported.
                if (k == "window" && name == kOpWaitFor && !in_array && keys.size() == 1) continue;
                add(c, line, "selector field " + k + " is for desktop tests");
            }
        }
        if (c.desktop && !browser_only) {
            for (const auto& k : keys)
                if (k == "pierce" || k == "xpath" || k == "frame" || k == "css")
                    add(c, line, "selector field " + k + " is for browser tests");
        }
        // Without lists there is nothing to compare with, and an image given as anything but a
        // plain string is not looked up.
        if (c.lists) {
            if (auto image = object_string_value(t, r.begin, "image"); image && !in_files(c.lists, *image))
                add(c, line, *image + " is not one of the test's files");
        }
        return;
    }
    if (in_array && spans_literal(t, r, "[")) add(c, line, "nested selector arrays are not allowed");
}

void check_selector_argument(CallCheck& c, const TokenRange& r, const std::string& name, uint32_t line) {
    if (r.empty()) return;
    const Tokens& t = c.tokens;
    if (spans_literal(t, r, "[")) {
        // The splitter works on any bracket, so the array's elements are read like a call's
        // arguments. An array holding nothing but commas also counts as empty.
        auto elements = call_arguments(t, r.begin);
        if (elements.empty()) add(c, line, "selector array must not be empty");
        if (elements.size() > kMaxSelectorCount)
            add(c, line, std::string("selector array has at most ") + kMaxSelectors + " selectors");
        // Elements are checked even when there are too many of them. Each is reported on the line
        // where it begins, which in an array over several lines is not the call's line.
        for (const auto& e : elements) check_selector_element(c, e, name, t[e.begin].line, true);
        return;
    }
    check_selector_element(c, r, name, line, false);
}

}  // namespace

// Pairs brackets with a stack: a closing one takes the innermost still open. In f(a[0]) the tokens
// 3 and 5 pair first, then 1 and 6. An opening bracket that is never closed and a closing one with
// nothing open keep kNone.
BracketedTokens::BracketedTokens(const std::vector<ScriptToken>& tokens)
    : tokens_(tokens), close_(tokens.size(), kNone), open_(tokens.size(), kNone) {
    std::vector<size_t> open;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (is_open(tokens[i])) {
            open.push_back(i);
        } else if (is_close(tokens[i]) && !open.empty()) {
            close_[open.back()] = i;
            open_[i] = open.back();
            open.pop_back();
        }
    }
}

// Gives nothing for a position past the end or one that is no opening bracket, so callers need not
// test that first.
std::optional<size_t> matching_close(const Tokens& tokens, size_t open) {
    if (open >= tokens.size() || !is_open(tokens[open])) return std::nullopt;
    return tokens.close_of(open);
}

namespace {

// Calls `fn` with each position directly inside the bracket opened at
// `open`, stepping over nested brackets whole.
template <class Fn>
void each_at_depth_one(const Tokens& tokens, size_t open, Fn&& fn) {
    auto close = matching_close(tokens, open);
    if (!close) return;
    for (size_t i = open + 1; i < *close; ++i) {
        // fn sees a nested bracket's opening token, but neither its contents nor its closing
        // token: the jump lands on the close and the loop steps past it.
        fn(i);
        if (auto inner = tokens.close_of(i)) i = *inner;
    }
}

}  // namespace

// Splits at the commas of the outer level. For (a, [b, c]), with "(" at 0, the comma at 2 gives
// the range 1 to 2; the one at 5 lies inside the nested bracket, and the rest becomes 3 to 8.
// Empty stretches are dropped, so a trailing comma adds no argument and no range given here is
// empty.
std::vector<TokenRange> call_arguments(const Tokens& tokens, size_t open) {
    std::vector<TokenRange> out;
    auto close = matching_close(tokens, open);
    if (!close) return out;
    size_t start = open + 1;
    each_at_depth_one(tokens, open, [&](size_t i) {
        if (!tokens[i].is_punct(",")) return;
        if (i > start) out.push_back(TokenRange{start, i});
        start = i + 1;
    });
    if (*close > start) out.push_back(TokenRange{start, *close});
    return out;
}

std::vector<std::string> object_keys(const Tokens& tokens, size_t open) {
    std::vector<std::string> keys;
    auto close = matching_close(tokens, open);
    each_at_depth_one(tokens, open, [&](size_t i) {
        if (!is_key_token(tokens[i])) return;
        const auto& prev = tokens[i - 1];
        // A key stands right after the brace or a comma, which keeps values out: { a: b, c } gives
        // a and c, but not b. Looking one token back is in range because i is greater than open.
        if (!(i - 1 == open || prev.is_punct(","))) return;
        if (punct_at(tokens, i + 1, ":") || punct_at(tokens, i + 1, ",") || (close && i + 1 == *close))
            keys.push_back(tokens[i].text);
    });
    return keys;
}

std::optional<std::string> object_string_value(const Tokens& tokens, size_t open, const std::string& key) {
    std::optional<std::string> found;
    auto close = matching_close(tokens, open);
    each_at_depth_one(tokens, open, [&](size_t i) {
        if (found || !is_key_token(tokens[i]) || tokens[i].text != key) return;
        if (!(i - 1 == open || tokens[i - 1].is_punct(","))) return;
        if (!punct_at(tokens, i + 1, ":")) return;
        if (i + 2 >= tokens.size() || tokens[i + 2].kind != TokenKind::Str) return;
        // The string has to be the entire value, so "a" + b is not taken for "a". The first entry
        // that passes all these tests is kept.
        if (punct_at(tokens, i + 3, ",") || (close && i + 3 == *close)) found = tokens[i + 2].text;
    });
    return found;
}

// Reads the argument after the first outer comma: one string, or the strings in an array. Array
// elements of another kind are skipped and the rest still read; with no second argument the result
// is empty.
std::vector<std::string> file_name_arguments(const Tokens& tokens, size_t open) {
    std::vector<std::string> names;
    auto close = matching_close(tokens, open);
    if (!close) return names;
    std::optional<size_t> comma;
    each_at_depth_one(tokens, open, [&](size_t i) {
        if (!comma && tokens[i].is_punct(",")) comma = i;
    });
    if (!comma) return names;
    size_t i = *comma + 1;
    // A string counts as a file name when the item ends right behind it; one that is part of a
    // longer expression, such as "a" + ext, does not.
    auto ends_item = [&](size_t j) {
        return punct_at(tokens, j, ")") || punct_at(tokens, j, ",") || punct_at(tokens, j, "]");
    };
    if (i < tokens.size() && tokens[i].kind == TokenKind::Str && ends_item(i + 1)) {
        names.push_back(tokens[i].text);
        return names;
    }
    if (punct_at(tokens, i, "[")) {
        size_t array_open = i;
        each_at_depth_one(tokens, array_open, [&](size_t j) {
            if (tokens[j].kind != TokenKind::Str) return;
            if (!(j - 1 == array_open || tokens[j - 1].is_punct(","))) return;
            if (ends_item(j + 1)) names.push_back(tokens[j].text);
        });
    }
    return names;
}

namespace {

// The token checks below read a file argument as the one after the first
// comma, and a key or a condition as the first argument.
constexpr bool kinds_sit_where_the_checks_read_them() {
    for (const auto& row : kScriptOperations) {
        const auto params = row.params();
        for (size_t i = 0; i < params.size(); ++i) {
            const ArgKind kind = params[i].kind;
            if ((kind == ArgKind::File || kind == ArgKind::Files) && i != 1) return false;
            if ((kind == ArgKind::Key || kind == ArgKind::Condition) && i != 0) return false;
        }
    }
    return true;
}
// Stops the build when a table row puts one of these kinds elsewhere; the readers with fixed
// positions must then change along with the table.
static_assert(kinds_sit_where_the_checks_read_them());

// The words of a TypeScript union of string literals ("a" | "b"), in order.
std::vector<std::string> union_words(std::string_view type) {
    std::vector<std::string> words;
    // Quotes are taken in pairs. In "a" | "b" those at 0 and 2 give a, the search goes on from 3,
    // and those at 6 and 8 give b. A type without quotes gives no words.
    for (size_t at = type.find('"'); at != std::string_view::npos; at = type.find('"', at)) {
        const size_t end = type.find('"', at + 1);
        if (end == std::string_view::npos) break;
        words.emplace_back(type.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return words;
}

// "a", "b", or "c"
std::string words_text(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? ", or " : ", ";
        text += "\"" + words[i] + "\"";
    }
    return text;
}

}  // namespace

// The checks the row's parameters call for: selectors, the option words
// checked before the run, file names, the desktop's shell keys and literal
// conditions.
void check_call(CallCheck& c, size_t open, const std::string& name, uint32_t line) {
    const Tokens& t = c.tokens;
    auto args = call_arguments(t, open);
    const ScriptOperation* row = find_script_operation(name);
    // A name that is not in the table is passed over here without a finding.
    if (!row) return;
    const auto params = row->params();

    // Parameters and arguments are matched by position; the second bound covers a call that leaves
    // arguments out.
    for (size_t i = 0; i < params.size() && i < args.size(); ++i)
        if (params[i].kind == ArgKind::Selectors) check_selector_argument(c, args[i], name, line);

    if (auto at = row->options_at(); at && args.size() > *at && spans_literal(t, args[*at], "{")) {
        for (const auto& option : row->options()) {
            if (!option.words_checked) continue;
            const auto words = union_words(option.type);
            // An option that is absent or not a plain string yields no value and is not reported.
            if (auto value = object_string_value(t, args[*at].begin, std::string(option.key));
                value && std::find(words.begin(), words.end(), *value) == words.end())
                add(c, line,
                    name + ": unknown " + std::string(option.key) + " " + quote_text(*value) + " (expected " +
                        words_text(words) + ")");
        }
    }

    for (size_t i = 0; i < params.size(); ++i) {
        switch (params[i].kind) {
            case ArgKind::File:
            case ArgKind::Files:
                // An operation for browsers used in a desktop test is left out, as its selectors
                // are.
                if (c.lists && !(c.desktop && row->target == OpTarget::Browser)) {
                    for (const auto& file : file_name_arguments(t, open))
                        if (!in_files(c.lists, file)) add(c, line, file + " is not one of the test's files");
                }
                break;
            case ArgKind::Key:
                // Reads the first argument straight from the tokens: one string followed by a
                // comma or the closing parenthesis. Refusals go into shell_findings, apart from
                // the other findings.
                if (c.desktop && open + 2 < t.size() && t[open + 1].kind == TokenKind::Str &&
                    (t[open + 2].is_punct(",") || t[open + 2].is_punct(")"))) {
                    if (auto refusal = desktop::shell_key_refusal(t[open + 1].text))
                        c.shell_findings.push_back(CheckFinding{
                            line_prefix(line) + name + ": " + *refusal + "; desktop tests send keys to the app only",
                            kScriptFindingCode});
                }
                break;
            case ArgKind::Condition:
                if (i < args.size()) {
                    // A condition that is one literal: a string or template
                    // with text, a number, a regular expression, an object or
                    // an array. Whatever arguments follow it, the assert never
                    // fails. A name (true, false, a variable) is the author's
                    // choice and passes; so does an empty string, which
                    // always fails and so is no such condition.
                    const auto& first = t[args[i].begin];
                    // The literal must be the whole argument: "a" + b begins with a string but can
                    // depend on b, so it passes.
                    const bool alone =
                        punct_at(t, args[i].begin + 1, ",") || punct_at(t, args[i].begin + 1, ")");
                    const bool empty_text = first.kind == TokenKind::Str ? first.text.empty()
                                            : first.piece == TemplatePiece::Whole ? first.text.empty()
                                                                                  : false;
                    const bool literal_token =
                        alone && !empty_text && (first.kind == TokenKind::Str || first.kind == TokenKind::Other);
                    // An array has to span the argument, so [a, b] is reported while [a,
                    // b].includes(x) passes as a real condition.
                    if (literal_token || first.is_punct("{") || spans_literal(t, args[i], "["))
                        add(c, line,
                            "app." + name +
                                " with a literal condition never fails; assert on a value, e.g. "
                                "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")");
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace mendrel::runner
