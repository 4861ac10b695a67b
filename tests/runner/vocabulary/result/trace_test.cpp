// The operation trace: entry bounds, cuts, frames and their byte limit, and
// the trace document byte for byte.

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// The entry's seq is not set here: record() assigns it, counting from 1, and returns it.
TraceEntry op(std::string name, uint64_t step = 0) {
    TraceEntry e;
    e.op = std::move(name);
    e.step = step;
    e.outcome = "passed";
    return e;
}

// A real JPEG picture of a solid colour.
std::vector<uint8_t> jpeg(int width, int height, uint8_t shade) {
    // Three bytes a pixel with no padding between rows, which is what the pitch of 0 passed to
    // tjCompress2 below means. One shade in all three channels gives a grey.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, shade);
    tjhandle h = tjInitCompress();
    // A null buffer of size 0 makes TurboJPEG allocate the output itself, so it has to be released
    // with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0), 0);
    // Copied before tjFree, since the library's buffer is gone after that call.
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return bytes;
}

TEST(Trace, DocumentOfAFullEntry) {
    // The argument is the byte budget for frames, here 1 MiB; the entries have a bound of their
    // own that does not depend on it.
    RunTrace t(1 << 20);
    TraceEntry e = op("click", 2);
    e.selector = Json{{"role", "button"}, {"name", "Save"}};
    e.arg = Json{{"timeout", 500}};
    e.line = 12;
    e.offset_ms = 40;
    e.duration_ms = 7;
    e.outcome = "failed";
    e.error = "not visible";
    e.found = false;
    e.in_frame = "#pay";
    // A result set to JSON null differs from no result: this entry writes "result":null, while the
    // "print" entry below has no such member.
    e.result = Json(nullptr);
    e.page = 1;
    e.fallback = SelectorFallback{Json{{"css", "#a"}}, Json{{"text", "Save"}}, 1};
    // The returned sequence number is what attach_frame later takes to find the entry.
    EXPECT_EQ(t.record(e), 1u);
    EXPECT_EQ(t.record(op("print")), 2u);
    t.attach_frame(1, jpeg(8, 8, 200));
    // The map turns a frame's number in the trace into the number the document shows: the first
    // frame is 1 and is written as 5. "line" is written as null when unset, while the other
    // optional members are left out.
    EXPECT_EQ(json::write(capture_to_json(t, {{1, 5}})),
              R"({"dropped":0,"entries":[)"
              R"({"arg":{"timeout":500},"duration_ms":7,"error":"not visible",)"
              R"("fallback":{"index":1,"matched":{"text":"Save"},"primary":{"css":"#a"}},"found":false,"frame":5,)"
              R"("in_frame":"#pay","line":12,"offset_ms":40,"op":"click","outcome":"failed","page":1,"result":null,)"
              R"("selector":{"name":"Save","role":"button"},"seq":1,"step":2},)"
              R"({"duration_ms":0,"line":null,"offset_ms":0,"op":"print","outcome":"passed","seq":2,"step":0}]})");
    // A frame number that the map does not hold reads "dropped".
    EXPECT_EQ(json::write(capture_to_json(t, {})).find(R"("frame":"dropped")") != std::string::npos, true);
    EXPECT_EQ(json::write(capture_to_json(RunTrace(0), {})), R"({"dropped":0,"entries":[]})");
}

// A local run's entries name the file of their line; others have no `file`.
TEST(Trace, AnEntryNamesItsFileOnlyWhenItHasOne) {
    TraceEntry local = op("fill");
    local.line = 4;
    local.file = "test-modules/login.toml";
    Json with = trace_entry_json(local);
    EXPECT_EQ(with["line"], 4);
    EXPECT_EQ(with["file"], "test-modules/login.toml");
    TraceEntry delivered = op("fill");
    delivered.line = 4;
    EXPECT_FALSE(trace_entry_json(delivered).contains("file"));
}

