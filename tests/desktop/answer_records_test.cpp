// The window, snapshot-tree and picture answers of the desktop worker as
// the agent reads them.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "desktop/worker_records.hpp"

namespace mendrel::desktop {
namespace {

// Reads JSON texts into Window, Node and Image records through from_content and pins both the
// accepted values and the exact wording of the errors. `failure` turns a read into a string, the
// ReadError's display text or "ok", so a case that should fail but does not shows up as a plain
// text mismatch. `window` wraps a process id and the shared bounds into a complete record, which
// lets each case vary one field at a time.
template <class T>
std::string failure(const std::string& text) {
    try {
        from_content<T>(json::parse(text));
    } catch (const json::ReadError& e) {
        return e.display();
    }
    return "ok";
}

const char* kBounds = R"("bounds":{"x":-5,"y":0,"width":10,"height":20})";

// `pid` is spliced in as raw JSON, so "4.0" and "-1" arrive as number literals. `extra` follows
// the bounds directly and must bring its own leading comma.
std::string window(const std::string& pid, const std::string& extra = "") {
    return R"({"title":"Untitled","process_id":)" + pid + R"(,"process":"notepad.exe",)" + kBounds + extra + "}";
}

TEST(DesktopAnswerRecords, WindowFields) {
    auto w = from_content<Window>(json::parse(window("42", R"(,"hwnd":12345)")));
    EXPECT_EQ(w.process_id, 42u);
    EXPECT_EQ(w.bounds.x, -5);
    EXPECT_EQ(failure<Window>(window("-1")), "invalid value: integer `-1`, expected u32");
    // 4294967296 is 2^32, one past the largest u32: it must be refused, not wrapped to 0.
    EXPECT_EQ(failure<Window>(window("4294967296")), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(failure<Window>(window("4.0")), "invalid type: floating point `4.0`, expected u32");
    EXPECT_EQ(failure<Window>(R"({"title":null,"process_id":1,"process":"p",)" + std::string(kBounds) + "}"),
              "invalid type: null, expected a string");
    EXPECT_EQ(failure<Window>(R"({"title":"t","process_id":1,"process":"p"})"), "missing field `bounds`");
    EXPECT_EQ(failure<Window>(R"("window")"), "invalid type: string \"window\", expected struct Window");
    using WindowList = json::ListOf<json::Nested<Window>>;
    EXPECT_EQ(WindowList::from(json::parse("[" + window("1") + "," + window("2") + "]")).size(), 2u);
    // One bad element fails the whole list; the good first window is not returned alone.
    EXPECT_THROW(WindowList::from(json::parse("[" + window("1") + "," + window("-2") + "]")), json::ReadError);
}

TEST(DesktopAnswerRecords, NodeTrees) {
    auto bare = from_content<Node>(json::parse(R"({"role":"button"})"));
    EXPECT_EQ(bare, (Node{.role = "button"}));
    EXPECT_FALSE(bare.disabled);
    // For an optional field null means absent, while an empty string stays a value.
    auto nulls = from_content<Node>(json::parse(R"({"role":"edit","disabled":null,"children":[],"name":""})"));
    EXPECT_FALSE(nulls.disabled.has_value());
    EXPECT_EQ(nulls.name, std::optional<std::string>(""));
    auto tree = from_content<Node>(json::parse(
        R"({"role":"window","children":[{"role":"pane","checked":"on","children":[{"role":"edit","focused":true}]}]})"));
    EXPECT_EQ(tree.children.at(0).checked, std::optional<std::string>("on"));
    EXPECT_EQ(tree.children.at(0).children.at(0).focused, std::optional<bool>(true));

    // `children` may be missing or empty, but unlike the optional fields it may not be null.
    EXPECT_EQ(failure<Node>(R"({"role":"a","children":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(failure<Node>(R"({"role":"a","disabled":"true"})"), "invalid type: string \"true\", expected a boolean");
    // The fault sits two levels down, and its message comes up unchanged, without a path to the
    // node.
    EXPECT_EQ(failure<Node>(R"({"role":"a","children":[{"role":"b","children":[{"name":"c"}]}]})"),
              "missing field `role`");
    EXPECT_EQ(failure<Node>(R"({"role":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(failure<Node>("3"), "invalid type: integer `3`, expected struct Node");
}

TEST(DesktopAnswerRecords, Images) {
    auto empty = from_content<Image>(json::parse(R"({"data":"","media_type":"image/png","width":0,"height":0})"));
    EXPECT_EQ(empty.width, 0u);
    EXPECT_FALSE(empty.title);
    // "!!" is not base64, yet the record reads: the data is not decoded here. Unknown fields are
    // ignored.
    auto titled = from_content<Image>(
        json::parse(R"({"data":"!!","media_type":"image/jpeg","width":1,"height":2,"title":null,"extra":1})"));
    EXPECT_FALSE(titled.title);
    EXPECT_EQ(failure<Image>(R"({"data":"","media_type":"image/png","width":1})"), "missing field `height`");
    EXPECT_EQ(failure<Image>("null"), "invalid type: null, expected struct Image");
}

}  // namespace
}  // namespace mendrel::desktop
