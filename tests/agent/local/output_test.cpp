// The output of a local run: result.json with its evidence files, and the
// console summary.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "agent/local/local_files.hpp"
#include "agent/local/result_file.hpp"
#include "agent/support/case_result.hpp"
#include "runner/api/masking.hpp"
#include "agent/local/summary.hpp"
#include "core/json.hpp"
#include "runner/api/result_records.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "support/files.hpp"

using namespace mendrel::agent;
using mendrel::test::TempFolder;
namespace fs = std::filesystem;
using mendrel::TextMasker;
using mendrel::runner::Evidence;
using mendrel::runner::EvidenceKind;
using mendrel::runner::RunOutcome;
using mendrel::runner::RunResult;
using mendrel::runner::Step;
using mendrel::runner::StepOutcome;

namespace {

using mendrel::test::slurp;

// Gives a passed result with no steps, message, output or downloads set, so each test fills in
// just the members it checks. Its fixed test name and hash let two results built here compare byte
// for byte once written to result.json.
RunResult result_with(std::vector<Evidence> evidence) {
    RunResult r;
    r.test = "smoke";
    r.script_hash = std::string(64, 'a');
    r.result = RunOutcome::Passed;
    r.evidence = std::move(evidence);
    return r;
}

// Records step 1, a screenshot and `image/png` whatever the part is called, so `frames/0001.jpg`
// carries the PNG type too. The writing tests compare the part's name and its bytes, not this
// metadata.
Evidence item(std::string part, std::string bytes) {
    return Evidence{std::move(part), 1, EvidenceKind::Screenshot, "image/png", std::move(bytes)};
}

// The prepared test that the summary is formatted against. It supplies the summary's timeout and,
// when given, the environment name and the sources that turn a script line into a file's line.
std::shared_ptr<const LocalRun> local_run(std::optional<std::string> environment = std::nullopt,
                                          mendrel::runner::ScriptLines lines = {}) {
    // The timeout is deliberately not a whole second: 90900 ms appears as `timeout 90s` in the
    // expected headers, so the fraction is cut off, where rounding would give 91s.
    mendrel::runner::TestInputs inputs{
        .name = "smoke",
        .timeout = std::chrono::milliseconds(90900),
        .script_hash = std::string(),
        .environment = std::move(environment),
        .lines = std::move(lines),
    };
    return mendrel::runner::build_prepared_test(std::move(inputs)).value();
}

}  // namespace

// Neither `a/b/c` nor its `frames` subfolder exists beforehand, so the writer has to make the
// whole chain of folders, both for the output itself and for a part with a slash in its name.
TEST(LocalResultFile, EvidenceThenResultJson) {
    TempFolder dir;
    fs::path out = dir.path / "a/b/c";
    write_result_json(out, mendrel::test::masked(result_with({item("01-shot.png", "png"), item("frames/0001.jpg", "jpg")})));
    EXPECT_EQ(slurp(out / "01-shot.png"), "png");
    EXPECT_EQ(slurp(out / "frames/0001.jpg"), "jpg");
    std::string json = slurp(out / "result.json");
    // Pins the layout as text, which a parsed comparison could not see: `run_id` is the first
    // member, the indent is two spaces, and the file ends in a line feed.
    EXPECT_TRUE(json.starts_with("{\n  \"run_id\": ")) << json;
    EXPECT_TRUE(json.ends_with("}\n"));
    EXPECT_EQ(json.find("\"monitor\""), std::string::npos);

    // A second, shorter run into the same folder replaces result.json whole;
    // the existing frames folder is used again.
    write_result_json(out, mendrel::test::masked(result_with({item("frames/0001.jpg", "j2")})));
    std::string second = slurp(out / "result.json");
    // One evidence entry instead of two makes the second JSON shorter. Writing over the old file
    // without cutting it would keep the old length and leave the earlier tail after the new text.
    EXPECT_LT(second.size(), json.size());
    EXPECT_TRUE(second.ends_with("}\n"));
    EXPECT_EQ(slurp(out / "frames/0001.jpg"), "j2");
    // The second result does not name this file, yet it stays: write_result_json replaces the
    // files it is given and does not clear the others.
    EXPECT_EQ(slurp(out / "01-shot.png"), "png");

    fs::path bare = dir.path / "bare";
    write_result_json(bare, mendrel::test::masked(result_with({})));
    // One directory entry means result.json alone, so a result without evidence leaves neither an
    // empty `frames` folder nor a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(bare), fs::directory_iterator()), 1);
}

