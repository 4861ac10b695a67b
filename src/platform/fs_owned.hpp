#pragma once
// The one way the layers above change what lies in a folder that came from
// outside (an output folder, the state folder): every file is named
// relative to the folder, opened once, and every component of the name is
// opened without following a link. A link is never a way through: as a
// folder on the way it is refused, as the file itself it is removed or
// replaced as a link, its target untouched. No name reaches outside the
// folder ("..", an absolute name and an empty component are refused).
//
// What is removed is named by the caller, from what it wrote itself (a
// list in a file of its own, a name of its own making); a folder is
// removed whole only by remove_tree, for a folder of the agent's own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::platform {

// Whether `name` names an entry inside a folder: relative, "/"-separated
// names, none of which is empty, "." or "..".
bool is_name_inside(std::string_view name);

class OwnedFolder {
public:
    // Opens the folder `dir`, which is followed as given (it is the folder
    // the caller was handed); with `make`, it and its missing parents are
    // made first.
    static OsResult<OwnedFolder> open(const Path& dir, bool make = false);

    const Path& path() const { return path_; }

    // What is at `name` itself; unknown when nothing is or a folder on the
    // way is missing, a link or no folder.
    EntryKind kind_of(std::string_view name) const;
    // The regular file `name`, when it holds at most `limit` bytes (a
    // larger one is "File too large").
    OsResult<std::string> read(std::string_view name, uint64_t limit) const;
    // Makes or empties the file `name` and writes `bytes` to it, making the
    // missing folders on its way. A link there is refused ("Too many levels
    // of symbolic links"). A file not written whole is removed, so that no
    // cut file passes for a whole one.
    OsDone write(std::string_view name, std::string_view bytes, unsigned mode = 0644) const;
    // Appends `bytes` to the file `name`, made when missing (never through a
    // link).
    OsDone append(std::string_view name, std::string_view bytes, unsigned mode = 0600) const;
    // Writes `bytes` to "<name>.tmp" (made anew), flushes it and renames it
    // over `name` in one step: a reader finds the old whole file or the new
    // one. A link at `name` is replaced, never written through.
    OsDone write_replacing(std::string_view name, std::string_view bytes, unsigned mode = 0644) const;
    // Copies the regular file `from` (one of the agent's own elsewhere) to
    // `name` as write does.
    OsDone copy_in(std::string_view name, const Path& from) const;
    // Removes the file or link `name`; nothing there is no error; a folder
    // is refused ("Is a directory").
    OsDone remove(std::string_view name) const;
    // Removes `name` and, a folder, everything in it; links in it are
    // removed, never followed. Nothing there is no error.
    OsDone remove_tree(std::string_view name) const;
    // Removes the folder `name` when it is empty; a folder that still holds
    // something stays ("Directory not empty").
    OsDone remove_empty_folder(std::string_view name) const;
    // Renames `from` to `to`, both inside, replacing a file (or link) at
    // `to` and making the missing folders on `to`'s way.
    OsDone move(std::string_view from, std::string_view to) const;
    // Makes the folder `name` with `mode`; one there already is an error
    // (exists()).
    OsDone make_folder(std::string_view name, unsigned mode = 0700) const;
    // The names of the folder `name`'s entries ("" for the folder itself).
    OsResult<std::vector<std::string>> names_in(std::string_view name) const;
    // Flushes the folder's own entries to the disk.
    OsDone sync() const;

private:
    OwnedFolder(UniqueFd fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    Path path_;
};

// The same for the entry `name` (of the agent's own making: a fixed name,
// a run's id) of the folder `folder`, which is followed as given; nothing
// there, or no folder there, is no error. The forms with one path take its
// last component as the name and its parent as the folder.
// Removes the file or link, as OwnedFolder::remove.
OsDone remove_own_file(const Path& folder, std::string_view name);
OsDone remove_own_file(const Path& path);
// Removes the entry and, a folder, everything in it, as
// OwnedFolder::remove_tree.
OsDone remove_own_tree(const Path& folder, std::string_view name);
OsDone remove_own_tree(const Path& path);
// Removes the folder when it is empty, as OwnedFolder::remove_empty_folder.
OsDone remove_own_empty_folder(const Path& folder, std::string_view name);
OsDone remove_own_empty_folder(const Path& path);

}  // namespace mendrel::platform
