/*
 * Runs lex_script over short scripts and compares the outcome, flattened to one line of text by
 * shape, with an expected picture. The cases settle when a slash starts a regular expression and
 * when it divides, how line numbers advance through strings, templates and comments, and which
 * unfinished constructs are errors.
 */
#include <gtest/gtest.h>

#include "runner/script/check/lexer.hpp"

using namespace mendrel::runner;

namespace {

// A compact picture of the tokens: I:name P:x S:value O, each with its line.
std::string shape(std::string_view script) {
    auto lexed = lex_script(script);
    // An error replaces the whole picture, so tokens read before it do not show.
    if (auto* e = std::get_if<ScriptLexError>(&lexed)) return "error " + std::to_string(e->line) + " " + e->message;
    std::string out;
    for (const auto& t : std::get<std::vector<ScriptToken>>(lexed)) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case TokenKind::Ident: out += "I:" + t.text; break;
            case TokenKind::Punct: out += "P:" + t.text; break;
            case TokenKind::Str: out += "S:" + t.text; break;
            // Numbers, regular expressions and template pieces carry no text here, so the cases
            // cannot tell them apart.
            case TokenKind::Other: out += "O"; break;
        }
        out += "@" + std::to_string(t.line);
    }
    return out;
}

}  // namespace

TEST(ScriptLexer, Cases) {
    struct Case {
        const char* script;
        const char* tokens;
    };
    // The token before a slash decides: after a name or ")" it divides, after return it starts a
    // regular expression. After i++ it divides too, but a line break before ++ makes that a
    // prefix, so "/x" becomes an unterminated expression. A string cut off by the end of the
    // script is still a token, while a bare line feed inside it is an error. A lone \r or U+2028
    // does not advance the line.
    const Case cases[] = {
        {"", ""},
        {"  // only a comment\n/* and a block\n */\t", ""},
        {"a / b / 2", "I:a@1 P:/@1 I:b@1 P:/@1 O@1"},
        {"return /x[/]y/gi", "I:return@1 O@1"},
        {"if (ok) /x/.test(s)", "I:if@1 P:(@1 I:ok@1 P:)@1 P:/@1 I:x@1 P:/@1 P:.@1 I:test@1 P:(@1 I:s@1 P:)@1"},
        {"i++ /x\ny", "I:i@1 P:+@1 P:+@1 P:/@1 I:x@1 I:y@2"},
        {"i\n++ /x\ny", "error 2 unterminated regular expression"},
        {"return ++/x/.a", "I:return@1 P:+@1 P:+@1 O@1 P:.@1 I:a@1"},
        {"(a)-- / 2", "P:(@1 I:a@1 P:)@1 P:-@1 P:-@1 P:/@1 O@1"},
        {"a + +/x/", "I:a@1 P:+@1 P:+@1 O@1"},
        {"a <!-- b\nc", "I:a@1 I:c@2"},
        {"--> a\n b --> c\n /*\n*/ --> d\ne", "I:b@2 P:-@2 P:-@2 P:>@2 I:c@2 I:e@5"},
        {"a <!- b", "I:a@1 P:<@1 P:!@1 P:-@1 I:b@1"},
        {"x = 'abc", "I:x@1 P:=@1 S:abc@1"},
        {"\n\n\nx = 'abc\n'", "error 4 unterminated string"},
        {"\nx = 'a\\\nb\n'", "error 3 unterminated string"},
        {"'it\\'s\\ta\\\\b\\u0041'", "S:it's\ta\\bu0041@1"},
        {"`x${ {a: 1}.a }y`", "O@1 P:{@1 I:a@1 P::@1 O@1 P:}@1 P:.@1 I:a@1 O@1"},
        {"\n\n`abc\n\n\n\n\n\n", "error 3 unterminated template literal"},
        {"\n\n`a${\n\nb}\n\n\n", "error 5 unterminated template literal"},
        {"`a\nb` + c", "O@1 P:+@2 I:c@2"},
        {"a?.b", "I:a@1 P:?.@1 I:b@1"},
        {"c?.5:1", "I:c@1 P:?@1 O@1 P::@1 O@1"},
        {"a\r\nb\r\nc", "I:a@1 I:b@2 I:c@3"},
        {"a\rb\rc", "I:a@1 I:b@1 I:c@1"},
        {"a /* open\n\n", "I:a@1"},
        {"1_000 0x1F 1e-5", "O@1 O@1 O@1 P:-@1 O@1"},
        {"a === b => ...c", "I:a@1 P:=@1 P:=@1 P:=@1 I:b@1 P:=@1 P:>@1 P:.@1 P:.@1 P:.@1 I:c@1"},
        {"ünïcode $x _y ٣", "I:ünïcode@1 I:$x@1 I:_y@1 P:٣@1"},
        {"x\u00a0y\u2028z", "I:x@1 I:y@1 I:z@1"},
        {"'a\\", "S:a\\@1"},
        {"}}{", "P:}@1 P:}@1 P:{@1"},
        {"a?.b ? /re/ : 0", "I:a@1 P:?.@1 I:b@1 P:?@1 O@1 P::@1 O@1"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(c.script), c.tokens) << c.script;
}
