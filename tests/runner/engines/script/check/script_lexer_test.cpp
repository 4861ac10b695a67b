#include <gtest/gtest.h>

#include "runner/engines/script/check/script_lexer.hpp"

using namespace mendrel::runner;

namespace {

// A compact picture of the tokens: I:name P:x S:value O, each with its line.
std::string shape(std::string_view script) {
    auto lexed = lex_script(script);
    if (auto* e = std::get_if<ScriptLexError>(&lexed)) return "error " + std::to_string(e->line) + " " + e->message;
    std::string out;
    for (const auto& t : std::get<std::vector<ScriptToken>>(lexed)) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case TokenKind::Ident: out += "I:" + t.text; break;
            case TokenKind::Punct: out += "P:" + t.text; break;
            case TokenKind::Str: out += "S:" + t.text; break;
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
        {"'it\\'s\\ta\\\\b\\u0041'", "S:it's\ta\\bA@1"},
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

namespace {

// The decoded value of the script's only token, a string or a template
// without substitutions.
std::string value_of(std::string_view script) {
    auto lexed = lex_script(script);
    if (auto* e = std::get_if<ScriptLexError>(&lexed)) return "error " + e->message;
    const auto& tokens = std::get<std::vector<ScriptToken>>(lexed);
    if (tokens.size() != 1) return "tokens: " + std::to_string(tokens.size());
    return tokens[0].text;
}

}  // namespace

// Escapes read as the script engine reads them, in both quote kinds and in
// templates without substitutions.
TEST(ScriptLexer, StringEscapesAsTheEngineReadsThem) {
    struct Case {
        std::string body;  // between the quotes
        std::string value;
    };
    const Case cases[] = {
        {R"(\u001b[2J)", "\x1b[2J"},
        {R"(a\nb\tc\rd)", "a\nb\tc\rd"},
        {R"(\b\f\v)", "\b\f\v"},
        {R"(\x41\x1B\x7f)", "A\x1b\x7f"},
        {R"(\u0041\u{1F600}\u{41})", "A\xF0\x9F\x98\x80" "A"},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
        {R"(\uD83Dx)", "\xEF\xBF\xBDx"},             // a lone one is U+FFFD
        {R"(\u00e9\u00C2\u009b)", "é\xC3\x82\xC2\x9B"},
        {R"(\q\'\"\\\$)", "q'\"\\$"},                  // unknown escapes are the character
        {R"(\xZZ\u12\u{110000})", "xZZu12u{110000}"},  // malformed: the letter, as written after it
        {"a\\\nb\\\r\nc\\\xE2\x80\xA8" "d", "abcd"},           // line continuations
    };
    for (const auto& c : cases) {
        for (char q : {'\'', '"', '`'}) {
            std::string script = q + c.body + q;
            EXPECT_EQ(value_of(script), c.value) << script;
        }
    }
    // Legacy octal escapes are read in strings, not in templates, where
    // only a \0 before no digit is one.
    EXPECT_EQ(value_of(R"('\0\101\7a\400\8')"), std::string("\0A\x07" "a 0" "8", 7));
    EXPECT_EQ(value_of(R"('\0')"), std::string(1, '\0'));
    EXPECT_EQ(value_of(R"(`\0`)"), std::string(1, '\0'));
    // In a template a CR LF or lone CR is a line feed.
    EXPECT_EQ(value_of("`a\r\nb\rc`"), "a\nb\nc");
    // A line continuation counts its line.
    EXPECT_EQ(shape("'a\\\r\nb' x"), "S:ab@1 I:x@2");
    EXPECT_EQ(shape("`a\\\nb` x"), "O@1 I:x@2");
}

TEST(ScriptLexer, TemplatePiecesKeepTheirTextAndPlace) {
    auto lexed = lex_script("`w\\u0041` `h ${x} m ${y} t`");
    const auto& t = std::get<std::vector<ScriptToken>>(lexed);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].text, "wA");
    EXPECT_EQ(t[0].piece, TemplatePiece::Whole);
    EXPECT_EQ(t[1].text, "h ");
    EXPECT_EQ(t[1].piece, TemplatePiece::Head);
    EXPECT_EQ(t[2].piece, TemplatePiece::None);
    EXPECT_EQ(t[3].text, " m ");
    EXPECT_EQ(t[3].piece, TemplatePiece::Rest);
    EXPECT_EQ(t[5].text, " t");
    EXPECT_EQ(t[5].piece, TemplatePiece::Rest);
}
