// A run's files: folder names, safe file names, the download table with its
// bounds, download events, keeping downloads, the download wait and the
// text of downloaded files.

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "support/log_capture.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/support/pdf_writer.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/real_browser.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "runner/engines/files/download_text.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/engines/files/run_files.hpp"
#include "runner/surfaces/page/context/download_events.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Binary mode keeps the bytes exactly as given, which the digest and size checks rely on. The
// stream closes on return, so the content is on disk before a test reads it. The parent folder
// must already exist.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Separators, reserved characters, control characters and invalid UTF-8 each become "_", while
// valid non-ASCII text stays. Leading dots go first and surrounding spaces after them, so ".. x"
// gives "x" but " .x" keeps its dot. A name with nothing left becomes "download". Dots further in
// stay, as in "_.._etc_passwd", because without a separator they lead nowhere.
TEST(RunFileNames, SanitizedNamesAreOneSafePathComponent) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"...hidden", "hidden"},
        {"..", "download"},
        {"", "download"},
        {"tab\there\x01", "tab_here_"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff", "bad_"},
        {"  spaced name  ", "spaced name"},
        {".. x", "x"},
        {" .x", ".x"},
        {"...", "download"},
        {".htaccess", "htaccess"},
        {"CON", "CON"},
        {"name.", "name."},
        {"\xc3\x9c" "bersicht Q3.xlsx", "\xc3\x9c" "bersicht Q3.xlsx"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";
    // The name is 400 bytes of two-byte characters. The 256 bytes kept are 128 whole characters,
    // so the cut splits none.
    EXPECT_EQ(sanitize_file_name(long_name), long_name.substr(0, 256));
    // The number is padded to two digits, and longer numbers are written in full.
    EXPECT_EQ(kept_download_name(1, sanitize_file_name("a:b.txt")), "01-a_b.txt");
    EXPECT_EQ(kept_download_name(10, sanitize_file_name("...")), "10-download");
    EXPECT_EQ(kept_download_name(123, "report.pdf"), "123-report.pdf");
    // The name given is used as it is.
    EXPECT_EQ(kept_download_name(1, ".x"), "01-.x");

    // Records are ordered by stored name and then by suggested name. The two "g1a" records agree
    // in everything but the suggested name, so only that second key can put "a" before "z".
    std::vector<KeptDownload> kept = {{"g3", 3, "c"}, {"g1b", 1, "b"}, {"g1a", 1, "z"}, {"g1a", 1, "a"}};
    sort_named_records(kept);
    std::vector<std::string> order;
    for (const auto& k : kept) order.push_back(k.stored_name + "/" + k.suggested_name);
    EXPECT_EQ(order, (std::vector<std::string>{"g1a/a", "g1a/z", "g1b/b", "g3/c"}));
}

TEST(RunFileFolders, TheRunFolderIsAFreshUuid7WithUploadsAndDownloads) {
    test::TempFolder root;
    // The arguments after the root are the number of downloads, the bytes for one, the bytes for
    // all, and the folder to keep downloads in, here none.
    auto files = create_files_dirs(root.path, 3, 1024, 2048, std::nullopt);
    EXPECT_EQ(files->dir.parent_path(), root.path);
    const std::string name = files->dir.filename().string();
    EXPECT_TRUE(Uuid::parse(name));
    EXPECT_EQ(name.size(), 36u);
    // In the 36-character text form of a UUID, the character at index 14 is the version digit.
    EXPECT_EQ(name[14], '7');
    EXPECT_TRUE(fs::is_directory(files->dir / "uploads"));
    EXPECT_TRUE(fs::is_directory(downloads_dir(*files)));
    EXPECT_EQ(files->max_downloads, 3u);
    EXPECT_EQ(files->table.max_download_bytes, 1024u);
    EXPECT_EQ(files->table.max_download_total, 2048u);

    // A files root that is a file cannot hold run folders.
    write_file(root.path / "plain", "x");
    EXPECT_THROW(create_files_dirs(root.path / "plain", 1, 1, 1, std::nullopt), Error);
}

// A download over the count is refused, yet it still gets an entry and the next ordinal, so later
// events for its guid find a failed download and not an unknown one.
TEST(DownloadTableBounds, DownloadsBeyondTheCountAreFailedAtOnce) {
    test::TempFolder root;
    auto files = create_files_dirs(root.path, 2, 1 << 20, 1 << 20, std::nullopt);
    EXPECT_EQ(files->begin_download("a", "a.txt"), std::nullopt);
    EXPECT_EQ(files->begin_download("b", "b.txt"), std::nullopt);
    EXPECT_EQ(files->begin_download("c", "c.txt"), "bounds: more than 2 downloads");
    auto c = files->table.entry("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->outcome, DownloadEntry::Outcome::Failed);
    EXPECT_EQ(c->ordinal, 3u);
    EXPECT_EQ(files->update_download_progress("a", 10, "completed"), std::nullopt);
    // Only downloads still in progress are pending: "a" has completed and "c" was failed when it
    // began, which leaves "b".
    auto pending = files->pending_download_guids();
    EXPECT_EQ(pending, std::vector<std::string>{"b"});

    // A bound of 0 refuses the very first download.
    auto none = create_files_dirs(root.path, 0, 1, 1, std::nullopt);
    EXPECT_EQ(none->begin_download("x", "x"), "bounds: more than 0 downloads");

    // A repeated announcement counts again and starts from 0 bytes.
    auto again = create_files_dirs(root.path, 5, 1 << 20, 1 << 20, std::nullopt);
    again->begin_download("g", "one");
    again->update_download_progress("g", 500, "inProgress");
    again->begin_download("g", "two");
    auto g = again->table.entry("g");
    EXPECT_EQ(g->received_bytes, 0u);
    EXPECT_EQ(g->ordinal, 2u);
    EXPECT_EQ(g->suggested_filename, "two");
}

// Only completed downloads are copied, each under its ordinal and sanitized name. Ordinals are not
// closed up: "g2" is still running, so the kept files are 01 and 03. One file that cannot be
// copied doesn't stop the others.
TEST(KeptDownloads, CompletedDownloadsAreCopiedUnderTheirNumbers) {
    test::TempFolder root;
    test::LogCapture logs("warn");
    // Neither level of this folder is made by the test, so the copying also depends on the folders
    // being created on the way.
    auto keep = root.path / "keep" / "deeper";
    auto files = create_files_dirs(root.path, 5, 1 << 20, 1 << 20, keep);
    files->begin_download("g1", "..one.txt");
    files->begin_download("g2", "two.txt");
    files->begin_download("g3", "three.txt");
    files->begin_download("g4", "four.txt");
    write_file(downloads_dir(*files) / "g1", "first");
    write_file(downloads_dir(*files) / "g3", "third");
    files->update_download_progress("g1", 5, "completed");
    files->update_download_progress("g3", 5, "completed");
    files->update_download_progress("g4", 5, "completed");  // its file is missing
    keep_downloads(*files);
    std::ifstream one(keep / "01-one.txt");
    std::string text((std::istreambuf_iterator<char>(one)), {});
    EXPECT_EQ(text, "first");
    EXPECT_TRUE(fs::exists(keep / "03-three.txt"));
    EXPECT_FALSE(fs::exists(keep / "02-two.txt"));
    auto lines = logs.lines();
    // The single warning is for "g4", which completed without a file. The unfinished "g2" is
    // passed over silently.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("keeping download four.txt: "), std::string::npos) << lines[0];

    // Without a keep folder nothing is copied anywhere.
    auto unkept = create_files_dirs(root.path, 5, 1 << 20, 1 << 20, std::nullopt);
    unkept->begin_download("x", "x.txt");
    unkept->update_download_progress("x", 1, "completed");
    keep_downloads(*unkept);
}

TEST(RunFolderRemoval, RemovesTheFolderAndIsQuietWhenItIsGone) {
    test::TempFolder root;
    test::LogCapture logs("warn");
    test::Runtime rt;
    fs::create_directories(root.path / "run" / "downloads");
    write_file(root.path / "run" / "downloads" / "f", "x");
    rt.run(remove_run_folder(root.path / "run"));
    EXPECT_FALSE(fs::exists(root.path / "run"));
    // Removing a folder that is already gone must not log even a warning, so removal can be
    // repeated.
    rt.run(remove_run_folder(root.path / "run"));
    EXPECT_TRUE(logs.lines().empty());
}

// The search runs from the newest entry back. It wants the same URL, passes over scripts, finished
// requests and ones already marked, and accepts a failure only if it is net::ERR_ABORTED, which is
// how the browser reports a navigation that turned into a download.
TEST(NetworkDownloadMark, OnlyTheNewestOpenDocumentRequestIsMarked) {
    RunCapture capture;
    auto entry = [](std::string url, std::string type) {
        NetworkEntry n;
        n.url = std::move(url);
        n.resource_type = std::move(type);
        n.status = 200;
        return n;
    };
    capture.network.push_back(entry("http://h/file", "Document"));
    capture.network.push_back(entry("http://h/file", "Document"));
    capture.network.back().encoded_bytes = 10;  // finished loading
    capture.network.push_back(entry("http://h/file", "Script"));
    auto aborted = entry("http://h/file", "Other");
    aborted.failed = "net::ERR_ABORTED";
    capture.network.push_back(aborted);
    auto failed = entry("http://h/file", "Other");
    failed.failed = "net::ERR_FAILED";
    capture.network.push_back(failed);
    mark_network_download(capture, "http://h/file");
    EXPECT_TRUE(capture.network[3].download);
    // The abort is cleared with the mark, since the request became a download and did not fail.
    EXPECT_FALSE(capture.network[3].failed);
    EXPECT_FALSE(capture.network[0].download);
    EXPECT_FALSE(capture.network[4].download);
    // Entry 3 is marked by now, so the second call goes on to older ones: 2 is a script and 1 has
    // finished loading, which leaves 0.
    mark_network_download(capture, "http://h/file");
    EXPECT_TRUE(capture.network[0].download);
    EXPECT_FALSE(capture.network[1].download);
    EXPECT_FALSE(capture.network[2].download);

    // Long URLs are found by their stored (cut) form.
    std::string long_url = "http://h/" + std::string(2000, 'a');
    capture.network.push_back(entry(cut_text(long_url), "Document"));
    mark_network_download(capture, long_url);
    EXPECT_TRUE(capture.network.back().download);
}

class DownloadEvents : public ::testing::Test {
protected:
    DownloadContext context(uint64_t max_downloads, uint64_t max_bytes, uint64_t max_total) {
        DownloadContext ctx;
        ctx.context_id = "ctx";
        ctx.connection = conn;
        ctx.capture = std::make_shared<RunCaptureStore>();
        ctx.run_control = control;
        ctx.pages = std::make_shared<PageList>(3);
        // Page 2 is current, so a download that falls back to the current page can be told from
        // one that its frame ties to page 1.
        ctx.pages->set_current(2);
        ctx.events = events;
        ctx.files = create_files_dirs(root.path, max_downloads, max_bytes, max_total, std::nullopt);
        ctx.executor = rt.executor();
        return ctx;
    }
    CdpEvent begin(std::string guid, std::optional<std::string> frame) {
        Json p{{"guid", guid}, {"suggestedFilename", guid + ".txt"}, {"url", "http://h/" + guid}};
        if (frame) p["frameId"] = *frame;
        return CdpEvent{"Browser.downloadWillBegin", std::nullopt, p};
    }
    // The byte count is raw JSON, so that tests can send fractions and negative numbers too.
    CdpEvent progress(std::string guid, Json received, std::string state) {
        return CdpEvent{"Browser.downloadProgress", std::nullopt,
                        Json{{"guid", guid}, {"receivedBytes", received}, {"state", state}}};
    }
    // The commands the detached tasks have written, once `n` arrived.
    std::vector<std::string> commands(size_t n) {
        std::vector<std::string> out;
        // One deadline covers all the commands together. When it passes, fewer than `n` are
        // returned and the caller has to check the size.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.size() < n) {
            auto t = browser.commands().receive_until(end);
            if (!t) break;
            out.push_back(*t);
        }
        return out;
    }

    test::Runtime rt;
    test::TempFolder root;
    test::StandInBrowser browser;
    // Initialised from `browser`, which therefore has to be declared before it.
    std::shared_ptr<CdpConnection> conn = browser.connection();
    std::shared_ptr<RunControl> control = RunControl::make(std::chrono::seconds(60));
    std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();
    // Stands for the lookup from a frame to its page: one frame belongs to page 1 and every other
    // is unknown.
    std::function<std::optional<uint64_t>(const std::string&)> frames = [](const std::string& f) {
        return f == "popup-frame" ? std::optional<uint64_t>(1) : std::nullopt;
    };
};

TEST_F(DownloadEvents, BegunDownloadsAreAnnouncedWithTheirPage) {
    auto ctx = context(5, 1 << 20, 1 << 20);
    // "a" gets page 1 through its frame. "b" has a frame nobody knows and "c" has none, so both
    // are put on the current page.
    on_download_event(ctx, begin("a", "popup-frame"), frames);
    on_download_event(ctx, begin("b", "nobody's"), frames);
    on_download_event(ctx, begin("c", std::nullopt), frames);
    auto list = events->downloads.entries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].record.page, 1u);
    EXPECT_EQ(list[0].record.suggested_filename, "a.txt");
    EXPECT_EQ(list[0].record.url, "http://h/a");
    EXPECT_EQ(list[1].record.page, 2u);  // the current page
    EXPECT_EQ(list[2].record.page, 2u);

    // Odd byte counts are 0; progress of an unknown download does nothing.
    on_download_event(ctx, progress("a", 12.5, "inProgress"), frames);
    // An unusable byte count doesn't discard the event: the state is still applied, so the
    // download completes with 0 bytes.
    on_download_event(ctx, progress("a", -1, "completed"), frames);
    EXPECT_EQ(ctx.files->table.entry("a")->received_bytes, 0u);
    EXPECT_EQ(ctx.files->table.entry("a")->outcome, DownloadEntry::Outcome::Completed);
    on_download_event(ctx, progress("zz", 5, "completed"), frames);
    EXPECT_FALSE(ctx.files->table.entry("zz"));
    // Neither odd counts nor unknown guids end the run.
    EXPECT_FALSE(control->failure());
}