TEST(LocalResultFile, FailuresLeaveTheEarlierResult) {
    TempFolder dir;
    auto file = dir.write("file", "x");
    try {
        // The output path itself names a regular file, so making the folder fails with ENOTDIR,
        // which is 20 on Linux. The message has to carry the system's text and that number.
        write_result_json(file, mendrel::test::masked(result_with({})));
        FAIL() << "an existing file is no folder";
    } catch (const mendrel::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Not a directory (os error 20)");
    }

    // Evidence parts that would land outside their place are never written,
    // and result.json stays as an earlier run left it.
    fs::path out = dir.path / "out";
    // Puts a good result in place first, so that the refused writes below have something they
    // could damage.
    write_result_json(out, mendrel::test::masked(result_with({})));
    std::string before = slurp(out / "result.json");
    // Each part breaks the rule in its own way: climbing out, an absolute path, an empty
    // component, a `.` component, a trailing `..` that leads back to the folder, and no name at
    // all. `a//b.png` and `./x.png` would resolve inside the folder, but are refused as well.
    for (std::string part : {"../escape.png", "/abs.png", "a//b.png", "./x.png", "a/..", ""}) {
        EXPECT_THROW(write_result_json(out, mendrel::test::masked(result_with({item(part, "x")}))), mendrel::Error) << part;
    }
    EXPECT_FALSE(fs::exists(dir.path / "escape.png"));
    // Compared after all six attempts. An unchanged file shows that a bad part stops the write
    // before result.json is replaced, so the old result is not swapped for one whose evidence is
    // absent.
    EXPECT_EQ(slurp(out / "result.json"), before);
    // The loop above has already shown that this part throws; the repeat pins the wording, which
    // quotes the part just as it was given.
    try {
        write_result_json(out, mendrel::test::masked(result_with({item("../escape.png", "x")})));
    } catch (const mendrel::Error& e) {
        EXPECT_EQ(std::string(e.what()), "evidence part \"../escape.png\" is not a file name inside the folder");
    }
}

namespace {

// Every file under `dir` (relative name -> bytes).
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    // Keyed by relative path in a sorted map, so two folders compare equal whatever order the
    // directory is walked in. Empty directories do not show up, since regular files alone are
    // recorded.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = slurp(entry.path());
    return out;
}

}  // namespace

TEST(LocalOutputFolder, EachFileIsWrittenWhenTakenAndTheFolderMatchesTheWholeWrite) {
    TempFolder dir;
    const std::vector<Evidence> items = {item("01-start.png", "png1"), item("01-start.snapshot.json", "{}"),
                                         item("frames/0001.jpg", "jpg"), item("02-end.png", "png2")};
    fs::path out = dir.path / "taken/out";
    OutputFolder folder(out);
    // Starts without evidence and gains a record after each put(), the way a run adds to it while
    // the folder already holds the bytes.
    RunResult result = result_with({});
    for (const auto& evidence : items) {
        folder.put(evidence);
        // On disk at once, before the run is over.
        EXPECT_EQ(slurp(out / evidence.part), evidence.bytes) << evidence.part;
        // The run keeps the record without its bytes.
        result.evidence.push_back(Evidence{evidence.part, evidence.step, evidence.kind, evidence.media_type, {}});
    }
    // result.json is written by finish(), so a folder without it has evidence on disk but no
    // completed run.
    EXPECT_FALSE(fs::exists(out / "result.json")) << "result.json comes last";
    folder.finish(mendrel::test::masked(result));

    // The same folder as a result holding its bytes written at the end.
    fs::path whole = dir.path / "whole";
    write_result_json(whole, mendrel::test::masked(result_with(items)));
    // The comparison covers result.json too. One result has lost its bytes and the other still
    // holds them, so equal texts show that the JSON does not depend on the bytes being in memory.
    EXPECT_EQ(folder_files(out), folder_files(whole));
    // Four items and result.json make five files; a leftover temporary file would make six.
    EXPECT_EQ(folder_files(out).size(), items.size() + 1);
}

