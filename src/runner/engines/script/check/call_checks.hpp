#pragma once
// Checks of one app.* call's arguments as far as the tokens show them:
// selectors, files, the click button, desktop shell keys and literal asserts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/engines/script/check/findings.hpp"
#include "runner/engines/script/check/script_lexer.hpp"

namespace mendrel::runner {

// A half-open range of token positions.
struct TokenRange {
    size_t begin;
    size_t end;
    bool empty() const { return begin >= end; }
};

// The tokens with the closing bracket of every opening one, found in one
// pass, so that walking a call's arguments never rescans what follows it.
// Brackets of any kind pair with each other, as a depth count would pair them.
class BracketedTokens {
public:
    explicit BracketedTokens(const std::vector<ScriptToken>& tokens);
    const ScriptToken& operator[](size_t i) const { return tokens_[i]; }
    size_t size() const { return tokens_.size(); }
    // The closing token of the bracket opened at `open`; nothing when it is
    // never closed or `open` opens nothing.
    std::optional<size_t> close_of(size_t open) const {
        if (open >= close_.size() || close_[open] == kNone) return std::nullopt;
        return close_[open];
    }
    // The opening token of the bracket closed at `close`.
    std::optional<size_t> open_of(size_t close) const {
        if (close >= open_.size() || open_[close] == kNone) return std::nullopt;
        return open_[close];
    }

private:
    static constexpr size_t kNone = size_t(-1);
    const std::vector<ScriptToken>& tokens_;
    std::vector<size_t> close_;
    std::vector<size_t> open_;
};

std::optional<size_t> matching_close(const BracketedTokens& tokens, size_t open);
std::vector<TokenRange> call_arguments(const BracketedTokens& tokens, size_t open);
std::vector<std::string> object_keys(const BracketedTokens& tokens, size_t open);
std::optional<std::string> object_string_value(const BracketedTokens& tokens, size_t open, const std::string& key);
std::vector<std::string> file_name_arguments(const BracketedTokens& tokens, size_t open);

struct CallCheck {
    const BracketedTokens& tokens;
    bool desktop;
    const std::optional<ScriptCheckLists>& lists;
    std::vector<CheckFinding>& findings;
    // Desktop shell-key findings, reported after all others.
    std::vector<CheckFinding>& shell_findings;
};

// The checks of the call of `name` whose opening parenthesis is at `open`;
// `line` is the line of its app token.
void check_call(CallCheck& check, size_t open, const std::string& name, uint32_t line);

}  // namespace mendrel::runner