// Each case breaks one bound with its last event. In the third, 600 + 600 = 1200 is over 1000, and
// "b" is cancelled because its progress crossed the bound, though "a" has as many bytes.
TEST_F(DownloadEvents, EachBoundFailsTheRunAndCancelsTheDownload) {
    struct Case {
        uint64_t max_downloads, max_bytes, max_total;
        std::vector<CdpEvent> events;
        std::string message, cancelled;
    };
    std::vector<Case> cases = {
        {1, 1 << 20, 1 << 20, {begin("a", {}), begin("b", {})}, "bounds: more than 1 downloads", "b"},
        {5, 2048, 1 << 20, {begin("a", {}), progress("a", 2048, "inProgress"), progress("a", 2049, "inProgress")},
         "bounds: download larger than 2 KiB", "a"},
        {5, 1 << 20, 1000,
         {begin("a", {}), begin("b", {}), progress("a", 600, "inProgress"), progress("b", 600, "inProgress")},
         "bounds: downloads larger than 1000 bytes in all", "b"},
    };
    for (auto& c : cases) {
        // The first failure stays in the run control, so each case needs its own, and it must be
        // in place before context() copies the pointer.
        control = RunControl::make(std::chrono::seconds(60));
        events = std::make_shared<PageEvents>();
        auto ctx = context(c.max_downloads, c.max_bytes, c.max_total);
        for (auto& e : c.events) on_download_event(ctx, e, frames);
        ASSERT_TRUE(control->failure()) << c.message;
        EXPECT_EQ(control->failure()->message, c.message);
        EXPECT_EQ(control->failure()->outcome, RunOutcome::Error);
        EXPECT_TRUE(control->stop_requested());
        // The command comes from a detached task, so this waits for it. It also takes it off the
        // queue of the browser all cases share; left there, it would be read as the next case's
        // command.
        auto sent = commands(1);
        ASSERT_EQ(sent.size(), 1u);
        auto cmd = json::parse(sent[0]);
        EXPECT_EQ(cmd["method"], "Browser.cancelDownload");
        EXPECT_EQ(cmd["params"], (Json{{"browserContextId", "ctx"}, {"guid", c.cancelled}}));
        // Without a session id the command is addressed to the browser itself and not to a page,
        // which is why the context id is among its parameters.
        EXPECT_FALSE(cmd.contains("sessionId"));
        EXPECT_EQ(ctx.files->table.entry(c.cancelled)->failure, c.message);
    }
    // The refused download is never announced.
    EXPECT_EQ(events->downloads.entries().size(), 2u);
}

