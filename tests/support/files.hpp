#pragma once
// Reading a file whole in tests, and a fresh folder of their own.

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace mendrel::test {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// A new empty folder of the test's own (mode 0700 unless told otherwise) in
// the test's temporary folder (TMPDIR, else /tmp), removed with everything
// in it (made writable first) when it goes. Only the process that made it
// removes it: a forked child that exits leaves it to its parent.
class TempFolder {
public:
    struct Options {
        // The folder's name: this, then six random characters.
        std::string prefix = "mendrel-test-";
        // In /tmp itself, whatever TMPDIR says: with a short prefix, a path
        // short enough for Unix sockets under it (Chromium's), whose paths
        // have a limit of 107 bytes.
        bool short_path = false;
        // In /dev/shm, a memory filesystem, whatever TMPDIR says: what the
        // test times of a program writing there is not held up by a disk
        // that stalls under the machine's other work.
        bool in_memory = false;
        // The folder's mode instead of 0700 (a folder others may enter).
        std::optional<std::filesystem::perms> mode;
    };

    // A short folder in /tmp for a program that makes Unix sockets in it.
    static Options for_sockets() { return {.prefix = "mdr-", .short_path = true}; }
    // The same in memory (its paths are as short).
    static Options for_sockets_in_memory() { return {.prefix = "mdr-", .in_memory = true}; }

    explicit TempFolder(const std::string& prefix = "mendrel-test-");
    explicit TempFolder(const Options& options);
    // Something may still be writing into the folder as it goes (a dying
    // browser's removal thread): the removal is tried again until it is
    // gone, for up to 5 s.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes `text` at `relative` in the folder, creating its folders;
    // returns the file's path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const;

    std::filesystem::path path;

private:
    pid_t owner_;
};

}  // namespace mendrel::test
