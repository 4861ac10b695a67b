// A text in pieces is masked as one text: each piece keeps its part of every
// mask, in plain lists of pieces and in snapshot trees.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_pieces.hpp"
#include "runner/vocabulary/result/snapshot_masking.hpp"
#include "support/page_shapes.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

const std::string kPiecesValue = "hunter2quokkazebra";

Secrets secrets() { return Secrets({{"pw", kPiecesValue}}); }

TEST(TextPieces, EachPieceKeepsItsPartOfTheMask) {
    struct Case {
        const char* label;
        std::vector<std::string_view> pieces;
        std::vector<std::string> masked;
    };
    const std::string long_head(8186, 'x');
    const std::string long_piece = long_head + "hunter";
    const std::vector<Case> cases = {
        {"across two", {"start hunter", "2quokkazebra end"}, {"start <secret:pw>", "<secret:pw> end"}},
        {"a piece inside the value", {"hun", "ter2quo", "kkazebra!"}, {"<secret:pw>", "<secret:pw>", "<secret:pw>!"}},
        {"empty pieces between", {"hunter2", "", "quokka", "", "zebra"},
         {"<secret:pw>", "", "<secret:pw>", "", "<secret:pw>"}},
        {"whole in one", {"a", "b hunter2quokkazebra c", "d"}, {"a", "b <secret:pw> c", "d"}},
        {"none", {"hunter2", "quokka"}, {"hunter2", "quokka"}},
        {"one piece", {"x hunter2quokkazebra"}, {"x <secret:pw>"}},
        {"escaped across", {"hunter2%71uo", "kkazebra"}, {"<secret:pw>", "<secret:pw>"}},
        {"after a long piece", {long_piece, "2quokkazebra tail"},
         {long_head + "<secret:pw>", "<secret:pw> tail"}},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_pieces(secrets(), c.pieces), c.masked) << c.label;

    // Values that only touch where two pieces meet keep each its own mask
    // in its own piece, also in a row of them.
    const Secrets two({{"pw", kPiecesValue}, {"other", "Plain7Ascii-Qzwx"}});
    EXPECT_EQ(redact_pieces(two, {"hunter2quokkazebra", "Plain7Ascii-Qzwx", "hunter2quokkazebra"}),
              (std::vector<std::string>{"<secret:pw>", "<secret:other>", "<secret:pw>"}));
    EXPECT_EQ(redact_pieces(two, {"hunter2quokkazebra", "Plain7Ascii-Q", "zwx"}),
              (std::vector<std::string>{"<secret:pw>", "<secret:other>", "<secret:other>"}));

    // In place, and the pieces left as they were once the run ends.
    std::string a = "hunte", b = "r2quokkazebra";
    std::vector<std::string*> in_place = {&a, &b};
    const std::function<bool()> over = [] { return true; };
    EXPECT_FALSE(redact_pieces_in_place(secrets(), in_place, &over));
    EXPECT_EQ(a + b, kPiecesValue);
    EXPECT_TRUE(redact_pieces_in_place(secrets(), in_place));
    EXPECT_EQ(a, "<secret:pw>");
    EXPECT_EQ(b, "<secret:pw>");
}