// put() does not throw. It keeps the first failure, and finish() throws it, so a run can go on to
// its end while its evidence can no longer be stored.
TEST(LocalOutputFolder, TheFirstFailureStopsTheWritingAndComesAtTheEnd) {
    TempFolder dir;
    fs::path out = dir.path / "out";
    write_result_json(out, mendrel::test::masked(result_with({})));
    const std::string before = slurp(out / "result.json");

    OutputFolder folder(out);
    folder.put(item("01-a.png", "a"));
    folder.put(item("../escape.png", "x"));
    // This part is valid by itself, so its absence below can come only from the failure before it.
    folder.put(item("02-b.png", "b"));
    EXPECT_EQ(slurp(out / "01-a.png"), "a") << "what was written before the failure stays";
    EXPECT_FALSE(fs::exists(dir.path / "escape.png"));
    EXPECT_FALSE(fs::exists(out / "02-b.png")) << "nothing is written after the first failure";
    try {
        folder.finish(mendrel::test::masked(result_with({})));
        FAIL() << "the failure comes out at the end";
    } catch (const mendrel::Error& e) {
        EXPECT_EQ(std::string(e.what()), "evidence part \"../escape.png\" is not a file name inside the folder");
    }
    // The earlier run's result.json survives although `01-a.png` of the new run is already in the
    // folder: evidence is written in place at once, while the result is replaced only after all of
    // it succeeded.
    EXPECT_EQ(slurp(out / "result.json"), before) << "result.json is not written after a failed evidence file";

    // A folder that cannot be made: the system's error, and nothing written.
    auto file = dir.write("file", "x");
    // The parent of this folder is a regular file, so the folder cannot be made. The error again
    // waits for finish() instead of leaving put().
    OutputFolder blocked(file / "out");
    blocked.put(item("01-a.png", "a"));
    try {
        blocked.finish(mendrel::test::masked(result_with({})));
        FAIL() << "a file is no folder";
    } catch (const mendrel::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Not a directory (os error 20)");
    }
    EXPECT_EQ(slurp(file), "x");
}

namespace {

// The process's file size limit lowered while it lives, as a full disk
// would refuse the writes past it (the write fails rather than the
// process ending).
struct FileSizeLimit {
    // Not safe to use beside other threads that write files, since both the limit and the signal's
    // handling belong to the whole process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // A write past the limit raises SIGXFSZ, whose default action ends the process. Once it is
        // ignored the write returns EFBIG, 27 on Linux, which is the error the test expects. It
        // has to be ignored before the limit is lowered.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = before;
        // Lowers the soft limit alone. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the constructor in reverse: the limit goes back up before the signal gets its old
    // handler, so there is no moment in which a large write could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
    }
    rlimit before{};
    void (*old_handler)(int) = nullptr;
};

}  // namespace

// A folder without room: the check before the run fails (the failure is
// told at the end, after the run), and no write leaves an empty or cut
// file, nor a temporary one, behind.
TEST(LocalOutputFolder, AFolderWithoutRoomIsKnownBeforeTheRunAndKeepsNoCutFile) {
    TempFolder dir;
    const fs::path out = dir.path / "out";
    // Filled under the limit and checked after it is lifted, because the limit also covers other
    // files the process writes, such as a test log on redirected output. A finish() that does not
    // throw leaves its text empty, which then fails the comparison.
    std::optional<std::string> check, evidence, result;
    // Starts as true so that the later check proves ready() really answered false.
    bool ready = true;
    {
        // 16 KiB is 16384 bytes. Each big text below is 100 KiB, or 102400 bytes, so it runs past
        // the limit partway through its write, which is where a cut file could be left.
        const FileSizeLimit full(16 * 1024);
        OutputFolder folder(out);
        // No evidence exists yet, so the failure ready() reports comes from prepare() trying the
        // folder itself. The put() and finish() after it show that the run may go on and still
        // gets the error at its end.
        folder.prepare();
        ready = folder.ready();
        folder.put(item("01-big.png", std::string(100 * 1024, 'p')));
        try {
            folder.finish(mendrel::test::masked(result_with({})));
        } catch (const mendrel::Error& e) {
            check = e.what();
        }
        // Skips prepare(), so here the first thing to fail is the evidence file's own write.
        OutputFolder taking(out);
        taking.put(item("01-big.png", std::string(100 * 1024, 'p')));
        try {
            taking.finish(mendrel::test::masked(result_with({})));
        } catch (const mendrel::Error& e) {
            evidence = e.what();
        }
        // Has no evidence at all. The large `output` goes into result.json and makes that file the
        // one that does not fit, which covers the write inside finish().
        OutputFolder second(out);
        RunResult big = result_with({});
        big.output = std::string(100 * 1024, 'o');
        try {
            second.finish(mendrel::test::masked(big));
        } catch (const mendrel::Error& e) {
            result = e.what();
        }
    }
    EXPECT_FALSE(ready);
    EXPECT_EQ(check, "File too large (os error 27)");
    EXPECT_EQ(evidence, "File too large (os error 27)");
    EXPECT_EQ(result, "File too large (os error 27)");
    // All three attempts shared this folder, so one check covers what each of them might have
    // left.
    EXPECT_EQ(folder_files(out), (std::map<std::string, std::string>{})) << "no empty, cut or temporary file";
}

