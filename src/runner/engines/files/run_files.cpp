/*
 * Handles a browser run's files: it makes a folder for uploads and downloads, bounds the
 * downloads, reads a finished one for a script and copies completed ones to the folder to keep.
 * create_files_dirs() makes the folder, and the RunFiles it returns sees to its removal when
 * destroyed. wait_for_download() waits for a matching event, then for the table's entry under the
 * event's guid, and then reads the file on ctx.blocking. Downloads lie on disk under their guid;
 * the suggested name is masked before it is shown or used for a kept file.
 */
#include "runner/engines/files/run_files.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/process.hpp"
#include "runner/engines/browser/browser_dirs.hpp"
#include "runner/engines/files/download_text.hpp"
#include "core/log_event.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

constexpr std::string_view kLogTarget = "mdr_runner::page::files";

// The text without Unicode white space at either end.
std::string trim_white_space(const std::string& text) {
    // Starts past the end, with end at 0, so that text of white space alone never gets first below
    // end and comes out empty.
    size_t first = text.size();
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        auto c = utf8::decode(text, pos);
        // A byte that does not decode is stepped over singly, so the loop moves on, and it counts
        // as text to keep.
        if (!c) pos = at + 1;
        if (!c || !unicode::is_white_space(*c)) {
            first = std::min(first, at);
            // Moves on with each character that is not white space, so inner spaces stay: " a b "
            // gives first 1 and end 4, which is "a b".
            end = pos;
        }
    }
    return first < end ? text.substr(first, end - first) : std::string();
}

// Masks nothing itself: the callers pass the name and URL already masked.
Json download_detail(const std::string& name, uint64_t size, const std::string& sha256, const std::string& url) {
    return Json{{"name", name}, {"sha256", sha256}, {"size", size}, {"url", url}};
}

void warn(std::string_view message) { log_event(spdlog::level::warn, kLogTarget, OwnText(message)); }

}  // namespace

RunFiles::RunFiles(platform::Path dir_, std::optional<platform::Path> keep, uint64_t max_downloads_, uint64_t max_bytes,
                   uint64_t max_total)
    : dir(std::move(dir_)), keep_dir(std::move(keep)), max_downloads(max_downloads_), table(max_bytes, max_total) {}

RunFiles::~RunFiles() {
    // The folder may be gone already, for instance through remove_run_folder. The check looks at
    // the path itself, not through a link.
    if (platform::exists_no_follow(dir)) start_remove_dir_retrying(dir);
}

std::optional<std::string> RunFiles::begin_download(const std::string& guid, std::string suggested_filename) {
    // The table counts the download; one beyond the bound is failed at once.
    std::optional<std::string> message;
    // begun() does not count this download yet, hence the 1: with a bound of 3 the third gives 2 +
    // 1 and passes, the fourth 3 + 1 and is refused.
    if (table.begun() + 1 > max_downloads) message = fmt::format("bounds: more than {} downloads", max_downloads);
    // A refused download is entered too, so that its later progress reports meet a failed entry
    // and change nothing, and a waiter finds the reason.
    table.begin(guid, std::move(suggested_filename), message);
    // A message tells the caller that the download was refused; the browser is not told here.
    return message;
}

std::optional<std::string> RunFiles::update_download_progress(const std::string& guid, uint64_t received_bytes,
                                                               std::string_view state) {
    return table.record_progress(guid, received_bytes, state);
}

std::variant<std::vector<std::string>, std::string> RunFiles::store_uploads(const std::vector<UploadFile>& files) {
    return store_upload_files(dir, upload_batches_, files);
}

std::vector<std::string> RunFiles::pending_download_guids() const {
    std::vector<std::string> out;
    // Walks a copy of the table, so the list is a snapshot: a download may end while it is being
    // built.
    for (auto& [guid, entry] : table.entries())
        if (entry.outcome == DownloadEntry::Outcome::InProgress) out.push_back(guid);
    return out;
}

std::shared_ptr<RunFiles> create_files_dirs(const platform::Path& files_root, uint64_t max_downloads,
                                            uint64_t max_download_bytes, uint64_t max_download_total,
                                            std::optional<platform::Path> keep) {
    // A version 7 UUID begins with its time, so the folders of runs sort by when they were made,
    // and each run gets its own.
    platform::Path dir = files_root / Uuid::v7().text();
    for (const char* sub : {"uploads", "downloads"}) {
        if (const auto made = platform::create_dirs(dir / sub); !made.ok()) throw Error(made.error().system_text());
    }
    return std::make_shared<RunFiles>(dir, std::move(keep), max_downloads, max_download_bytes, max_download_total);
}