// A value padded inside, split in two at every place: the edge between the
// pieces reads past itself as a cut does, padding counted as nothing, so
// each piece keeps its part of the mask.
TEST(TextPieces, APaddedValueSplitAnywhereIsMaskedInEachPiece) {
    const std::string pw = "Qz7xK9pW2mVb4tRn";
    const Secrets s({{"pw", pw}});
    // The value with `between` between each two of its characters, each
    // written as `before`, its hex code, `after` (or as itself).
    auto padded = [&](std::string_view between, std::string_view before = "", std::string_view after = "") {
        std::string out;
        for (size_t i = 0; i < pw.size(); ++i) {
            if (i > 0) out += between;
            out += before.empty() ? std::string(1, pw[i])
                                  : std::string(before) + fmt::format("{:x}", pw[i]) + std::string(after);
        }
        return out;
    };
    // Where the mask stands in the form: past a MIME word's head, before
    // its close.
    struct Form {
        const char* name;
        std::string value;
        size_t head = 0, close = 0;
    };
    const std::vector<Form> forms = {
        {"zeros inside each reference", padded("", "&#x0000000000", ";")},
        {"a MIME word for each character", "=?UTF-8?Q?" + padded("?= =?UTF-8?Q?", "=", "") + "?=", 10, 2},
        {"zeros written as references inside each reference", padded("", "&#x&#48;&#48;&#48;", ";")},
        {"5 soft line breaks between characters", padded(test::times("=\r\n", 5))},
        {"20 soft line breaks between characters", padded(test::times("=\r\n", 20))},
        {"soft line breaks percent-encoded", padded(test::times("%3D%0D%0A", 3))},
        {"line continuations", padded(test::times("\\\n", 20))},
    };
    for (const Form& form : forms) {
        const std::string f = "head " + form.value + " tail";
        const size_t begin = 5 + form.head, end = 5 + form.value.size() - form.close;
        ASSERT_EQ(redact_text(s, f), f.substr(0, begin) + "<secret:pw>" + f.substr(end)) << form.name;
        for (size_t at = 1; at < f.size(); ++at) {
            const std::string_view text = f;
            std::vector<std::string> want;
            if (at <= begin) want = {f.substr(0, at), f.substr(at, begin - at) + "<secret:pw>" + f.substr(end)};
            else if (at >= end) want = {f.substr(0, begin) + "<secret:pw>" + f.substr(end, at - end), f.substr(at)};
            else want = {f.substr(0, begin) + "<secret:pw>", "<secret:pw>" + f.substr(end)};
            EXPECT_EQ(redact_pieces(s, {text.substr(0, at), text.substr(at)}), want) << form.name << " split at " << at;
        }
    }
}

TEST(TextPieces, ALongPieceStoppableIsMaskedAcrossItsParts) {
    // Longer than the part a stoppable masking takes at a time, with the
    // value across a neighbour and inside.
    std::string big(200 * 1024, 'y');
    big.replace(100 * 1024, kPiecesValue.size(), kPiecesValue);
    big += "hunter2q";
    std::string next = "uokkazebra.";
    std::vector<std::string*> pieces = {&big, &next};
    const std::function<bool()> go_on = [] { return false; };
    ASSERT_TRUE(redact_pieces_in_place(secrets(), pieces, &go_on));
    EXPECT_EQ(big.find("hunter"), std::string::npos);
    EXPECT_TRUE(big.ends_with("y<secret:pw>"));
    EXPECT_EQ(next, "<secret:pw>.");
}

TEST(TextPieces, ASnapshotShowsNoPartOfASecretSplitOverItsNodes) {
    const Json tree = Json::parse(R"({"role": "RootWebArea", "children": [
        {"role": "textbox", "name": "Area", "value": "xx hunter2quokkazebra tail",
         "children": [{"role": "text", "name": "xx hunter"}, {"role": "text", "name": "2quokkazebra tail"}]},
        {"role": "paragraph", "children": [{"role": "text", "name": "hun"},
            {"role": "link", "name": "ter2quokka", "url": "http://h/"}, {"role": "text", "name": "zebra and"}]},
        {"role": "heading", "name": "hunter2quokkazebra", "level": 1,
         "children": [{"role": "text", "name": "hunter2"}, {"role": "text", "name": "quokkazebra"}]}]})");
    const Json want = Json::parse(R"({"role": "RootWebArea", "children": [
        {"role": "textbox", "name": "Area", "value": "xx <secret:pw> tail",
         "children": [{"role": "text", "name": "xx <secret:pw>"}, {"role": "text", "name": "<secret:pw> tail"}]},
        {"role": "paragraph", "children": [{"role": "text", "name": "<secret:pw>"},
            {"role": "link", "name": "<secret:pw>", "url": "http://h/"}, {"role": "text", "name": "<secret:pw> and"}]},
        {"role": "heading", "name": "<secret:pw>", "level": 1,
         "children": [{"role": "text", "name": "<secret:pw>"}, {"role": "text", "name": "<secret:pw>"}]}]})");
    EXPECT_EQ(redact_snapshot(secrets(), tree), want);
    const std::function<bool()> go_on = [] { return false; };
    EXPECT_EQ(redact_snapshot_until(secrets(), tree, go_on), want);

    // A document that holds the tree under `tree`.
    const Json doc = Json{{"url", "http://h/"}, {"title", "t"}, {"tree", tree}};
    EXPECT_EQ(redact_snapshot(secrets(), doc)["tree"], want);
}

}  // namespace
}  // namespace mendrel::runner
