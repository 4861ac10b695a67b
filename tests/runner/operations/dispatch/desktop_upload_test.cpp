// The upload operation in a desktop test, and random arguments under every
// operation name of the reading, page, request and upload operations.

#include <random>

#include <gtest/gtest.h>

#include "runner/operations/dispatch/desktop_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using test::DesktopRun;
using namespace std::chrono_literals;

// The same refusal comes back with a file that is named and with no file argument at all, so the
// kind of test is judged before the files are looked at. Only a selector that cannot be read is
// reported earlier, which the empty array shows.
TEST(DesktopUploads, AreForBrowserTestsWhateverTheFiles) {
    DesktopRun d;
    EXPECT_EQ(d.call("upload", {Json("#a"), Json("none.txt")}), "error: app.upload is for browser tests");
    EXPECT_EQ(d.call("upload", {Json("#a")}), "error: app.upload is for browser tests");
    // The selector is read first.
    EXPECT_EQ(d.call("upload", {Json::array(), Json("a.txt")}), "error: selector array must not be empty");
    // A refused upload leaves no argument in the run's details and sends nothing to the desktop.
    EXPECT_FALSE(d.ctx->details.arg);
    EXPECT_TRUE(d.desk->sent().empty());
}

// Random values for the fuzz: every JSON kind, nested a little.
Json random_value(std::mt19937& rng, int depth = 0) {
    static const std::vector<std::string> texts = {"", "#a", "a.txt", "GET", "http://127.0.0.1:1/", "/x", "Escape",
                                                   "ctrl+alt+del", "s3cret", "  ", "\u00e9"};
    static const std::vector<std::string> keys = {"accept", "text", "window", "click", "press", "name", "base64",
                                                  "headers", "body", "json", "cookies", "timeout", "css", "secret",
                                                  "role", "automationId", "bogus"};
    // Beyond depth 2 only the five scalar cases can be drawn, so the recursion ends: a value at
    // depth 3 is never an array or an object.
    switch (rng() % (depth > 2 ? 5 : 7)) {
        case 0: return Json(nullptr);
        case 1: return Json(rng() % 2 == 0);
        // The remainder becomes an int before 1000 is taken off, because the generator's result is
        // unsigned and would wrap below zero. A draw of 0 gives -1000 / 7, about -142.86, and a
        // draw of 1007 gives exactly 1.
        case 2: return Json(static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 7.0);
        case 3:
        case 4: return Json(texts[rng() % texts.size()]);
        case 5: {
            Json a = Json::array();
            for (size_t i = 0, n = rng() % 4; i < n; ++i) a.push_back(random_value(rng, depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            // A key drawn twice overwrites its earlier value, so the object may hold fewer than n
            // entries.
            for (size_t i = 0, n = rng() % 4; i < n; ++i) o[keys[rng() % keys.size()]] = random_value(rng, depth + 1);
            return o;
        }
    }
}

TEST(DesktopFuzz, RandomArgumentsGetOneAnswerEach) {
    // The last four names differ from real operations in letter case only.
    const std::vector<std::string> ops = {"readText", "readTable", "snapshot", "screenshot", "cookies",
                                          "navigate", "closePage", "answerDialogs", "dismissWindows", "request",
                                          "upload", "ReadText", "closepage", "REQUEST", "Upload"};
    // The fixed seed makes each execution draw the same sequence, so a failing round can be
    // repeated.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        // A new run for each round keeps one call's effects, such as a recorded failure, out of
        // the next.
        DesktopRun d(documents::EvidenceMode::always);
        const std::string& op = ops[rng() % ops.size()];
        std::vector<Json> args;
        for (size_t i = 0, n = rng() % 4; i < n; ++i) args.push_back(random_value(rng));
        SCOPED_TRACE(op + " " + json::write(Json(args)));
        const std::string answer = d.call(op, args);
        // Random arguments do not foretell a text, so only the presence of an answer is checked;
        // the trace above tells which call went without one.
        EXPECT_FALSE(answer.empty());
    }
}

}  // namespace
}  // namespace mendrel::runner