TEST(Trace, The2001stEntryEvictsTheFirst) {
    RunTrace t(1 << 20);
    // Entries cost little here, so it is their count that reaches its limit of 2000 and not their
    // bytes.
    for (uint32_t i = 1; i <= 2000; ++i) ASSERT_EQ(t.record(op("find")), i);
    EXPECT_EQ(t.dropped, 0u);
    // Numbering goes on past an eviction: the new entry is 2001 and the oldest one left is 2, so a
    // seq is not an index into entries.
    EXPECT_EQ(t.record(op("find")), 2001u);
    EXPECT_EQ(t.entries.size(), 2000u);
    EXPECT_EQ(t.dropped, 1u);
    EXPECT_EQ(t.entries.front().seq, 2u);
    auto doc = capture_to_json(t, {});
    EXPECT_EQ(doc["dropped"], 1);
    EXPECT_EQ(doc["entries"][0]["seq"], 2);
    // The byte total is kept up to date as entries come and go. Summing the costs afresh shows
    // that the eviction took off just what the first entry had added.
    uint64_t sum = 0;
    for (const auto& e : t.entries) sum += trace_entry_cost(e);
    EXPECT_EQ(t.entries_bytes, sum);
}

TEST(Trace, LongSelectorsResultsAndErrorsAreCut) {
    // {"css":"…"} is 10 bytes around the text.
    RunTrace t(0);
    TraceEntry at = op("click");
    // The selector is 10 + 1014 = 1024 bytes as JSON and just fits; the result below is one byte
    // longer and is cut.
    at.selector = Json{{"css", std::string(1014, 'a')}};
    at.result = Json{{"css", std::string(1015, 'a')}};
    at.error = std::string(1025, 'e');
    at.arg = Json(std::string(5000, 'x'));  // arguments stay whole
    t.record(at);
    const auto& kept = t.entries.back();
    ASSERT_TRUE(kept.selector->is_object());
    EXPECT_EQ(json::write(*kept.selector).size(), 1024u);
    // Cut JSON no longer parses, so it is kept as a string and not as an object; readers of a
    // result must allow for both.
    ASSERT_TRUE(kept.result->is_string());
    // The ellipsis takes 3 bytes in UTF-8, which leaves 1021 for the JSON text. Its opening
    // {"css":" takes 8 of those, so 1013 letters remain and the whole is 1024 bytes again.
    EXPECT_EQ(kept.result->get<std::string>(), R"({"css":")" + std::string(1021 - 8, 'a') + "…");
    EXPECT_EQ(kept.result->get<std::string>().size(), 1024u);
    EXPECT_EQ(kept.error->size(), 1024u);
    EXPECT_EQ(kept.arg->get<std::string>().size(), 5000u);
    // The cost is counted on the entry as kept, after the cuts, with 13 bytes added to its written
    // form.
    EXPECT_EQ(t.entries_bytes, json::write(trace_entry_json(kept)).size() + 1 + 12);
}

