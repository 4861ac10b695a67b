/*
 * Checks the text form of a page snapshot. snapshot_document first joins a page object with a
 * separate tree, then snapshot_json_text writes the result with sorted keys and two-space indents,
 * and parsing that text must give the same document again.
 */
#include "runner/run/step_evidence.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;

TEST(StepEvidence, SnapshotTextIsPrettySortedAndHasNoFinalNewline) {
    // The page object already has a "tree", and the second argument must replace it. The values
    // bring a quote, a backslash, a control character and non-ASCII letters: the first three are
    // escaped, the letters are written as they are.
    const Json pages = json::parse(R"({"url":"http://127.0.0.1/a","title":"Übersicht \"1\"","tree":"old",)"
                                   R"("pages":[{"url":"u1","title":""},{"url":"u2","title":"t\u0001\\"}],"z":{},"a":[]})");
    const Json tree = json::parse(R"({"role":"WebArea","name":"✓ done","children":[{"role":"button","name":"OK"}]})");
    const std::string text = snapshot_json_text(snapshot_document(pages, tree));
    EXPECT_EQ(text,
              "{\n"
              "  \"a\": [],\n"
              "  \"pages\": [\n"
              "    {\n"
              "      \"title\": \"\",\n"
              "      \"url\": \"u1\"\n"
              "    },\n"
              "    {\n"
              "      \"title\": \"t\\u0001\\\\\",\n"
              "      \"url\": \"u2\"\n"
              "    }\n"
              "  ],\n"
              "  \"title\": \"Übersicht \\\"1\\\"\",\n"
              "  \"tree\": {\n"
              "    \"children\": [\n"
              "      {\n"
              "        \"name\": \"OK\",\n"
              "        \"role\": \"button\"\n"
              "      }\n"
              "    ],\n"
              "    \"name\": \"✓ done\",\n"
              "    \"role\": \"WebArea\"\n"
              "  },\n"
              "  \"url\": \"http://127.0.0.1/a\",\n"
              "  \"z\": {}\n"
              "}");
    // The text reads back as the same document.
    EXPECT_EQ(json::parse(text), snapshot_document(pages, tree));
}

TEST(StepEvidence, SnapshotDocumentOfAnEmptyPageObject) {
    EXPECT_EQ(snapshot_json_text(snapshot_document(Json::object(), Json::array())), "{\n  \"tree\": []\n}");
    // A null page object acts like an empty one, and the tree key is written even when its value
    // is null.
    EXPECT_EQ(snapshot_json_text(snapshot_document(Json(), Json())), "{\n  \"tree\": null\n}");
}

}  // namespace
}  // namespace mendrel::runner