platform::Path downloads_dir(const RunFiles& files) { return downloads_dir(files.dir); }

void share_with_browser_account(const platform::Path& path) {
    auto account = platform::local_service_account();
    if (!account) throw Error("the browser's account (nobody) does not exist");
    // Changes the path itself and not what a link there points to.
    if (const auto given = platform::change_owner_no_follow(path, account->first, account->second); !given.ok())
        throw Error(fmt::format("{}: {}", path.string(), given.error().system_text()));
}

void share_files_with_browser_account(const RunFiles& files) {
    // Only these three folders change owner, not the files already in them.
    for (const auto& p : {files.dir, files.dir / "uploads", files.dir / "downloads"}) share_with_browser_account(p);
}

// Bad characters are replaced one for one before leading dots are dropped: "../a:b.txt" becomes
// ".._a_b.txt" and then "_a_b.txt".
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    size_t pos = 0;
    while (pos < name.size()) {
        auto c = utf8::decode(name, pos);
        if (!c) {
            // A byte that is no character cannot be a name's part either.
            out += '_';
            ++pos;
            continue;
        }
        char32_t ch = *c;
        // Covers the control characters (the range from 0x7f to 0x9f included), both path
        // separators and the other characters Windows forbids in names.
        bool bad = ch < 0x20 || (ch >= 0x7f && ch <= 0x9f) || ch == '/' || ch == '\\' || ch == ':' || ch == '*' ||
                   ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|';
        if (bad)
            out += '_';
        else
            utf8::append(out, ch);
    }
    // A name of dots alone has no other character to find; it is erased whole and ends as
    // "download".
    size_t dots = out.find_first_not_of('.');
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    out = trim_white_space(out);
    // At most 128 characters.
    size_t cut = 0;
    // decode moves cut on by whole characters, so the end never falls inside one. The bound counts
    // characters, not bytes: 128 of them may take up to 512 bytes.
    for (size_t n = 0; cut < out.size() && n < 128; ++n) utf8::decode(out, cut);
    out.resize(cut);
    return out.empty() ? "download" : out;
}

std::string kept_download_name(uint64_t number, std::string_view safe_name) {
    // At least two digits: 3 gives "03-report.pdf" and 120 gives "120-report.pdf". The number
    // keeps downloads with the same name apart.
    return fmt::format("{:02}-{}", number, safe_name);
}

void sort_named_records(std::vector<KeptDownload>& records) {
    // The number decides, and the two names only break a tie, so the order does not hang on how
    // the records were gathered.
    std::stable_sort(records.begin(), records.end(), [](const KeptDownload& a, const KeptDownload& b) {
        return std::tie(a.number, a.stored_name, a.suggested_name) <
               std::tie(b.number, b.stored_name, b.suggested_name);
    });
}

std::vector<KeptFile> keep_downloads(const RunFiles& files) {
    std::vector<KeptFile> kept;
    if (!files.keep_dir) return kept;
    std::vector<KeptDownload> done;
    // Start times are held beside the list, by guid, as the records carry only the guid, the
    // ordinal and the suggested name.
    std::map<std::string, Clock::time_point> began;
    for (auto& [guid, e] : files.table.entries())
        if (e.outcome == DownloadEntry::Outcome::Completed) {
            done.push_back(KeptDownload{guid, e.ordinal, e.suggested_filename});
            began[guid] = e.began;
        }
    // The table's copy is ordered by guid; this puts the downloads in the order in which they
    // began.
    sort_named_records(done);
    if (done.empty()) return kept;
    // The kept files go into the folder the run was handed, named from
    // it and never through a link there.
    const platform::Path& keep = *files.keep_dir;
    const std::string keep_name = keep.filename().string();
    // Opens the parent, and the folder's own name becomes the first part of each path below: for
    // "/out/files" it opens "/out" and copies to "files/01-a.txt". A bare name has no parent and
    // is taken from the current directory.
    auto folder = platform::OwnedFolder::open(keep.has_parent_path() ? keep.parent_path() : platform::Path("."), true);
    if (!folder.ok()) {
        // Keeping files is not worth an exception here: a folder that cannot be opened gives a
        // warning and an empty list.
        warn(fmt::format("{}: {}", keep.string(), folder.error().system_text()));
        return kept;
    }
    for (auto& [guid, ordinal, suggested] : done) {
        // Masked before it is sanitized: replacing characters first could change a secret so that
        // masking no longer knew it.
        const MaskedText name = TextMasker::file_name(files.secrets, suggested);
        const std::string kept_name = kept_download_name(ordinal, sanitize_file_name(name.str()));
        const std::string part = keep_name + "/" + kept_name;
        // The source is found by guid, the name the browser saved it under. A copy that fails
        // loses that download alone, and the others go on.
        if (const auto copied = folder.value().copy_in(part, downloads_dir(files) / guid); !copied.ok()) {
            warn(fmt::format("keeping download {}: {}", name, copied.error().system_text()));
            continue;
        }
        // Only reported: when the size cannot be read the file still counts as kept, with size 0.
        const auto size = platform::file_size_of(downloads_dir(files) / guid);
        kept.push_back(KeptFile{kept_name, size.ok() ? size.value() : 0, began[guid]});
    }
    return kept;
}

