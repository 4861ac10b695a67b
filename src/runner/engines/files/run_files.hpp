#pragma once
// A browser run's files: its folder with `uploads` and `downloads`, the
// download table held to the case's download bounds, the download events
// of the context, keeping finished downloads and removing the folder.

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "platform/path.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/engines/files/download_table.hpp"
#include "runner/engines/files/uploads.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/result/trace.hpp"

namespace mendrel::runner {

struct PageEvents;

// One run's files. Releasing the last share removes the folder in the
// background.
class RunFiles {
public:
    RunFiles(platform::Path dir, std::optional<platform::Path> keep_dir, uint64_t max_downloads,
             uint64_t max_download_bytes, uint64_t max_download_total);
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    ~RunFiles();

    const platform::Path dir;
    const std::optional<platform::Path> keep_dir;
    const uint64_t max_downloads;
    // States, sizes, names and ordinals; `table.changed` wakes waiters.
    DownloadTable table;
    // The run's, masked out of the names downloads are kept under; set
    // before the files are shared.
    Secrets secrets;

    // Enters a begun download; the bound message when it is one too many.
    std::optional<std::string> begin_download(const std::string& guid, std::string suggested_filename);
    // Applies one progress report; the bound message when one was passed.
    std::optional<std::string> update_download_progress(const std::string& guid, uint64_t received_bytes,
                                                        std::string_view state);
    // Guids of the downloads still in progress.
    std::vector<std::string> pending_download_guids() const;

    // Writes the files of one upload call into the run's next batch folder
    // (store_upload_files): their full paths, or the operation's text.
    std::variant<std::vector<std::string>, std::string> store_uploads(const std::vector<UploadFile>& files);

private:
    // Batch folders of "uploads" given out so far.
    Locked<uint64_t> upload_batches_;
};

// Makes "<files_root>/<uuid v7>/uploads" and ".../downloads". Throws the
// I/O error text of the first folder that cannot be made.
std::shared_ptr<RunFiles> create_files_dirs(const platform::Path& files_root, uint64_t max_downloads,
                                            uint64_t max_download_bytes, uint64_t max_download_total,
                                            std::optional<platform::Path> keep);

platform::Path downloads_dir(const RunFiles& files);

// A browser running as the service account reads the run's uploads and
// writes its downloads: the folder or file becomes that account's. Throws
// the system's error text when it cannot.
void share_with_browser_account(const platform::Path& path);
// The run's folder with its `uploads` and `downloads`, shared so.
void share_files_with_browser_account(const RunFiles& files);

// A suggested file name as one safe path component: separators, reserved
// and control characters become "_", leading dots go, white space at both
// ends goes, at most 128 characters stay; "download" when nothing is left.
std::string sanitize_file_name(std::string_view name);

// "01-report.pdf": the number (two digits at least), a hyphen, the safe
// name (already sanitized by the caller).
std::string kept_download_name(uint64_t number, std::string_view safe_name);

// A completed download as it is kept at the end of the run.
struct KeptDownload {
    std::string stored_name;  // the browser's name in the downloads folder
    uint64_t number = 0;      // 1 for the first download that began
    std::string suggested_name;
};

// By number, then stored name, then suggested name; stable.
void sort_named_records(std::vector<KeptDownload>& records);

// A completed download as the keep folder holds it.
struct KeptFile {
    std::string name;  // its file name in the keep folder
    uint64_t size = 0;
    Clock::time_point began{};
};

// Copies the completed downloads into the keep folder (when there is one),
// the run's secrets masked out of their names; failures are logged as
// warnings. Returns the files kept, in the order of their numbers.
std::vector<KeptFile> keep_downloads(const RunFiles& files);

// Removes the folder, retrying every 100 ms for up to `limit`; logs a
// warning when it stays.
boost::asio::awaitable<void> remove_run_folder(platform::Path dir,
                                               Clock::duration limit = std::chrono::seconds(10));

// Asks the browser to cancel a download; the answer is dropped.
boost::asio::awaitable<void> cancel_download(std::shared_ptr<CdpConnection> connection, std::string context_id,
                                             std::string guid);

// What `waitFor({ download })` works with.
struct DownloadWaitContext {
    // False on a desktop surface.
    bool browser = true;
    std::shared_ptr<RunControl> run_control;
    Secrets secrets;
    std::shared_ptr<PageEvents> events;
    std::shared_ptr<RunFiles> files;
    // The blocking pool the file is read on.
    boost::asio::any_io_executor blocking;
    // The record of the operation in progress: the wait marks it as an
    // event wait and, on success, gives it the page and the summary.
    OperationDetails* record = nullptr;
};

// Waits until a download whose name contains the `download` text has begun
// since the last input action and has completed, then answers {name, size,
// sha256, url, text}.
boost::asio::awaitable<StepResult<json::Json>> wait_for_download(Clock::time_point deadline,
                                                                 DownloadWaitContext ctx, json::Json wait_for);

// A downloaded file's bytes; a file over `limit` is refused before it is
// read ("bounds: download larger than {limit}", with `bounds` set).
struct DownloadRead {
    std::optional<std::string> bytes;
    std::string error;
    bool bounds = false;
    // Set by read_download for a file it read.
    std::string sha256;
    std::optional<std::string> text;
};
DownloadRead read_download_file(const platform::Path& path, uint64_t limit);

// read_download_file, then the SHA-256 and the text (download_text) of the
// bytes read. Blocking work: the download wait runs it on the blocking pool.
DownloadRead read_download(const platform::Path& path, uint64_t limit, std::string_view name,
                           const Secrets& secrets);

}  // namespace mendrel::runner
