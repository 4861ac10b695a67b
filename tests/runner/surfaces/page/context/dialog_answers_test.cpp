// app.answerDialogs' argument, and the small runner settings.

#include <cstdlib>

#include <gtest/gtest.h>

#include "runner/surfaces/page/context/dialog_answers.hpp"

namespace mendrel::runner {
namespace {


using json::Json;

// Checks how the argument of answerDialogs is parsed and stored. parse_dialog_answer gives a
// variant that holds either a DialogAnswer or an error text; error_of reads the error side and the
// Choices test reads the other. parse_answer_dialogs works on a PageEvents log: it returns the
// JSON reply or an error, and an accepted answer is then read back through dialog_answer().
const std::string kUsage =
    "answerDialogs takes { accept: true } or { accept: false }, and for prompts { accept: true, text: \"\u2026\" }";

std::string error_of(const Json& arg) {
    auto r = parse_dialog_answer(arg);
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : "(accepted)";
}

TEST(DialogAnswers, Refusals) {
    EXPECT_EQ(error_of(nullptr), kUsage);
    EXPECT_EQ(error_of("yes"), kUsage);
    EXPECT_EQ(error_of({{"accept", 1}}), kUsage);
    EXPECT_EQ(error_of({{"text", "x"}}), kUsage);
    // Two fields are unknown here, yet only timeout is named, with the usage text after it.
    EXPECT_EQ(error_of({{"accept", true}, {"timeout", 5}, {"zeta", 1}}), "unknown field timeout: " + kUsage);
    EXPECT_EQ(error_of({{"accept", true}, {"text", {{"secret", "pw"}}}}),
              "a prompt's text is a plain string, never a secret");
    EXPECT_EQ(error_of({{"accept", true}, {"text", 3}}), kUsage);
    EXPECT_EQ(error_of({{"accept", true}, {"text", {{"other", 1}}}}), kUsage);
}

TEST(DialogAnswers, Choices) {
    auto choice = [](const Json& arg) { return std::get<DialogAnswer>(parse_dialog_answer(arg)); };
    auto same = [](const DialogAnswer& a, bool accept, std::optional<std::string> text) {
        return a.accept == accept && a.text == text;
    };
    EXPECT_TRUE(same(choice({{"accept", false}}), false, std::nullopt));
    EXPECT_TRUE(same(choice({{"accept", true}, {"text", "Ada"}}), true, "Ada"));
    // A null text counts as no text, while the number 3 is refused above.
    EXPECT_TRUE(same(choice({{"accept", true}, {"text", nullptr}}), true, std::nullopt));
    // A text given with accept false is kept rather than refused or dropped.
    EXPECT_TRUE(same(choice({{"accept", false}, {"text", "kept"}}), false, "kept"));
}

TEST(DialogAnswers, StoredInThePageEventLog) {
    PageEvents events;
    auto answer = parse_answer_dialogs(events, {{"accept", true}, {"text", "Ada"}});
    // The reply carries accept alone; the text shows only in the stored answer.
    EXPECT_EQ(json::write(std::get<Json>(answer)), R"({"accept":true})");
    EXPECT_EQ(events.dialog_answer().text, "Ada");
    answer = parse_answer_dialogs(events, {{"accept", false}});
    EXPECT_EQ(json::write(std::get<Json>(answer)), R"({"accept":false})");
    EXPECT_FALSE(events.dialog_answer().accept);
    // The second answer replaces the first as a whole, so the earlier "Ada" must not linger.
    EXPECT_EQ(events.dialog_answer().text, std::nullopt);
    // A refused argument keeps the stored answer.
    auto refused = parse_answer_dialogs(events, {{"accept", true}, {"text", {{"secret", "pw"}}}});
    EXPECT_EQ(std::get<std::string>(refused), "a prompt's text is a plain string, never a secret");
    EXPECT_FALSE(events.dialog_answer().accept);
}



}  // namespace
}  // namespace mendrel::runner
