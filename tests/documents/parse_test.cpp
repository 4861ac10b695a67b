/*
 * Checks what parse_document_toml accepts, how it maps TOML to Json, and the limits it puts on
 * size, nesting, strings and keys. Its result is either a Json or a DocumentSyntaxError, and the
 * helpers ok and err unwrap the side a test expects. Errors in the syntax carry a line number,
 * whereas refusals by a limit or for an unsupported value are checked to have none where the line
 * is tested.
 */
#include <gtest/gtest.h>

#include "documents/parse.hpp"

using mendrel::json::Json;
using mendrel::documents::parse_document_toml;
using mendrel::documents::DocumentSyntaxError;

namespace {

// A wrong outcome is recorded without stopping the test, and a null Json is returned. Callers that
// look up members should therefore expect follow-on failures after the first one.
Json ok(std::string_view text) {
    auto r = parse_document_toml(text);
    if (auto* e = std::get_if<DocumentSyntaxError>(&r)) {
        ADD_FAILURE() << "unexpected failure: " << e->message;
        return {};
    }
    return std::get<Json>(r);
}

// Mirror of ok: an unexpected success is recorded and an empty error is returned, so the
// comparison of the message then fails as well.
DocumentSyntaxError err(std::string_view text) {
    auto r = parse_document_toml(text);
    if (!std::holds_alternative<DocumentSyntaxError>(r)) {
        ADD_FAILURE() << "unexpected success";
        return {};
    }
    return std::get<DocumentSyntaxError>(r);
}

std::string repeated(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(DocumentToml, DocumentSizeLimitCountsBytes) {
    // a = "xxx..." padded to exactly the limit
    std::string head = "a = \"", tail = "\"\n";
    // The head takes 5 bytes and the tail 2, which leaves 1048576 - 7 = 1048569 for the string.
    // That is the number in the message below, so changing the head or tail changes it.
    std::string exact = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 1048576u);
    // the string itself exceeds the string limit, so only the size test is of interest here
    EXPECT_EQ(err(exact).message, "string of 1048569 bytes, the limit is 262144");
    std::string comment = "#" + std::string(1048576 - 2, 'x') + "\n";
    ASSERT_EQ(comment.size(), 1048576u);
    EXPECT_EQ(ok(comment), Json::object());
    auto over = err(comment + " ");
    EXPECT_EQ(over.message, "file is 1048577 bytes, the limit is 1048576");
    EXPECT_FALSE(over.line.has_value());
    // Each é is two bytes, so the text has 524290 characters but 1 + 1048576 + 1 = 1048578 bytes.
    // A limit that counted characters would let it through.
    std::string multibyte = "#" + repeated("é", 524288) + "\n";
    EXPECT_EQ(err(multibyte).message, "file is 1048578 bytes, the limit is 1048576");
}

TEST(DocumentToml, EmptyTextIsAnEmptyObject) { EXPECT_EQ(ok(""), Json::object()); }

TEST(DocumentToml, NestingLimit) {
    std::vector<std::string> parts;
    for (int i = 0; i < 32; ++i) parts.push_back("k");
    // Depth is the number of keys and array levels above a value: 32 dotted keys put it at depth
    // 32, which is allowed, and one more key is too many.
    std::string key32, key33;
    for (size_t i = 0; i < 32; ++i) key32 += (i ? "." : "") + parts[i];
    key33 = key32 + ".k";
    ok(key32 + " = 1\n");
    EXPECT_EQ(err(key33 + " = 1\n").message, "nesting deeper than 32");
    EXPECT_FALSE(err(key33 + " = 1\n").line.has_value());
    // an empty array or inline table 33 levels down
    ok(key32 + " = []\n");
    EXPECT_EQ(err(key33 + " = []\n").message, "nesting deeper than 32");
    EXPECT_EQ(err(key33 + " = {}\n").message, "nesting deeper than 32");
    // The header alone reaches depth 32, so x inside the table lies at 33. In the next check the
    // outermost array is at depth 1, under a, which puts the innermost of 33 at depth 33.
    EXPECT_EQ(err("[" + key32 + "]\nx = 1\n").message, "nesting deeper than 32");
    EXPECT_EQ(err("a = " + repeated("[", 33) + repeated("]", 33) + "\n").message, "nesting deeper than 32");
    ok("a = " + repeated("[", 31) + repeated("]", 31) + "\n");
    // far beyond the limit the reader stops early, with the same message and no crash
    EXPECT_EQ(err("a = " + repeated("[", 100000) + "\n").message, "nesting deeper than 32");
    EXPECT_EQ(err(repeated("a.", 200000) + "a = 1\n").message, "nesting deeper than 32");
    EXPECT_EQ(err("a = " + repeated("{b=", 100000) + "\n").message, "nesting deeper than 32");
}

TEST(DocumentToml, StringLimit) {
    ok("a = \"" + std::string(262144, 'x') + "\"\n");
    EXPECT_EQ(err("a = \"" + std::string(262145, 'x') + "\"\n").message, "string of 262145 bytes, the limit is 262144");
    // 100000 characters at three bytes each make 300000 bytes, so this limit counts bytes too.
    EXPECT_EQ(err("a = \"" + repeated("€", 100000) + "\"\n").message, "string of 300000 bytes, the limit is 262144");
    // keys are not limited
    ok("\"" + std::string(300000, 'k') + "\" = 1\n");
}

TEST(DocumentToml, KeyLimit) {
    std::string doc;
    for (int i = 0; i < 9999; ++i) doc += "k" + std::to_string(i) + " = 1\n";
    doc += "t.x = 1\n";  // t and x: 10001 members in all
    EXPECT_EQ(err(doc).message, "more than 10000 keys");
    std::string fits;
    for (int i = 0; i < 9998; ++i) fits += "k" + std::to_string(i) + " = 1\n";
    // The array of tables adds t and x to the 9998 keys, exactly 10000. The element itself has no
    // key and costs nothing, which the array of 20000 numbers below confirms.
    fits += "[[t]]\nx = 1\n";  // 10000: t and the member of its element
    ok(fits);
    std::string arr = "a = [";
    for (int i = 0; i < 20000; ++i) arr += "1,";
    ok(arr + "]\n");
}

TEST(DocumentToml, ValueKinds) {
    Json v = ok("z = 0\nn = -1\nf = 1.0\nnz = -0.0\nb = true\ns = 'x'\n");
    EXPECT_TRUE(v["z"].is_number_unsigned());
    // The second half is needed to show that a negative number is stored as signed, not merely as
    // some kind of integer.
    EXPECT_TRUE(v["n"].is_number_integer() && !v["n"].is_number_unsigned());
    EXPECT_EQ(v["n"].get<int64_t>(), -1);
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["nz"].is_number_float());
    // Negative zero compares equal to zero, so a plain comparison could not tell whether the sign
    // was kept.
    EXPECT_TRUE(std::signbit(v["nz"].get<double>()));
    EXPECT_EQ(v["b"], true);
    EXPECT_EQ(v["s"], "x");
}

