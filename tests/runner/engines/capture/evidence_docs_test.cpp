/*
 * Checks how captured records become evidence documents: a record's offset is matched with the
 * start times of the steps, and the index found goes into the document while the record in the
 * capture stays untouched. Steps whose flag is true are passed over. Further tests settle how a
 * trace entry names its stored frame and how a console source is put together from a URL and a
 * zero-based line. Long sources also go through cut_text, because console_source itself does not
 * shorten them.
 */
#include "runner/engines/capture/evidence_docs.hpp"
#include "runner/engines/capture/capture_events.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace mendrel;
using namespace mendrel::runner;

namespace {

ConsoleEntry console_at(uint64_t offset, std::string text) {
    ConsoleEntry e;
    e.offset_ms = offset;
    e.level = "log";
    e.text = std::move(text);
    return e;
}

}  // namespace

TEST(CaptureDocs, EntriesBelongToTheLastStepThatRanBeforeThem) {
    const std::vector<StepTiming> steps = {{0, false}, {500, true}, {800, false}};
    // 600 falls after the start at 500, but that step is flagged and owns nothing, so the record
    // goes back to step 0. A record at exactly 800 already belongs to the step that starts there.
    EXPECT_EQ(entry_step(steps, 600), 0u);
    EXPECT_EQ(entry_step(steps, 900), 2u);
    EXPECT_EQ(entry_step(steps, 800), 2u);
    EXPECT_EQ(entry_step(std::vector<StepTiming>{{100, false}, {200, false}}, 50), 0u);  // before the first step
    EXPECT_EQ(entry_step({}, 50), 0u);
}

TEST(CaptureDocs, ConsoleAndNetworkDocuments) {
    RunCapture capture;
    // The records are placed straight into the lists, past add_console and its bounds, so their
    // offsets can be chosen freely.
    capture.console = {console_at(10, "early"), console_at(900, "late")};
    capture.console[1].source = "app.js:3";
    capture.console_dropped = 4;
    NetworkEntry n;
    n.offset_ms = 600;
    n.method = "GET";
    n.url = "https://example.test/";
    n.resource_type = "Document";
    n.status = 200;
    n.duration_ms = 12;
    n.encoded_bytes = 512;
    capture.network = {n};
    const std::vector<StepTiming> steps = {{0, false}, {500, true}, {800, false}};

    auto docs = capture_documents(&capture, steps);
    ASSERT_TRUE(docs);
    EXPECT_EQ(json::write(docs->console),
              R"({"dropped":4,"entries":[{"level":"log","offset_ms":10,"step":0,"text":"early"},)"
              R"({"level":"log","offset_ms":900,"source":"app.js:3","step":2,"text":"late"}]})");
    EXPECT_EQ(json::write(docs->network),
              R"({"dropped":0,"entries":[{"blocked":false,"duration_ms":12,"encoded_bytes":512,)"
              R"("failed":null,"method":"GET","offset_ms":600,"resource_type":"Document","status":200,"step":0,)"
              R"("url":"https://example.test/"}]})");
    // The capture itself is left as it was.
    EXPECT_EQ(capture.console[1].step, 0u);

    // Only dropped entries.
    RunCapture empty;
    // A document is made even without entries, so the dropped count is not lost; a null capture
    // gives no documents.
    empty.console_dropped = 3;
    EXPECT_EQ(json::write(console_document(empty, steps)), R"({"dropped":3,"entries":[]})");
    EXPECT_EQ(json::write(network_document(empty, steps)), R"({"dropped":0,"entries":[]})");
    EXPECT_FALSE(capture_documents(nullptr, steps));
}

TEST(CaptureDocs, TraceFrameReferences) {
    TraceEntry stored, lost, plain;
    stored.op = "click";
    stored.outcome = "passed";
    stored.frame = 11;
    lost = stored;
    lost.frame = 12;
    plain = stored;
    plain.frame.reset();
    // Frame 11 is stored as part 7. Frame 12 has no part and reads "dropped", which tells a lost
    // frame apart from an entry without one, where the member is left out.
    const FrameParts frames = {{11, 7}};
    EXPECT_EQ(trace_entry_value(stored, frames)["frame"], 7);
    EXPECT_EQ(trace_entry_value(lost, frames)["frame"], "dropped");
    EXPECT_FALSE(trace_entry_value(plain, frames).contains("frame"));
    EXPECT_EQ(json::write(trace_entry_value(plain, frames)),
              R"({"duration_ms":0,"line":null,"offset_ms":0,"op":"click","outcome":"passed","seq":0,"step":0})");
}

// The source as a console event's `lineNumber` member gives it.
std::optional<std::string> console_source_json(std::optional<std::string_view> url, const json::Json& line) {
    std::optional<uint64_t> n;
    // The unsigned case comes first because is_number_integer holds for unsigned values too, and
    // UINT64_MAX read as int64_t would be negative and lose its line.
    if (line.is_number_unsigned()) n = line.get<uint64_t>();
    else if (line.is_number_integer() && line.get<int64_t>() >= 0) n = line.get<int64_t>();
    return console_source(url, n);
}

TEST(CaptureDocs, ConsoleSourceText) {
    using json::Json;
    EXPECT_EQ(console_source_json("main.js", Json(0)), "main.js:1");
    EXPECT_EQ(console_source_json("main.js", Json(41u)), "main.js:42");
    EXPECT_EQ(console_source_json("main.js", Json(-1)), "main.js");
    EXPECT_EQ(console_source_json("main.js", Json(2.5)), "main.js");
    // 3.0 is a floating-point number, so it counts as no line even though its value is whole.
    EXPECT_EQ(console_source_json("main.js", Json(3.0)), "main.js");
    EXPECT_EQ(console_source_json("main.js", Json("7")), "main.js");
    EXPECT_EQ(console_source_json("main.js", Json(nullptr)), "main.js");
    // Adding one must not wrap: the largest line gives 2 to the power of 64 and not 0.
    EXPECT_EQ(console_source_json("main.js", Json(UINT64_MAX)), "main.js:18446744073709551616");
    EXPECT_EQ(console_source_json("", Json(3)), std::nullopt);
    EXPECT_EQ(console_source_json(std::nullopt, Json(3)), std::nullopt);

    // Long URLs stay whole here: the store masks the text first and only
    // then cuts it to 1024 bytes, never splitting a character.
    const std::string ascii(2000, 'a');
    auto whole = console_source_json(ascii, Json(5));
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, ascii + ":6");
    // 2000 letters and ":6" are cut to 1021 bytes plus a three-byte ellipsis, so the line number
    // goes with the tail.
    EXPECT_EQ(cut_text(*whole), std::string(1021, 'a') + "\u2026");
    const std::string wide = std::string(1020, 'a') + "\u00e9\u00e9" + std::string(100, 'b');  // é spans bytes 1020-1021
    EXPECT_EQ(cut_text(*console_source_json(wide, Json(nullptr))), std::string(1020, 'a') + "\u2026");
    const std::string exact(1024, 'c');
    EXPECT_EQ(console_source_json(exact, Json(nullptr)), exact);
    EXPECT_EQ(console_source_json(std::string(1022, 'c'), Json(0)), std::string(1022, 'c') + ":1");  // 1024: kept
}