// The downloads a run kept are listed in result.json (name, size, the step
// they began in); the next run into the folder removes them with the rest
// of the earlier run.
TEST(LocalOutputFolder, DownloadsAreListedAndGoWithTheEarlierRun) {
    TempFolder dir;
    const fs::path out = dir.path / "out";
    RunResult r = result_with({});
    // The last value is the step's zero-based index. A download with no step is listed with
    // `"step":null`, so its member is present, unlike a missing `downloads` list, which is left
    // out altogether.
    r.downloads = {{"01-report.txt", 10, 0u}, {"02-early.bin", 3, std::nullopt}};
    // The records are enough: no `downloads` folder exists at this point, and finish() lists name
    // and size from the result without needing the files.
    OutputFolder(out).finish(mendrel::test::masked(r));
    const auto doc = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(doc.at("downloads"), mendrel::json::parse(R"([{"name":"01-report.txt","size":10,"step":0},
                                                             {"name":"02-early.bin","size":3,"step":null}])"));
    OutputFolder(dir.path / "none").finish(mendrel::test::masked(result_with({})));
    EXPECT_FALSE(mendrel::json::parse(slurp(dir.path / "none" / "result.json")).contains("downloads"));

    // Puts a file where an earlier run would have left its download, since the records above wrote
    // none.
    fs::create_directories(out / "downloads");
    std::ofstream(out / "downloads" / "01-report.txt") << "0123456789";
    OutputFolder next(out);
    // prepare() does the clearing, so the old downloads are out of the way before the new run can
    // add its own under the same names.
    next.prepare();
    EXPECT_FALSE(fs::exists(out / "downloads")) << "the earlier run's downloads are moved aside as the run starts";
    next.finish(mendrel::test::masked(result_with({})));
    // `.mendrel-earlier` is where prepare() moves the earlier run's files. After a successful
    // finish() neither the moved file nor that folder may remain, or old downloads would pile up
    // in the output.
    EXPECT_EQ(folder_files(out).count(".mendrel-earlier/files/downloads/01-report.txt"), 0u);
    EXPECT_FALSE(fs::exists(out / ".mendrel-earlier"));
}

// The line that tells a result was not written is a sentence for every
// outcome, and for a run a stop cut short.
TEST(LocalSummary, AResultNotWrittenIsNeverHeadedPassed) {
    // `why` is the reason the result could not be written, and `interrupted` marks a run that was
    // stopped; both go to format_run_summary beside the result, which itself knows nothing of
    // them.
    struct Case {
        RunOutcome result;
        std::optional<std::string> message;
        const char* why;
        bool interrupted;
        std::string expected;
    };
    // Only the passed run changes its heading, to `error`; failed and error runs keep theirs. The
    // run's own message comes before the closing sentence. The last two cases have the same
    // outcome and differ in `interrupted`, which alone turns "ended in an error" into "was
    // interrupted".
    const Case cases[] = {
        {RunOutcome::Passed, std::nullopt, "File too large (os error 27)", false,
         "smoke: error in 5 ms (Chromium 156.0.1, timeout 90s)\n"
         "the run passed, but its result could not be written: File too large (os error 27)\n"},
        {RunOutcome::Failed, "expected x", "No space left on device (os error 28)", false,
         "smoke: failed in 5 ms (Chromium 156.0.1, timeout 90s)\n"
         "expected x\n"
         "the run failed, but its result could not be written: No space left on device (os error 28)\n"},
        {RunOutcome::Error, "boom", "Not a directory (os error 20)", false,
         "smoke: error in 5 ms (Chromium 156.0.1, timeout 90s)\n"
         "boom\n"
         "the run ended in an error, but its result could not be written: Not a directory (os error 20)\n"},
        {RunOutcome::Error, "interrupted", "Not a directory (os error 20)", true,
         "smoke: error in 5 ms (Chromium 156.0.1, timeout 90s)\n"
         "interrupted\n"
         "the run was interrupted, but its result could not be written: Not a directory (os error 20)\n"},
    };
    for (const auto& c : cases) {
        RunResult r = result_with({});
        r.duration_ms = 5;
        r.result = c.result;
        r.message = c.message;
        EXPECT_EQ(format_run_summary(*local_run(), "Chromium 156.0.1", mendrel::test::masked(r), {}, c.why, c.interrupted), c.expected);
    }
}

