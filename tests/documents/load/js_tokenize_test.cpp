/*
 * Checks tokenize on short JavaScript texts: telling a regular expression from a division,
 * tracking brace depth, decoding strings and counting lines. toks and fails each unwrap one side
 * of its result and record a test failure on the other; shape joins the tokens from toks into one
 * string, so that a whole sequence is compared at once.
 */
#include <gtest/gtest.h>

#include "documents/load/js_module.hpp"

using namespace mendrel::documents;

namespace {

std::vector<Token> toks(std::string_view text) {
    auto r = tokenize(text);
    if (auto* e = std::get_if<TokenizeError>(&r)) {
        ADD_FAILURE() << e->message << " on line " << e->line;
        return {};
    }
    return std::get<std::vector<Token>>(r);
}

TokenizeError fails(std::string_view text) {
    auto r = tokenize(text);
    if (!std::holds_alternative<TokenizeError>(r)) {
        ADD_FAILURE() << "tokenized";
        return {};
    }
    return std::get<TokenizeError>(r);
}

// "W:x S:x P:x O" per token.
std::string shape(std::string_view text) {
    std::string out;
    for (const auto& t : toks(text)) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
        case TokenKind::Word: out += "W:" + t.text; break;
        case TokenKind::String: out += "S:" + t.text; break;
        case TokenKind::Punct: out += "P:" + t.text; break;
        case TokenKind::Other: out += "O"; break;
        }
    }
    return out;
}

}  // namespace

TEST(JsTokenize, RegularExpressionsAndDivision) {
    // The escaped slash and the one inside `[/]` do not end the expression; it runs 11 characters
    // from offset 7, flag included.
    auto t = toks("return /a\\/b[/]c/g;");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].kind, TokenKind::Other);
    EXPECT_EQ(t[1].start, 7u);
    EXPECT_EQ(t[1].end, 18u);
    EXPECT_EQ(shape("a / b / c"), "W:a P:/ W:b P:/ W:c");
    EXPECT_EQ(shape("a\n/b/g"), "W:a P:/ W:b P:/ W:g");
    // After a closing bracket the slash divides, giving four tokens; after the openers, operators
    // and keywords below it starts a regular expression, giving two.
    for (const char* before : {")", "]", "}"}) EXPECT_EQ(toks(std::string(before) + " /x/").size(), 4u) << before;
    for (const char* before : {"(", ",", "=", ":", "[", "!", "&", "?", "{", ";", "return", "typeof", "case"})
        EXPECT_EQ(toks(std::string(before) + " /x/").size(), 2u) << before;
    // after the opening of a template substitution the slash is a division
    EXPECT_EQ(shape("`${/x/}`"), "O P:/ W:x P:/ O");
}

TEST(JsTokenize, TemplatesAndBraceDepth) {
    auto t = toks("a = `x${ {k: `y${1}z`} }w`; b {");
    // the token after the outer literal is back at depth 0
    const Token* b = nullptr;
    for (const auto& tok : t)
        if (tok.is_word("b")) b = &tok;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->depth, 0u);
    EXPECT_EQ(t.back().is_punct("{"), true);
    // An opening brace carries the depth outside it.
    EXPECT_EQ(t.back().depth, 0u);
    auto u = toks("'{' \"}\" `{` = /{/ // {\n/* } */ x");
    EXPECT_EQ(u.back().text, "x");
    EXPECT_EQ(u.back().depth, 0u);
    EXPECT_EQ(u.back().line, 2u);
    EXPECT_EQ(toks("{ { } x").back().depth, 1u);
    // Surplus closing braces leave the depth at zero.
    EXPECT_EQ(toks("} } x").back().depth, 0u);
}

TEST(JsTokenize, Strings) {
    EXPECT_EQ(shape("'a\\'b'"), "S:a'b");
    // Hex escapes are not decoded: just the backslash is dropped.
    EXPECT_EQ(shape("'\\x41'"), "S:x41");
    EXPECT_EQ(shape("'\\n\\r\\t\\\\\\\"'"), "S:\n\r\t\\\"");
    auto t = toks("'a\\\nb' c");
    EXPECT_EQ(t[0].text, "ab");
    EXPECT_EQ(t[1].line, 2u);
    auto broken = fails("x\n'abc\\\nd\ne'");
    EXPECT_EQ(broken.message, "unterminated string");
    EXPECT_EQ(broken.line, 3u);
    auto open = fails("x\n\n'abc");
    EXPECT_EQ(open.line, 3u);
    auto cr = fails("'a\\\r\nb'");
    EXPECT_EQ(cr.message, "unterminated string");
    EXPECT_EQ(fails("'a\\").message, "unterminated string");
}

TEST(JsTokenize, LinesInTemplatesAndComments) {
    auto t = toks("`a\\\nb\nc` x");
    EXPECT_EQ(t.back().line, 3u);
    auto c = fails("a\n/* x\n\ny");
    EXPECT_EQ(c.message, "unterminated block comment");
    // An open comment is reported at the line where the text ends, an open template at the line
    // where its current piece began.
    EXPECT_EQ(c.line, 4u);
    EXPECT_EQ(fails("/*/").message, "unterminated block comment");
    EXPECT_EQ(toks("/**/ x").size(), 1u);
    auto tl = fails("a\n`x\ny");
    EXPECT_EQ(tl.message, "unterminated template literal");
    EXPECT_EQ(tl.line, 2u);
    auto tl2 = fails("`a${\nb}\nc");
    EXPECT_EQ(tl2.line, 2u);
    auto re = fails("x =\n/abc\n/");
    EXPECT_EQ(re.message, "unterminated regular expression");
    EXPECT_EQ(re.line, 2u);
    EXPECT_EQ(fails("= /a[/").message, "unterminated regular expression");
}

TEST(JsTokenize, PunctuationNumbersWords) {
    // `?.` before a digit is a conditional followed by `.5`, not optional chaining.
    EXPECT_EQ(shape("a?.5:b"), "W:a P:? O P:: W:b");
    EXPECT_EQ(shape("a?.b"), "W:a P:?. W:b");
    EXPECT_EQ(shape("...rest"), "P:... W:rest");
    EXPECT_EQ(shape("1.5e-3 0xff 1_000"), "O P:- O O O");
    EXPECT_EQ(shape("é π"), "W:é W:π");
    EXPECT_EQ(shape("€"), "P:€");
    // U+0663 is a digit outside ASCII: it may continue a word but not start one.
    EXPECT_EQ(shape("a\u0663"), "W:a\u0663");
    EXPECT_EQ(shape("\u0663"), "P:\u0663");
    auto t = toks("a\u00a0\u3000b\rc");
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].text, "b");
    // Neither a carriage return nor U+2028 advances the line.
    EXPECT_EQ(toks("x\r\ry").back().line, 1u);
    EXPECT_EQ(toks("x\u2028y").back().line, 1u);
}