// Adds the waiting side to the event fixture: downloads are fed in as events, their files are
// written by the test, and wait() then runs the step to its end. The step shares the run control,
// events and files with the event handler. It writes its notes through a pointer into the fixture,
// so they hold what the last wait recorded.
class DownloadWait : public DownloadEvents {
protected:
    DownloadWaitContext wait_context(const DownloadContext& ctx) {
        DownloadWaitContext w;
        w.run_control = control;
        // Any text equal to "s3cret" has to come out as "<secret:token>" in what the wait answers.
        w.secrets = Secrets(Secrets::Table{{"token", "s3cret"}});
        w.events = events;
        w.files = ctx.files;
        w.blocking = pool.get_executor();
        w.record = &notes;
        return w;
    }
    StepResult<Json> wait(const DownloadContext& ctx, Json arg, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // The time limit is turned into a deadline counted from now. Tests that expect no result
        // pass 0 ms, so they don't sit out the five seconds.
        return rt.run(wait_for_download(Clock::now() + timeout, wait_context(ctx), std::move(arg)));
    }
    // Exactly one thread, so that a thread id is enough to tell that work ran on this pool.
    boost::asio::thread_pool pool{1};
    OperationDetails notes;
};

TEST_F(DownloadWait, ACompletedDownloadIsAnsweredWithItsDigestAndText) {
    auto ctx = context(5, 1 << 20, 1 << 20);
    // Moves the starting point for waits: downloads begun before this no longer count, so it has
    // to come before the begin event.
    events->mark_input_action();
    // The secret is in both the file name and the URL, and both must be masked in the answer.
    Json begin_params{{"guid", "g1"}, {"suggestedFilename", "s3cret-report.txt"}, {"url", "http://h/f?k=s3cret"},
                      {"frameId", "popup-frame"}};
    on_download_event(ctx, CdpEvent{"Browser.downloadWillBegin", std::nullopt, begin_params}, frames);
    // The browser saves a download under its guid, not its suggested name, and the wait reads it
    // from there. The file is written before the completion event, as the wait may read it as soon
    // as it sees that event.
    write_file(downloads_dir(*ctx.files) / "g1", "hello");
    on_download_event(ctx, progress("g1", 5, "completed"), frames);
    auto r = wait(ctx, Json{{"download", "report"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value()["name"], "<secret:token>-report.txt");
    EXPECT_EQ(r.value()["size"], 5);
    EXPECT_EQ(r.value()["sha256"], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    EXPECT_EQ(r.value()["url"], "http://h/f?k=<secret:token>");
    EXPECT_EQ(r.value()["text"], "hello");
    EXPECT_TRUE(notes.no_found);
    // The page is the one the download's frame belongs to, not the current page 2.
    EXPECT_EQ(notes.page, 1u);
    ASSERT_TRUE(notes.result);
    // The recorded result is the answer without the file's text.
    EXPECT_FALSE(notes.result->contains("text"));
    // Taken once: a second wait does not find it again.
    auto again = wait(ctx, Json{{"download", "report"}}, std::chrono::milliseconds(0));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), StepError::fail("no download whose name contains \"report\" since the last input action "
                                             "within 0s"));
}

// Where a bound's warning was logged from.
std::thread::id g_warned_on;
// This finds the right thread only because a sink is called on the thread that logs. A plain
// function can capture nothing, so the id goes into a global.
void record_thread(std::string_view line) {
    if (line.find("Flate output per stream") != std::string_view::npos) g_warned_on = std::this_thread::get_id();
}

// Reading the PDF breaks a limit on inflated data and logs a warning, and the thread of that
// warning is compared with the pool's only thread.
TEST_F(DownloadWait, TheFileIsDigestedAndReadOnTheBlockingPool) {
    // A PDF whose reading logs a bound's warning shows where it was read.
    test::PdfWriter pdf;
    // Five MiB of zeros shrink to very little, so the file stays within the 1 MiB download bound
    // while its inflated stream exceeds the reader's limit. The page doesn't refer to this stream,
    // so the text is just "pooled".
    const test::Bytes bomb = test::zlib_zeros(5ull << 20);
    pdf.add_stream("/Filter /FlateDecode", std::string(bomb.begin(), bomb.end()));
    const uint32_t content = pdf.add_stream("", "BT (pooled) Tj ET");
    const std::string bytes = pdf.finish(pdf.add(fmt::format("<< /Type /Page /Contents {} 0 R >>", content)));
    std::promise<std::thread::id> pool_thread;
    boost::asio::post(pool, [&] { pool_thread.set_value(std::this_thread::get_id()); });
    // Waits until the pool's thread has reported its id, which is then known before any download
    // work starts.
    const std::thread::id pool_id = pool_thread.get_future().get();

    auto ctx = context(5, 1 << 20, 1 << 20);
    events->mark_input_action();
    on_download_event(ctx, begin("pdf", {}), frames);
    write_file(downloads_dir(*ctx.files) / "pdf", bytes);
    on_download_event(ctx, progress("pdf", bytes.size(), "completed"), frames);
    g_warned_on = {};
    log::install_log_sink(*log::Filter::parse("warn"), &record_thread);
    auto r = wait(ctx, Json{{"download", "pdf"}});
    // The sink comes off before the first assertion, because a failing ASSERT leaves the test at
    // once and would keep the sink installed for later tests.
    log::install_log_sink(*log::Filter::parse("off"), nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value()["text"], "pooled");
    EXPECT_EQ(r.value()["sha256"], sha256_hex(bytes));
    EXPECT_EQ(g_warned_on, pool_id);
}

TEST(DownloadRead, ReadsDigestsAndTextsTheFile) {
    test::TempFolder dir;
    write_file(dir.path / "f", "my hunter2");
    auto r = read_download(dir.path / "f", 100, "f.txt", Secrets(Secrets::Table{{"pw", "hunter2"}}));
    ASSERT_TRUE(r.bytes);
    // The digest is taken over the file's real bytes, while the text has its secrets masked.
    EXPECT_EQ(r.sha256, sha256_hex("my hunter2"));
    EXPECT_EQ(r.text, "my <secret:pw>");
    // The file has 10 bytes and the bound is 5, so only the bounds flag is set: no bytes, digest
    // or text come with it.
    auto big = read_download(dir.path / "f", 5, "f.txt", {});
    EXPECT_FALSE(big.bytes);
    EXPECT_TRUE(big.bounds);
    EXPECT_TRUE(big.sha256.empty());
    EXPECT_FALSE(big.text);
}

// The bound for one download is 4 bytes here. No input action is marked, so every download counts.
// The one that breaks a bound comes last because it fails the run control that all these waits
// share.
TEST_F(DownloadWait, ArgumentsSurfaceAndOutcomesGiveTheirErrors) {
    auto ctx = context(5, 4, 1 << 20);
    EXPECT_EQ(wait(ctx, Json{{"download", 5}}).error(),
              StepError::error("download must be a text the download's name contains (\"\": any)"));
    auto desktop = wait_context(ctx);
    // The argument is valid here, so the error can only come from the surface.
    desktop.browser = false;
    EXPECT_EQ(rt.run(wait_for_download(Clock::now(), desktop, Json{{"download", ""}})).error(),
              StepError::error("waitFor({ download }) is for browser tests"));

    // Cancelled by the browser.
    on_download_event(ctx, begin("c", {}), frames);
    on_download_event(ctx, progress("c", 0, "canceled"), frames);
    EXPECT_EQ(wait(ctx, Json{{"download", "c.txt"}}).error(),
              StepError::fail("download of \"c.txt\" failed: the browser cancelled it"));

    // Still running at the deadline.
    on_download_event(ctx, begin("slow", {}), frames);
    EXPECT_EQ(wait(ctx, Json{{"download", "slow"}}, std::chrono::milliseconds(0)).error(),
              StepError::fail("download of \"slow.txt\" did not complete within 0s"));

    // Found too large only when read.
    on_download_event(ctx, begin("big", {}), frames);
    write_file(downloads_dir(*ctx.files) / "big", "12345");
    // The browser reports 3 bytes but the file holds 5. The reported size passes the table's
    // bound, and the excess is noticed when the file itself is read.
    on_download_event(ctx, progress("big", 3, "completed"), frames);
    EXPECT_EQ(wait(ctx, Json{{"download", "big"}}).error(), StepError::error("bounds: download larger than 4 bytes"));

    // Completed, but its file is gone.
    on_download_event(ctx, begin("gone", {}), frames);
    on_download_event(ctx, progress("gone", 1, "completed"), frames);
    auto gone = wait(ctx, Json{{"download", "gone"}});
    // Only the beginning is compared, since the rest is the system's own error text.
    EXPECT_TRUE(gone.error().message.starts_with("download: reading it: ")) << gone.error().message;
    // Up to here the failures belong to their steps, including the file found too large on
    // reading; the run goes on.
    EXPECT_FALSE(control->failure());

    // A download that broke a bound ends the run with the bound's text.
    on_download_event(ctx, begin("huge", {}), frames);
    on_download_event(ctx, progress("huge", 5, "inProgress"), frames);
    // This bound was broken during a progress event, which failed the run itself. The wait
    // therefore only says that it was aborted, and the bound's text is in the run control.
    EXPECT_EQ(wait(ctx, Json{{"download", "huge"}}).error(), StepError::aborted());
    EXPECT_EQ(control->failure()->message, "bounds: download larger than 4 bytes");
}

TEST_F(DownloadWait, OnlyDownloadsSinceTheLastInputActionCount) {
    auto ctx = context(5, 1 << 20, 1 << 20);
    on_download_event(ctx, begin("before", {}), frames);
    events->mark_input_action();
    on_download_event(ctx, begin("after", {}), frames);
    on_download_event(ctx, begin("Report", {}), frames);
    for (auto g : {"before", "after", "Report"}) {
        write_file(downloads_dir(*ctx.files) / g, g);
        on_download_event(ctx, progress(g, 1, "completed"), frames);
    }
    // Names are matched with case, so "report" doesn't find "Report.txt". A wait that fails takes
    // nothing, and both downloads are still there for the next lines.
    EXPECT_EQ(wait(ctx, Json{{"download", "report"}}, std::chrono::milliseconds(0)).error().kind, StepError::Kind::Fail);
    // An empty text matches any name. The oldest download not yet taken is answered first, so the
    // same wait gives "after.txt" and then "Report.txt".
    EXPECT_EQ(wait(ctx, Json{{"download", ""}}).value()["name"], "after.txt");
    EXPECT_EQ(wait(ctx, Json{{"download", ""}}).value()["name"], "Report.txt");
    // "before" began ahead of the input action, so it isn't found even by its own name.
    EXPECT_EQ(wait(ctx, Json{{"download", "before"}}, std::chrono::milliseconds(0)).error().kind, StepError::Kind::Fail);
}

// A file gives text only if it is at most 1 MiB, valid UTF-8 and free of NUL bytes; at most 65536
// bytes of it are kept. An empty file gives an empty text, which differs from none.
TEST(DownloadText, TextFilesGiveTheirBeginningAndOthersNone) {
    const Secrets secrets(Secrets::Table{{"pw", "hunter2"}});
    EXPECT_EQ(download_text("a.txt", "", secrets), "");
    EXPECT_EQ(download_text("a.txt", "my hunter2 here", secrets), "my <secret:pw> here");
    EXPECT_EQ(download_text("a.bin", std::string("a\0b", 3), secrets), std::nullopt);
    EXPECT_EQ(download_text("a.bin", "\xff\xfe", secrets), std::nullopt);
    // One byte over 1 MiB gives no text at all. With that byte removed the file is accepted and
    // its text cut to 65536.
    std::string big(1048577, 'a');
    EXPECT_EQ(download_text("a.txt", big, secrets), std::nullopt);
    big.pop_back();
    EXPECT_EQ(download_text("a.txt", big, secrets)->size(), 65536u);
    // A character across byte 65536 is left out whole.
    std::string text(65535, 'a');
    // The character takes bytes 65535 to 65537, so a cut at 65536 would keep one byte of its
    // three.
    text += "\xe2\x82\xac";
    EXPECT_EQ(download_text("a.txt", text, secrets)->size(), 65535u);
    // A NUL byte beyond the kept part still means no text.
    std::string late_nul(70000, 'a');
    // The NUL lies past the 65536 bytes that would be kept, so the whole file has to be checked
    // before it is cut.
    late_nul[69000] = '\0';
    EXPECT_EQ(download_text("a.txt", late_nul, secrets), std::nullopt);
    // Names of three-byte characters are no PDF names.
    EXPECT_EQ(download_text("\xe2\x82\xac\xe2\x82\xac", "plain", secrets), "plain");
}

TEST(DownloadText, PdfFilesGoToThePdfReader) {
    const Secrets secrets(Secrets::Table{{"pw", "hunter2"}});
    // The content decides and not the name: this is read as a PDF although it is called "doc.bin".
    // Its lines are joined with line breaks, and secrets are masked as in plain text.
    EXPECT_EQ(download_text("doc.bin", test::lines_document({"Hello", "my hunter2"}), secrets),
              "Hello\nmy <secret:pw>");
    // A ".pdf" name without the header is read as text.
    EXPECT_EQ(download_text("notes.pdf", "just text", {}), "just text");
    // A PDF without text has none, even though its bytes are printable.
    EXPECT_EQ(download_text("doc.pdf", "%PDF-1.7\n", {}), std::nullopt);
    // A page that holds only a space counts as having no text.
    EXPECT_EQ(download_text("doc.pdf", test::lines_document({" "}), {}), std::nullopt);
}

}  // namespace
}  // namespace mendrel::runner
