#pragma once
// Checks of one app.* call's arguments as far as the tokens show them:
// selectors, files, the click button, desktop shell keys and literal asserts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/script/check/findings.hpp"
#include "runner/script/check/lexer.hpp"

namespace mendrel::runner {

// A half-open range of token positions.
struct TokenRange {
    size_t begin;
    size_t end;
    bool empty() const { return begin >= end; }
};

std::optional<size_t> matching_close(const std::vector<ScriptToken>& tokens, size_t open);
std::vector<TokenRange> call_arguments(const std::vector<ScriptToken>& tokens, size_t open);
std::vector<std::string> object_keys(const std::vector<ScriptToken>& tokens, size_t open);
std::optional<std::string> object_string_value(const std::vector<ScriptToken>& tokens, size_t open,
                                               const std::string& key);
std::vector<std::string> file_name_arguments(const std::vector<ScriptToken>& tokens, size_t open);

struct CallCheck {
    const std::vector<ScriptToken>& tokens;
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
