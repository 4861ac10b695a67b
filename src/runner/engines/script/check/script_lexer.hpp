#pragma once
// A shallow lexer for the script checker: identifiers, punctuation, string
// literals with their decoded value, and other literals, each with its line.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mendrel::runner {

enum class TokenKind { Ident, Punct, Str, Other };

// Where a piece of a template literal stands: the whole template (no
// substitution), its head (text before the first substitution), or a later
// piece. None for every other token.
enum class TemplatePiece : uint8_t { None, Whole, Head, Rest };

struct ScriptToken {
    TokenKind kind;
    std::string text;  // empty for Other, but a template piece holds its cooked text
    uint32_t line;
    TemplatePiece piece = TemplatePiece::None;

    bool operator==(const ScriptToken&) const = default;
    bool is(TokenKind k, std::string_view t) const { return kind == k && text == t; }
    bool is_punct(std::string_view t) const { return is(TokenKind::Punct, t); }
};

struct ScriptLexError {
    uint32_t line;
    std::string message;

    bool operator==(const ScriptLexError&) const = default;
};

std::variant<std::vector<ScriptToken>, ScriptLexError> lex_script(std::string_view script);

}  // namespace mendrel::runner