TEST(Trace, TheByteBound) {
    // An entry too big on its own empties the trace, itself included.
    RunTrace t(1 << 20);
    t.record(op("a"));
    t.attach_frame(1, jpeg(8, 8, 1));
    TraceEntry huge = op("fill");
    // The argument alone is 262144 bytes and is not cut, so the whole entry must cost more than
    // the bound.
    huge.arg = Json(std::string(262144, 'x'));
    // Returns 0, which is no valid sequence number, because the new entry was evicted as well.
    // Both entries count as dropped, and the frame of the first goes with it.
    EXPECT_EQ(t.record(huge), 0u);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_EQ(t.dropped, 2u);
    EXPECT_EQ(t.entries_bytes, 0u);
    EXPECT_TRUE(t.frames.empty());
    EXPECT_EQ(t.frames_bytes, 0u);

    // Exactly 262144 bytes stay; one more evicts the oldest.
    auto sized = [](uint64_t total) {
        // Builds an entry of an exact cost: it is measured with an empty argument, then filled
        // with letters that add one byte each. The total must be at least the empty entry's cost,
        // since the subtraction is unsigned and would wrap.
        TraceEntry e = op("fill");
        e.arg = Json("");
        const uint64_t base = trace_entry_cost(e);
        e.arg = Json(std::string(total - base, 'y'));
        return e;
    };
    RunTrace exact(0);
    exact.record(op("a"));
    const uint64_t first = exact.entries_bytes;
    exact.record(sized(262144 - first));
    EXPECT_EQ(exact.entries_bytes, 262144u);
    EXPECT_EQ(exact.dropped, 0u);
    RunTrace past(0);
    past.record(op("a"));
    // One byte over the bound evicts the older entry and keeps the new one, which still gets
    // number 2.
    EXPECT_EQ(past.record(sized(262144 - first + 1)), 2u);
    EXPECT_EQ(past.dropped, 1u);
    EXPECT_EQ(past.entries.size(), 1u);
    EXPECT_EQ(past.entries.front().seq, 2u);
}

TEST(Trace, FramesStayWithinTheirLimit) {
    // The third picture equals the first, so replacing the first with it fills the budget exactly
    // again.
    const auto a = jpeg(16, 16, 10), b = jpeg(32, 32, 90), c = a;
    RunTrace t(a.size() + b.size());
    t.record(op("click", 0));
    t.record(op("fill", 1));
    t.record(op("press", 1));
    t.attach_frame(1, a);
    t.attach_frame(2, b);
    EXPECT_EQ(t.frames.size(), 2u);  // exactly at the limit
    EXPECT_EQ(t.frames_bytes, a.size() + b.size());
    t.attach_frame(3, c);  // past it: the oldest goes
    EXPECT_EQ(t.frames.size(), 2u);
    EXPECT_EQ(t.frames.front().number, 2u);
    EXPECT_EQ(t.frames_bytes, b.size() + c.size());
    EXPECT_EQ(t.entries[0].frame, 1u);  // keeps its number
    // A frame takes the step of the entry it is attached to: the third entry belongs to step 1.
    EXPECT_EQ(t.frames.back().step, 1u);
    EXPECT_EQ(t.next_frame, 4u);
    t.attach_frame(99, a);  // no such entry: discarded
    EXPECT_EQ(t.next_frame, 4u);

    // A frame trimmed away reads "dropped" in its entry.
    capture_trim(t, c.size());
    // Trimming takes the oldest frames until the rest fit the given limit, so frame 2 goes and
    // frame 3, which fits exactly, stays.
    ASSERT_EQ(t.frames.size(), 1u);
    EXPECT_EQ(t.frames.front().number, 3u);
    capture_trim(t, 0);
    EXPECT_TRUE(t.frames.empty());
    EXPECT_EQ(t.frames_bytes, 0u);
    // All frames are trimmed by now, yet the third entry reads 1: the map alone decides what is
    // shown. A caller must therefore pass a map that holds just the frames it really delivers.
    auto doc = capture_to_json(t, {{3, 1}});
    EXPECT_EQ(doc["entries"][0]["frame"], "dropped");
    EXPECT_EQ(doc["entries"][2]["frame"], 1);

    // The stored pictures are the ones given, and decode.
    RunTrace kept(1 << 20);
    kept.record(op("click"));
    kept.attach_frame(1, b);
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, space = 0;
    // Reading the header is enough to show that the stored bytes are still the 32 pixel wide
    // picture and not a changed copy.
    EXPECT_EQ(tjDecompressHeader3(h, kept.frames[0].jpeg.data(), kept.frames[0].jpeg.size(), &w, &hgt, &sub, &space), 0);
    tjDestroy(h);
    EXPECT_EQ(w, 32);
}