TEST(DocumentToml, RefusedValues) {
    // 1e400 is too large for a double and becomes infinity, hence the same message as inf.
    // Datetimes are quoted in a normalised form, not as typed: a space becomes T, z becomes Z, and
    // 07:32 gains its seconds.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"a = nan\n", "nan and inf are not allowed"},
        {"a = inf\n", "nan and inf are not allowed"},
        {"a = -inf\n", "nan and inf are not allowed"},
        {"a = 1e400\n", "nan and inf are not allowed"},
        {"a = 1979-05-27\n", "datetime 1979-05-27 is not supported; quote it as a string"},
        {"a = 1979-05-27 07:32:00.5z\n", "datetime 1979-05-27T07:32:00.5Z is not supported; quote it as a string"},
        {"a = 07:32\n", "datetime 07:32:00 is not supported; quote it as a string"},
        {"a = 1979-05-27T00:32:00-07:00\n",
         "datetime 1979-05-27T00:32:00-07:00 is not supported; quote it as a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = err(c.text);
        EXPECT_EQ(e.message, c.message);
        EXPECT_FALSE(e.line.has_value());
    }
    EXPECT_EQ(ok("a = \"1979-05-27\"\n")["a"], "1979-05-27");
}

TEST(DocumentToml, FirstFaultInKeyOrder) {
    std::string big(262145, 'x');
    // In the text b comes first and is one byte longer, 262146 against 262145. The message has the
    // size of a, so values are checked in key order and not in the order written.
    std::string doc = "b = \"" + big + "y\"\na = \"" + big + "\"\n";
    EXPECT_EQ(err(doc).message, "string of 262145 bytes, the limit is 262144");
    EXPECT_EQ(err("b = nan\na = 1979-05-27\n").message,
              "datetime 1979-05-27 is not supported; quote it as a string");
}

TEST(DocumentToml, SyntaxErrorLine) {
    auto lf = err("a = 1\nb = 2\nc = = 3\n");
    EXPECT_EQ(lf.line, 3u);
    EXPECT_FALSE(lf.message.empty());
    // The line number is held in its own field, so the message must not repeat it.
    EXPECT_EQ(lf.message.find("line"), std::string::npos);
    // A carriage return with its line feed counts as one line ending; counting both would give 5
    // here instead of 3.
    EXPECT_EQ(err("a = 1\r\nb = 2\r\nc = = 3\r\n").line, 3u);
    EXPECT_EQ(err("a = 1\na = 2\n").line, 2u);
    EXPECT_EQ(err("x = \"abc").line, 1u);
}

TEST(DocumentToml, KeysInByteOrder) {
    // Byte order puts capitals before small letters and é, whose first UTF-8 byte is 0xC3, after
    // the ASCII letters.
    Json v = ok("b = 1\na = 2\n\"é\" = 3\nB = 4\n");
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "é"}));
}

TEST(DocumentToml, AByteOrderMarkAtTheStartIsSkipped) {
    EXPECT_EQ(ok("\xEF\xBB\xBF# Windows\na = 1\n"), (Json{{"a", 1}}));
    EXPECT_EQ(ok("\xEF\xBB\xBF"), Json::object());
    // The literal is split because a hex escape takes as many hex digits as follow, and the a of
    // the key would be read as part of \xBF. The mark does not shift the line count.
    EXPECT_EQ(err("\xEF\xBB\xBF" "a = 1\nb = = 2\n").line, 2u);
}