TEST(LocalSummary, HeaderStepsMessageAndOutput) {
    RunResult r = result_with({});
    r.duration_ms = 1234;
    // Covers the shapes of a step's row: with and without a script line, with a message, and not
    // run. The 40-character name overflows its column and is not cut, so its duration follows
    // after one space. `ä` takes two bytes in UTF-8 but is padded as one character, which keeps
    // the durations aligned.
    r.steps = {Step{"open", 0, 12, StepOutcome::Passed, std::nullopt, std::nullopt, {}},
               Step{std::string(40, 'n'), 0, 12345678, StepOutcome::Passed, std::nullopt, 4u, {}},
               Step{"log in ä", 0, 7, StepOutcome::Failed, std::string("expected x"), 12u, {}},
               Step{"later", 0, 0, StepOutcome::NotRun, std::nullopt, std::nullopt, {}}};
    r.result = RunOutcome::Failed;
    r.message = "step log in ä failed";
    // White space at the end of the output is dropped and one line feed put back: `world \n\n  `
    // is printed as `world\n`.
    r.output = "hello\nworld \n\n  ";
    EXPECT_EQ(format_run_summary(*local_run(), "Chromium 156.0.1", mendrel::test::masked(r)),
              "smoke: failed in 1234 ms (Chromium 156.0.1, timeout 90s)\n"
              "  01 open                                  12 ms  passed\n"
              "  02 " + std::string(40, 'n') + " 12345678 ms  passed (line 4)\n"
              "  03 log in ä                               7 ms  failed (line 12): expected x\n"
              "  04 later                                  0 ms  not run\n"
              "step log in ä failed\n"
              "--- output\n"
              "hello\nworld\n");

    RunResult plain = result_with({});
    plain.duration_ms = 5;
    // With no steps, message or output the summary is its header alone, without an empty output
    // section. The environment's name goes last, after the timeout.
    EXPECT_EQ(format_run_summary(*local_run("staging"), "desktop, notepad", mendrel::test::masked(plain)),
              "smoke: passed in 5 ms (desktop, notepad, timeout 90s, environment staging)\n");
}

// A step whose line has its file is shown where the author finds it: the
// file and the file's own line.
TEST(LocalSummary, AStepsLineIsShownInItsFile) {
    const auto run =
        local_run(std::nullopt, {.sources = {{"test-modules/login.toml", 4, 6, 11}, {"tests/smoke.toml", 14, 30, 12}}});
    RunResult r = result_with({});
    r.duration_ms = 9;
    Step in_module{"sign in", 0, 7, StepOutcome::Failed, std::string("fill: no element"), 4u, {}};
    in_module.file = "test-modules/login.toml";
    Step in_test{"greet", 0, 2, StepOutcome::Passed, std::nullopt, 9u, {}};
    in_test.file = "tests/smoke.toml";
    r.steps = {in_module, in_test};
    r.result = RunOutcome::Failed;
    EXPECT_EQ(format_run_summary(*run, "Chromium 156.0.1", mendrel::test::masked(r)),
              "smoke: failed in 9 ms (Chromium 156.0.1, timeout 90s)\n"
              "  01 sign in                                7 ms  failed at test-modules/login.toml:14: fill: no element\n"
              "  02 greet                                  2 ms  passed at tests/smoke.toml:20\n");
}