TEST(Trace, AFrameLargerThanTheWholeBudgetTakesEveryFrameWithIt) {
    const auto small = jpeg(16, 16, 10), big = jpeg(64, 64, 90);
    // Guards the premise: if the large picture fitted the budget of small.size() + 10, the checks
    // below would not reach the case they are for.
    ASSERT_GT(big.size(), small.size() + 10);
    RunTrace t(small.size() + 10);
    t.record(op("click"));
    t.record(op("fill"));
    t.attach_frame(1, small);
    ASSERT_EQ(t.frames.size(), 1u);
    // The small frame is evicted first, and since the large one is over the budget even alone, it
    // goes too.
    t.attach_frame(2, big);
    EXPECT_TRUE(t.frames.empty());
    EXPECT_EQ(t.frames_bytes, 0u);
    // Both records keep their frame numbers; the document reads them as
    // dropped.
    EXPECT_EQ(t.entries[0].frame, 1u);
    EXPECT_EQ(t.entries[1].frame, 2u);
    EXPECT_EQ(t.next_frame, 3u);
    auto doc = capture_to_json(t, {});
    EXPECT_EQ(doc["entries"][0]["frame"], "dropped");
    EXPECT_EQ(doc["entries"][1]["frame"], "dropped");
}

TEST(Trace, EvictingAnEntryTakesItsFrame) {
    RunTrace t(1 << 20);
    const auto pic = jpeg(16, 16, 50);
    t.record(op("a"));
    t.attach_frame(1, pic);
    // With the first entry this makes 2000, the most the trace holds, so the next record evicts.
    // The last of them has seq 2000, to which the second frame is attached.
    for (int i = 0; i < 1999; ++i) t.record(op("b"));
    t.attach_frame(2000, pic);
    EXPECT_EQ(t.frames_bytes, 2 * pic.size());
    t.record(op("c"));  // evicts seq 1 and its frame
    EXPECT_EQ(t.frames.size(), 1u);
    EXPECT_EQ(t.frames_bytes, pic.size());
    EXPECT_EQ(t.frames.front().number, 2u);
}

TEST(Trace, SecretsAreMaskedEverywhere) {
    RunTrace t(0);
    // The secret holds a quote, a backslash and a line break, so its form inside written JSON
    // differs from its plain form. Masking that looked for the plain text in the finished document
    // would miss it.
    t.secrets = Secrets(Secrets::Table{{"pw", "s\"e\\c\nret"}});
    TraceEntry e = op("fill");
    e.selector = Json{{"css", "input[value=\"s\"e\\c\nret\"]"}};
    // The secret is an object key here as well as a value in a list, so masking must reach keys
    // too.
    e.arg = Json{{"s\"e\\c\nret", {"s\"e\\c\nret", 1}}};
    e.error = "typed s\"e\\c\nret";
    e.result = Json("s\"e\\c\nret");
    e.fallback = SelectorFallback{Json("s\"e\\c\nret"), Json{{"text", "s\"e\\c\nret"}}, 0};
    t.record(e);
    const std::string doc = json::write(capture_to_json(t, {}));
    // Looks for the escaped line break followed by the secret's tail, which is how a leftover
    // would appear in the written JSON.
    EXPECT_EQ(doc.find("\\nret"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"("error":"typed <secret:pw>")"), std::string::npos);
    EXPECT_NE(doc.find(R"("arg":{"<secret:pw>":["<secret:pw>",1]})"), std::string::npos);

    // Secrets learnt later are masked in what was recorded.
    RunTrace later(0);
    // This trace has no secrets when it records, so the entry is stored in plain text until
    // redact() rewrites it.
    later.record(e);
    later.redact(Secrets(Secrets::Table{{"pw", "s\"e\\c\nret"}}));
    EXPECT_EQ(json::write(capture_to_json(later, {})).find("\\nret"), std::string::npos);
}

}  // namespace
}  // namespace mendrel::runner
