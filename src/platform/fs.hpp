#pragma once
// Whole-file reads, crash-safe owner-only file writes, and every other look
// at or change of the file system the layers above make (they call no
// std::filesystem function or file stream of their own).
//
// Files that hold secrets and must survive a crash (state.json, config.json,
// spool entries) are written to "<name>.tmp" created 0600 from the start,
// flushed to the disk and renamed over the target, and the folder is flushed
// so the rename itself survives a power loss. A reader sees the old complete
// content or the new complete content, never a mixture.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/step_hook.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

// The whole content of `path`. Throws mendrel::Error with the system error,
// the path in front ("<path>: No such file or directory (os error 2)").
std::string read_file(const std::filesystem::path& path);

// read_file, and the content must be UTF-8 ("<path>: stream did not contain
// valid UTF-8" otherwise).
std::string read_text_file(const std::filesystem::path& path);

// What the file at `path` holds from byte `offset` on (nothing when it is
// shorter); the error when it cannot be opened or read.
OsResult<std::string> read_file_from(const Path& path, uint64_t offset);

// The points between the steps of write_file_atomic.
enum class AtomicWriteStep { Created, Protected, Written, Flushed, Closed, Renamed };
using AtomicWriteHook = StepHook<AtomicWriteStep>;

// Replaces `path` with `content`. Missing parent folders are created with
// mode 0700. Throws mendrel::Error with the failed step's system error; the
// target then keeps its old content (a leftover "<name>.tmp" is removed by
// the next write). `temp`, when given, is the temporary file's path instead
// of "<name>.tmp" (it must lie in the same folder). `steps` is told after
// each step (crash tests end the writer there); nobody by default.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& temp = {}, const AtomicWriteHook& steps = {});

// Creates `dir` and its missing ancestors with mode 0700 (existing folders
// are left as they are). Throws mendrel::Error on failure.
void create_private_dirs(const std::filesystem::path& dir);

// Creates `path` (which must not exist) with mode 0600, writes `content`
// and flushes it to the disk; its name in the folder is durable only once
// the folder is flushed too (sync_dir). Throws mendrel::Error with the
// system error.
void write_new_file(const std::filesystem::path& path, std::string_view content);

// A file created and written as write_new_file does, not yet flushed: a
// writer of several files flushes them together once all are written,
// which the disk takes in far less time than a flush after each one.
// Dropped unflushed, it is closed as it stands.
class NewFile {
public:
    NewFile(const std::filesystem::path& path, std::string_view content);
    NewFile(NewFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    ~NewFile();
    // Flushes the file to the disk and closes it. Throws mendrel::Error
    // with the system error.
    void flush();

private:
    int fd_ = -1;
};

// Flushes a folder, so that creations, renames and removals in it survive a
// power loss.
void sync_dir(const std::filesystem::path& dir);

// What the system says of a path; each is false when the path cannot be
// looked at.
// A regular file, following links.
bool is_regular_file_at(const std::filesystem::path& path);
// A regular file, following links, that this process may run.
bool is_executable_file(const std::filesystem::path& path);
// May this process run the file (following links)?
bool may_execute(const std::filesystem::path& path);
// When `path` itself (a link, not its target) was last modified; none
// when it cannot be looked at.
std::optional<std::chrono::system_clock::time_point> modified_no_follow(const std::filesystem::path& path);

// What stat(2) says of a path.
struct PathFacts {
    bool is_dir = false;
    uint64_t size = 0;
    uint64_t device = 0;  // with `inode`, names the file on this machine
    uint64_t inode = 0;
};
// The facts of `path`, following a link there or (without `follow`) of the
// link itself.
OsResult<PathFacts> path_facts(const std::filesystem::path& path, bool follow = true);

// Opens `path` for writing, made (with `mode`) or emptied, not inherited by
// spawned programs; with `no_follow` a link there is refused rather than
// written through.
OsResult<UniqueFd> open_for_writing(const std::filesystem::path& path, unsigned mode, bool no_follow = false);
// Makes (with `mode`) or empties `path` and writes all of `content` to it,
// closing it after; with `no_follow` as open_for_writing. Not flushed to
// the disk, and a failure may leave part of it.
OsDone write_plain_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666,
                        bool no_follow = false);