// Evidence a step lacks is named once in the summary, after the steps, and
// listed on its step in result.json with its reason; a step that lacks
// nothing has no such member, and the wire form never has it.
TEST(LocalSummary, MissingEvidenceIsNamedWithItsReason) {
    using mendrel::runner::MissingEvidence;
    RunResult r = result_with({});
    r.duration_ms = 9;
    r.steps = {Step{"open", 0, 1, StepOutcome::Passed, std::nullopt, std::nullopt, {}},
               Step{"pay", 0, 2, StepOutcome::Passed, std::nullopt, std::nullopt, {}}};
    LocalEvidence evidence(nullptr);
    // The step is a zero-based index: 1 is the second step, `pay`, which the summary numbers `02`.
    evidence.missing(MissingEvidence{1, EvidenceKind::Screenshot, TextMasker::fixed("total"),
                                     TextMasker::fixed("not taken within 10s")});
    // Has no label, so the summary names just the kind, and the JSON entry leaves `label` out
    // instead of writing null.
    evidence.missing(
        MissingEvidence{1, EvidenceKind::Frame, std::nullopt, TextMasker::fixed("screenshot: Unable to capture")});
    const auto& missing = evidence.missing_items();
    EXPECT_EQ(format_run_summary(*local_run(), "Chromium 156.0.1", mendrel::test::masked(r), missing),
              "smoke: passed in 9 ms (Chromium 156.0.1, timeout 90s)\n"
              "  01 open                                   1 ms  passed\n"
              "  02 pay                                    2 ms  passed\n"
              "evidence missing:\n"
              "  02 screenshot total: not taken within 10s\n"
              "  02 frame: screenshot: Unable to capture\n");

    TempFolder dir;
    const fs::path out = dir.path / "out";
    OutputFolder folder(out);
    folder.finish(mendrel::test::masked(r), missing);
    const std::string json = slurp(out / "result.json");
    // Begins with the step's empty `evidence` list to pin where the new member goes: on the step,
    // directly after the evidence it does have.
    const std::string listed = R"("evidence": [],
      "evidence_missing": [
        {
          "kind": "screenshot",
          "label": "total",
          "reason": "not taken within 10s"
        },
        {
          "kind": "frame",
          "reason": "screenshot: Unable to capture"
        }
      ])";
    EXPECT_NE(json.find(listed), std::string::npos) << json;
    // The first and last occurrence are the same, so the member appears once, on `pay`, and the
    // step `open` has none. The check before it rules out that both searches simply found nothing.
    EXPECT_EQ(json.find("evidence_missing"), json.rfind("evidence_missing"));
    // run_result_json is given the result without the missing items, so what is sent on stays the
    // same whether or not evidence was lost.
    EXPECT_EQ(mendrel::runner::run_result_json(mendrel::test::masked(r)).find("evidence_missing"), std::string::npos);
}

// Texts from the script or the page carry no control to the terminal: a
// name stays on its line, its padding counts what is shown; output and
// messages keep their tabs and line feeds.
TEST(LocalSummary, ControlCharactersAreShownEscaped) {
    RunResult r = result_with({});
    r.duration_ms = 1;
    // The first name is a terminal sequence that would set the window's title if printed raw. In
    // the second name the line feed is escaped, as it would break the row, while the tab is kept.
    // The step's message keeps its line feed but has its escape character shown.
    r.steps = {Step{"\x1b]0;owned\x07", 0, 2, StepOutcome::Passed, std::nullopt, std::nullopt, {}},
               Step{"a\nb\tc", 0, 3, StepOutcome::Error, std::string("bad\x1b[2J\nnext"), 1u, {}}};
    r.result = RunOutcome::Error;
    // The length is given because the text holds a NUL, at which a plain literal would end: 7 + 1
    // + 1 + 2 = 11 bytes. The last two are the UTF-8 form of U+009B, a control character that a
    // check of single bytes below 0x20 would miss.
    r.message = std::string("thrown \0 \xC2\x9B", 11);
    // DEL is escaped although it lies above the printable ASCII range. The final carriage return
    // is dropped with the trailing white space, so it is not shown as an escape.
    r.output = "x\x7fy\tz\nw\r";
    EXPECT_EQ(format_run_summary(*local_run(), "Chromium 156.0.1", mendrel::test::masked(r)),
              "smoke: error in 1 ms (Chromium 156.0.1, timeout 90s)\n"
              "  01 \\u{1b}]0;owned\\u{7}                    2 ms  passed\n"
              "  02 a\\nb\tc                                 3 ms  error (line 1): bad\\u{1b}[2J\nnext\n"
              "thrown \\0 \\u{9b}\n"
              "--- output\n"
              "x\\u{7f}y\tz\nw\n");
}