// Tries every 100 ms until the limit, as a process still using the folder can make a removal fail.
// Even a limit of zero gets one attempt.
asio::awaitable<void> remove_run_folder(platform::Path dir, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        const auto removed = platform::remove_own_tree(dir);
        if (removed.ok()) co_return;
        // A removal that failed because the folder is no longer there has reached its aim, so it
        // is no cause for a warning.
        if (!platform::exists_no_follow(dir)) co_return;
        if (Clock::now() >= deadline) {
            warn(fmt::format("removing {}: {}", dir.string(), removed.error().system_text()));
            // Gives up with the warning alone; the caller is not told that the folder remains.
            co_return;
        }
        co_await Clock::sleep(std::chrono::milliseconds(100));
    }
}

// Takes its arguments by value, since a coroutine can outlive the caller's variables while it
// waits for the answer.
asio::awaitable<void> cancel_download(std::shared_ptr<CdpConnection> connection, std::string context_id,
                                      std::string guid) {
    Json params = Json::object();
    params["guid"] = std::move(guid);
    params["browserContextId"] = std::move(context_id);
    co_await connection->send(Cdp::browser_cancel_download, std::move(params));
}

}  // namespace mendrel::runner

namespace mendrel::runner {

namespace {

// Sleeps until the watched version moves, or for the shorter of the time
// left and 100 ms.
asio::awaitable<void> wait_change(const Watch<uint64_t>& watch, uint64_t seen, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    // Wakes at least every 100 ms, so that the callers' loops check the run and the deadline even
    // when nothing changes.
    auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
    co_await (watch.changed(seen) || Clock::sleep_until(until));
}

std::string quoted_filter(const std::string& text) { return quote_text(text); }

// Path, name and secrets are copies held by the coroutine, as it runs apart from the caller's own
// variables.
asio::awaitable<DownloadRead> read_on_pool(platform::Path path, uint64_t limit, std::string name, Secrets secrets) {
    co_return read_download(path, limit, name, secrets);
}

}  // namespace

DownloadRead read_download_file(const platform::Path& path, uint64_t limit) {
    DownloadRead out;
    const auto size_of = platform::file_size_of(path);
    if (!size_of.ok()) {
        out.error = size_of.error().system_text();
        return out;
    }
    const uint64_t size = size_of.value();
    // Asked before the read, so that a file beyond the limit is not brought into memory. A file of
    // exactly the limit is read.
    if (size > limit) {
        out.error = fmt::format("bounds: download larger than {}", byte_size_text(limit));
        // Sets this case apart from a system error: wait_for_download then shows the message as it
        // stands, without its "reading it" prefix.
        out.bounds = true;
        return out;
    }
    try {
        out.bytes = platform::read_file(path);
    } catch (const Error& e) {
        out.error = e.root();  // the system's text; the path is the caller's to show
    }
    return out;
}

DownloadRead read_download(const platform::Path& path, uint64_t limit, std::string_view name, const Secrets& secrets) {
    DownloadRead out = read_download_file(path, limit);
    if (!out.bytes) return out;
    // Taken over the file's raw bytes, while the text below is masked, so the digest matches the
    // file on disk.
    out.sha256 = sha256_hex(*out.bytes);
    out.text = download_text(name, *out.bytes, secrets);
    return out;
}

// Both waits, for the download's event and then for its completion, share one deadline; the read
// that follows is not held to it.
asio::awaitable<StepResult<Json>> wait_for_download(Clock::time_point deadline, DownloadWaitContext ctx,
                                                     Json wait_for) {
    const Json* filter_value = wait_for.is_object() && wait_for.contains("download") ? &wait_for["download"] : nullptr;
    if (!filter_value || !filter_value->is_string())
        co_return StepError::error(std::string("download must be a text the download's name contains (\"\": any)"));
    const std::string filter = filter_value->get<std::string>();
    const auto start = Clock::now();
    if (ctx.record) ctx.record->no_found = true;
    if (!ctx.browser || !ctx.events || !ctx.files)
        co_return StepError::error(wait_for_form("download") + " is for browser tests");
    // Taken once, ahead of the loop, so that each pass searches from the same point.
    const uint64_t since = ctx.events->mark();

    std::optional<DownloadEvent> event;
    while (true) {
        // Read before the look at the events: a change that lands between the look and the wait
        // then differs from this version and is not slept through.
        uint64_t seen = ctx.events->downloads.changes.version();
        // Looked for before the deadline is checked, so a download already there is found even
        // when the time is up.
        event = ctx.events->take_matching_for_download(since, filter);
        if (event) break;
        // Comes before the step's own deadline, so when both have passed the step ends as aborted,
        // not as failed.
        if (ctx.run_control && ctx.run_control->check_deadline()) co_return StepError::aborted();
        if (Clock::now() >= deadline)
            co_return StepError::fail(fmt::format("no download whose name contains {} since the last input action within {}",
                                                  quoted_filter(filter), wait_budget_text(start, deadline)));
        co_await wait_change(ctx.events->downloads.changes, seen, deadline);
    }
    const std::string name = TextMasker::whole(ctx.secrets, event->suggested_filename).take();

    while (true) {
        uint64_t seen = ctx.files->table.changed.version();
        auto entry = ctx.files->table.entry(event->guid);
        // An entry that is not there yet is waited for just like one in progress.
        if (entry && entry->outcome == DownloadEntry::Outcome::Completed) break;
        if (entry && entry->outcome == DownloadEntry::Outcome::Failed) {
            // This prefix is what begin_download and record_progress start their bound messages
            // with, and it must stay the same in all three. Such a failure is recorded as the
            // run's error and aborts the step; another one, such as a cancelled download, only
            // fails the step.
            if (entry->failure.starts_with("bounds: ")) {
                if (ctx.run_control)
                    ctx.run_control->record_failure(RunFailure{entry->failure, std::nullopt, false, RunOutcome::Error});
                co_return StepError::aborted();
            }
            co_return StepError::fail(fmt::format("download of {} failed: {}", quote_text(name), entry->failure));
        }
        if (ctx.run_control && ctx.run_control->check_deadline()) co_return StepError::aborted();
        if (Clock::now() >= deadline)
            co_return StepError::fail(
                fmt::format("download of {} did not complete within {}", quote_text(name), wait_budget_text(start, deadline)));
        co_await wait_change(ctx.files->table.changed, seen, deadline);
    }

    const platform::Path path = downloads_dir(*ctx.files) / event->guid;
    DownloadRead read;
    try {
        // Reading, hashing and pulling text out of a PDF can take long, so they run on
        // ctx.blocking while this coroutine waits without holding its own thread.
        read = co_await asio::co_spawn(
            ctx.blocking, read_on_pool(path, ctx.files->table.max_download_bytes, name, ctx.secrets),
            asio::use_awaitable);
    } catch (const std::exception& e) {
        // What the read throws over there is thrown again at the co_await and becomes a step error
        // here.
        co_return StepError::error(fmt::format("download: {}", e.what()));
    }
    if (!read.bytes) {
        if (read.bounds) co_return StepError::error(read.error);
        co_return StepError::error(fmt::format("download: reading it: {}", read.error));
    }
    const std::string& bytes = *read.bytes;
    const std::string& digest = read.sha256;
    const auto& text = read.text;
    // Page 0 is taken as no page, and the record then keeps what it had.
    if (ctx.record && event->page != 0) ctx.record->page = event->page;
    const std::string url = TextMasker::cut(ctx.secrets, event->url).take();
    if (ctx.record) ctx.record->result = download_detail(TextMasker::cut(ctx.secrets, event->suggested_filename).take(), bytes.size(), digest, url);
    Json answer = download_detail(name, bytes.size(), digest, url);
    // The key is there even for a file without text, as null. Only the answer carries the text;
    // the record's result does not.
    answer["text"] = text ? Json(*text) : Json(nullptr);
    co_return answer;
}

}  // namespace mendrel::runner