// Makes `path` (private to its owner) when it is not there, never following
// a link there.
OsDone touch_private_file(const std::filesystem::path& path);
// Opens `path` for reading, not inherited by spawned programs.
OsResult<UniqueFd> open_for_reading(const std::filesystem::path& path);
// Removes the file (or link) `path`.
OsDone remove_file(const std::filesystem::path& path);
// Removes `path` and, a folder, everything in it; links are removed, never
// followed. Nothing there is no error.
OsDone remove_tree(const std::filesystem::path& path);
// The raw names of the entries of the folder `dir` ("." and ".." left out),
// in the order the system lists them.
OsResult<std::vector<std::string>> folder_names(const std::filesystem::path& dir);
// Renames `from` to `to`, replacing a file there.
OsDone rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder `dir` (its parent must be there), private to its owner;
// an existing one is an error (exists()).
OsDone make_private_dir(const std::filesystem::path& dir);
// Makes `path` private to its owner (mode 0700).
OsDone make_private_to_owner(const std::filesystem::path& path);
// Gives `path` itself (a link, not its target) to the user and group.
OsDone change_owner_no_follow(const std::filesystem::path& path, uint32_t uid, uint32_t gid);

// Creates `dir` and its missing ancestors with the default mode (existing
// folders are left as they are).
OsDone create_dirs(const Path& dir);
// Whether anything is at `path`, a link itself counting (never followed);
// false when it cannot be looked at.
bool exists_no_follow(const Path& path);
// Whether nothing is at `path` (a link itself counting); false when
// something is, or when the system cannot tell for another reason.
bool is_missing(const Path& path);
// Whether something is at `path`, following links; the error when the
// system cannot tell.
OsResult<bool> exists_at(const Path& path);
// Whether `path` is a folder, following links; false when it cannot be
// looked at.
bool is_folder_at(const Path& path);
// The size of the regular file at `path`, following links (a folder is an
// error).
OsResult<uint64_t> file_size_of(const Path& path);
// When the file at `path` was last modified, following links.
OsResult<FileTime> modified_at(const Path& path);
// Removes the file, link or empty folder `path`; nothing there is no error.
OsDone remove_path(const Path& path);
// `path` with every link, "." and ".." resolved; it must exist.
OsResult<Path> canonical_path(const Path& path);
// `path` made absolute against the current folder.
OsResult<Path> absolute_path(const Path& path);
// What the link `path` names.
OsResult<Path> link_target(const Path& path);
// Copies the file `from` to `to`, replacing a file there.
OsDone copy_file_over(const Path& from, const Path& to);
// Sets the permission bits of `path` to `mode`, following links.
OsDone set_mode(const Path& path, unsigned mode);

// What an entry of a folder is, the entry itself (a link is not followed).
enum class EntryKind { file, folder, link, other, unknown };
struct FolderEntry {
    Path path;  // the folder's path joined with the entry's name
    EntryKind kind = EntryKind::unknown;  // unknown: it could not be looked at
};
// What is at `path` itself (a link is not followed); unknown when nothing
// is there or it cannot be looked at.
EntryKind entry_kind(const Path& path);
// Whether a listing goes on after an entry.
enum class Visit { more, stop };
// Shows `visit` each entry of the folder `dir` ("." and ".." left out), in
// the order the system lists them, until it says stop. The error when the
// folder cannot be opened, or when reading it on fails (the entries before
// were shown).
OsDone visit_folder(const Path& dir, const std::function<Visit(const FolderEntry&)>& visit);
// The entries of `dir`, as visit_folder shows them.
OsResult<std::vector<FolderEntry>> folder_entries(const Path& dir);

}  // namespace mendrel::platform
