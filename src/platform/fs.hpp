#pragma once
// Whole-file reads, and crash-safe, owner-only file writes.
//
// Files that hold secrets and must survive a crash (state.json, config.json,
// spool entries) are written to "<name>.tmp" created 0600 from the start,
// flushed to the disk and renamed over the target, and the folder is flushed
// so the rename itself survives a power loss. A reader sees the old complete
// content or the new complete content, never a mixture.

#include <filesystem>
#include <string>
#include <string_view>

namespace mendrel::platform {

// The whole content of `path`. Throws mendrel::Error with the system error,
// the path in front ("<path>: No such file or directory (os error 2)").
std::string read_file(const std::filesystem::path& path);

// read_file, and the content must be UTF-8 ("<path>: stream did not contain
// valid UTF-8" otherwise).
std::string read_text_file(const std::filesystem::path& path);

// Replaces `path` with `content`. Missing parent folders are created with
// mode 0700. Throws mendrel::Error with the failed step's system error; the
// target then keeps its old content (a leftover "<name>.tmp" is removed by
// the next write). `temp`, when given, is the temporary file's path instead
// of "<name>.tmp" (it must lie in the same folder).
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& temp = {});

// Creates `dir` and its missing ancestors with mode 0700 (existing folders
// are left as they are). Throws mendrel::Error on failure.
void create_private_dirs(const std::filesystem::path& dir);

// Creates `path` (which must not exist) with mode 0600 and writes
// `content`, without flushing it to the disk: for files that are made
// durable together afterwards by one sync_filesystem. Throws mendrel::Error
// with the system error.
void write_new_file(const std::filesystem::path& path, std::string_view content);

// Flushes the whole file system holding `path` to the disk (syncfs), so many
// files written unflushed become durable with one call.
void sync_filesystem(const std::filesystem::path& path);

// Flushes a folder, so that creations, renames and removals in it survive a
// power loss.
void sync_dir(const std::filesystem::path& dir);

// The points between the steps of write_file_atomic.
enum class AtomicWriteStep { Created, Protected, Written, Flushed, Closed, Renamed };

// Test seam: called after each step, so crash tests can end the writer there.
using AtomicWriteHook = void (*)(AtomicWriteStep);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace mendrel::platform
