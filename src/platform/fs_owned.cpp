/*
 * Works on names below one open folder, walking to them one component at a time with openat, so a
 * link met on the way ends the operation instead of leading it elsewhere. The methods largely
 * share one pattern: owned_parent checks the name and yields the parent folder's descriptor with
 * the last component, and an *at call acts on that pair. The OwnedParent has to outlive that call,
 * since it may own the descriptor. Writers make missing folders on the way; lookups and removals
 * do not. The free functions at the end open a folder for a single removal and count an absent
 * folder or entry as done.
 */
#include "platform/fs_owned.hpp"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fds.hpp"

namespace mendrel::platform {

namespace {

// A folder on a name's way, opened without following a link: a link or a
// file there gives ELOOP or ENOTDIR.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Trees deeper than this are not walked (each level holds a descriptor).
constexpr int kMaxTreeDepth = 128;

OsError owned_error(int code) { return OsError{code}; }

// Keeps empty parts, so that is_name_inside can refuse them: "a/b" gives "a" and "b", "a//b" gives
// "a", "" and "b", and "a/" gives "a" and "". The views point into `name`, which must outlive
// them.
std::vector<std::string_view> name_parts(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = name.find('/', start);
        parts.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The folder that holds the last component of `name`, reached from `root`
// one component at a time, and that component. With `make` the missing
// folders are made.
struct OwnedParent {
    // Holds the last folder opened on the way; `fd` is the number to use in both cases and is
    // never closed through this struct when it is the root.
    UniqueFd owned;  // empty when the parent is the root itself
    int fd = -1;
    std::string last;
};

OsResult<OwnedParent> owned_parent(int root, std::string_view name, bool make) {
    // Refused before anything is opened or made, so a bad name leaves no folders behind.
    if (!is_name_inside(name)) return owned_error(EINVAL);
    const auto parts = name_parts(name);
    OwnedParent out;
    out.fd = root;
    // Stops before the last component: for "a/b/c" it opens "a" from the root, then "b" from "a",
    // and leaves "c" to the caller. For a plain "c" the loop does not run and the root is the
    // parent.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string part(parts[i]);
        int fd = ::openat(out.fd, part.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT && make) {
            // EEXIST means someone else made the folder in between. The open below uses the same
            // flags, so a link or file put there is still refused.
            if (::mkdirat(out.fd, part.c_str(), 0755) != 0 && errno != EEXIST) return OsError::last();
            fd = ::openat(out.fd, part.c_str(), kFolderFlags);
        }
        if (fd < 0) return OsError::last();
        // The previous folder is let go only now, after the next one was opened through it.
        out.owned = UniqueFd(fd);
        out.fd = fd;
    }
    out.last = std::string(parts.back());
    return out;
}

// Must be called directly on the system call's result, since it reads errno.
OsDone owned_done(int rc) {
    if (rc != 0) return OsError::last();
    return Done{};
}

OsDone write_all_to(int fd, std::string_view bytes) {
    return write_fully(fd, bytes.data(), bytes.size());
}

// Everything inside the open folder `fd`, links removed as links.
OsDone empty_owned_tree(int fd, int depth) {
    // remove_tree starts at depth 1, so 128 nested folders are emptied and the 129th gives ELOOP.
    // What was removed before that stays removed.
    if (depth > kMaxTreeDepth) return owned_error(ELOOP);
    // A descriptor of its own: a duplicate would share the listing's place.
    const int listing = ::openat(fd, ".", kFolderFlags);
    if (listing < 0) return OsError::last();
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        const OsError error = OsError::last();
        ::close(listing);
        return error;
    }
    // The names are collected and the listing closed before anything is removed: the listing is
    // not disturbed by the removals, and a level keeps just one descriptor open while its
    // subfolders are emptied.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; errno, cleared first, tells them
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    // Saved before closedir, which may change errno.
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return owned_error(read_error);
    for (const auto& n : names) {
        // Without AT_REMOVEDIR a file or link goes at once and a folder is refused, so no separate
        // look at the type is needed. An entry that is already gone counts as removed.
        if (::unlinkat(fd, n.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) return OsError::last();
        // If EPERM came from something that is not a folder, this open fails and its error ends
        // the walk.
        const int sub = ::openat(fd, n.c_str(), kFolderFlags);
        if (sub < 0) return OsError::last();
        const UniqueFd held(sub);
        if (auto emptied = empty_owned_tree(sub, depth + 1); !emptied.ok()) return emptied;
        if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return OsError::last();
    }
    return Done{};
}

}  // namespace

// Accepts relative names such as "a/b.json" and refuses "", "/a", "a/", "a//b", "./a" and
// "a/../b". An embedded NUL is refused because c_str() would cut the name short there. All lookups
// through owned_parent rely on this check.
bool is_name_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto part : name_parts(name))
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    return true;
}

// A link at `dir` itself is followed, unlike links in the names used later. From here on the
// descriptor counts: if the folder is renamed, the methods go on working in the same folder.
OsResult<OwnedFolder> OwnedFolder::open(const Path& dir, bool make) {
    if (make)
        if (auto made = create_dirs(dir); !made.ok()) return made.error();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return OsError::last();
    return OwnedFolder(UniqueFd(fd), dir);
}

// A bad name, a missing entry and a failed look all give unknown, so unknown does not prove that
// nothing is there.
EntryKind OwnedFolder::kind_of(std::string_view name) const {
    auto parent = owned_parent(fd_.get(), name, false);
    if (!parent.ok()) return EntryKind::unknown;
    struct stat st{};
    if (::fstatat(parent.value().fd, parent.value().last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::unknown;
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    return EntryKind::other;
}

// A file of exactly `limit` bytes is accepted; one byte more gives EFBIG, never a shortened
// content.
OsResult<std::string> OwnedFolder::read(std::string_view name, uint64_t limit) const {
    auto parent = owned_parent(fd_.get(), name, false);
    if (!parent.ok()) return parent.error();
    // Non-blocking, so that a FIFO planted there cannot hold the reader.
    const int fd = ::openat(parent.value().fd, parent.value().last.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OsError::last();
    const UniqueFd file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return OsError::last();
    // Checked after opening, on the descriptor, so the entry cannot be swapped between the check
    // and the read.
    if (!S_ISREG(st.st_mode)) return owned_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (uint64_t(st.st_size) > limit) return owned_error(EFBIG);
    std::string out;
    char buf[65536];
    while (true) {
        auto n = read_some(fd, buf, sizeof buf);
        if (!n.ok()) return n.error();
        if (n.value() == 0) break;
        // Checked again while reading because the file may grow after fstat: with a limit of 10
        // and a size of 8 at first, a read that brings 12 bytes is still refused.
        if (out.size() + n.value() > limit) return owned_error(EFBIG);
        out.append(buf, n.value());
    }
    return out;
}

// Writes in place: the old content is gone as soon as the file is opened, and a failed write
// removes the file. Use write_replacing where the old content must survive a failure. `mode` takes
// effect just when the file is made, less the umask.
OsDone OwnedFolder::write(std::string_view name, std::string_view bytes, unsigned mode) const {
    auto parent = owned_parent(fd_.get(), name, true);
    if (!parent.ok()) return parent.error();
    const auto& [owned, dir, last] = parent.value();
    const int fd = ::openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return OsError::last();
    UniqueFd file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return owned_error(EINVAL);
    auto wrote = write_all_to(fd, bytes);
    // Closing is part of the write, since an error may show up only there; it too leads to the
    // removal below.
    if (wrote.ok()) wrote = close_fd(std::move(file));
    if (!wrote.ok()) ::unlinkat(dir, last.c_str(), 0);
    return wrote;
}

// O_APPEND puts what is written at the file's current end, even with other writers. On failure the
// file stays, perhaps with part of `bytes`, because removing it would lose the earlier content.
OsDone OwnedFolder::append(std::string_view name, std::string_view bytes, unsigned mode) const {
    auto parent = owned_parent(fd_.get(), name, true);
    if (!parent.ok()) return parent.error();
    const int fd = ::openat(parent.value().fd, parent.value().last.c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode_t(mode));
    if (fd < 0) return OsError::last();
    UniqueFd file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return owned_error(EINVAL);
    if (auto wrote = write_all_to(fd, bytes); !wrote.ok()) return wrote;
    return close_fd(std::move(file));
}

// Order matters: write, flush, close, rename, flush the folder. Flushing before the rename keeps a
// crash from leaving the final name on content that never reached the disk. Two writers of the
// same name would share one temporary file, so callers must not run them at once.
OsDone OwnedFolder::write_replacing(std::string_view name, std::string_view bytes, unsigned mode) const {
    auto parent = owned_parent(fd_.get(), name, true);
    if (!parent.ok()) return parent.error();
    const auto& [owned, dir, last] = parent.value();
    // In the same folder as the target, since a rename cannot cross file systems: "a/state.json"
    // is written as "state.json.tmp" inside "a".
    const std::string temp = last + ".tmp";
    // A leftover of a write that failed (a link there goes as a link).
    ::unlinkat(dir, temp.c_str(), 0);
    // O_EXCL makes the file new for certain, so `mode` applies and nothing that already stands
    // there is written to.
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return OsError::last();
    UniqueFd file(fd);
    auto done = write_all_to(fd, bytes);
    if (done.ok()) done = owned_done(::fsync(fd));
    if (done.ok()) done = close_fd(std::move(file));
    if (done.ok()) done = owned_done(::renameat(dir, temp.c_str(), dir, last.c_str()));
    if (!done.ok()) {
        ::unlinkat(dir, temp.c_str(), 0);
        return done;
    }
    // An error here comes after the rename: the new content is already in place, but may not
    // survive a power loss.
    return owned_done(::fsync(dir));
}

// Links in `from` are followed, as it is an ordinary path; the rules for names apply to `name`
// alone. The source is checked first, so a bad one neither makes folders nor empties the target.
OsDone OwnedFolder::copy_in(std::string_view name, const Path& from) const {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source < 0) return OsError::last();
    const UniqueFd in(source);
    struct stat st{};
    if (::fstat(source, &st) != 0) return OsError::last();
    if (!S_ISREG(st.st_mode)) return owned_error(EINVAL);
    auto parent = owned_parent(fd_.get(), name, true);
    if (!parent.ok()) return parent.error();
    const auto& [owned, dir, last] = parent.value();
    const int fd = ::openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return OsError::last();
    UniqueFd file(fd);
    OsDone done = Done{};
    char buf[65536];
    while (done.ok()) {
        auto n = read_some(source, buf, sizeof buf);
        if (!n.ok()) {
            done = n.error();
            break;
        }
        if (n.value() == 0) break;
        done = write_fully(fd, buf, n.value());
    }
    if (done.ok()) done = close_fd(std::move(file));
    // A copy that broke off is removed; the target's former content was already lost when it was
    // opened.
    if (!done.ok()) ::unlinkat(dir, last.c_str(), 0);
    return done;
}

// A missing file or a missing folder on the way is success, so removing twice is fine. A link is
// removed itself, not its target.
OsDone OwnedFolder::remove(std::string_view name) const {
    auto parent = owned_parent(fd_.get(), name, false);
    if (!parent.ok()) return parent.error().not_found() ? OsDone(Done{}) : OsDone(parent.error());
    if (::unlinkat(parent.value().fd, parent.value().last.c_str(), 0) == 0 || errno == ENOENT) return Done{};
    // Linux says EISDIR of a folder; other systems say EPERM.
    if (errno == EPERM && kind_of(name) == EntryKind::folder) return owned_error(EISDIR);
    return OsError::last();
}

OsDone OwnedFolder::remove_tree(std::string_view name) const {
    auto parent = owned_parent(fd_.get(), name, false);
    if (!parent.ok()) return parent.error().not_found() ? OsDone(Done{}) : OsDone(parent.error());
    const int dir = parent.value().fd;
    const char* last = parent.value().last.c_str();
    // Settles files, links and absent entries; what passes the errno check below is opened as a
    // folder and emptied first.
    if (::unlinkat(dir, last, 0) == 0 || errno == ENOENT) return Done{};
    if (errno != EISDIR && errno != EPERM) return OsError::last();
    const int sub = ::openat(dir, last, kFolderFlags);
    if (sub < 0) return OsError::last();
    const UniqueFd held(sub);
    if (auto emptied = empty_owned_tree(sub, 1); !emptied.ok()) return emptied;
    // Fails if something was added to the folder after its names were listed.
    if (::unlinkat(dir, last, AT_REMOVEDIR) != 0 && errno != ENOENT) return OsError::last();
    return Done{};
}

// Stricter than remove: an absent folder is an error here, and remove_own_empty_in turns it into
// success. A folder with entries is refused by the system.
OsDone OwnedFolder::remove_empty_folder(std::string_view name) const {
    auto parent = owned_parent(fd_.get(), name, false);
    if (!parent.ok()) return parent.error();
    return owned_done(::unlinkat(parent.value().fd, parent.value().last.c_str(), AT_REMOVEDIR));
}

// The source's parent is found first, so when it is missing no folders are made for the target. An
// existing file at `to` is replaced, and the move is not flushed.
OsDone OwnedFolder::move(std::string_view from, std::string_view to) const {
    auto source = owned_parent(fd_.get(), from, false);
    if (!source.ok()) return source.error();
    auto target = owned_parent(fd_.get(), to, true);
    if (!target.ok()) return target.error();
    return owned_done(::renameat(source.value().fd, source.value().last.c_str(), target.value().fd,
                                 target.value().last.c_str()));
}

// `mode` is for the last folder; missing ones above it get 0755. An existing last folder is an
// error (EEXIST).
OsDone OwnedFolder::make_folder(std::string_view name, unsigned mode) const {
    auto parent = owned_parent(fd_.get(), name, true);
    if (!parent.ok()) return parent.error();
    return owned_done(::mkdirat(parent.value().fd, parent.value().last.c_str(), mode_t(mode)));
}

OsResult<std::vector<std::string>> OwnedFolder::names_in(std::string_view name) const {
    int fd = -1;
    UniqueFd held;
    // An empty name stands for the folder itself, which owned_parent would refuse. Opening "."
    // gives the listing its own position, so repeated calls start from the beginning.
    if (name.empty()) {
        fd = ::openat(fd_.get(), ".", kFolderFlags);
    } else {
        auto parent = owned_parent(fd_.get(), name, false);
        if (!parent.ok()) return parent.error();
        fd = ::openat(parent.value().fd, parent.value().last.c_str(), kFolderFlags);
    }
    if (fd < 0) return OsError::last();
    // On success the stream owns `fd` and closedir closes it; just on failure must it be closed by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const OsError error = OsError::last();
        ::close(fd);
        return error;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return owned_error(read_error);
    return names;
}

// Flushes this folder's own entries; changes inside subfolders are not covered.
OsDone OwnedFolder::sync() const { return owned_done(::fsync(fd_.get())); }

namespace {

// The name is checked before the folder is opened, so a bad one gives EINVAL even when the folder
// is absent.
template <class Remove>
OsDone remove_own(const Path& dir, std::string_view name, Remove remove) {
    if (!is_name_inside(name)) return owned_error(EINVAL);
    auto folder = OwnedFolder::open(dir);
    if (!folder.ok()) {
        if (folder.error().not_found()) return Done{};
        return folder.error();
    }
    return remove(folder.value(), name);
}

// The folder and the name of the one-path forms.
std::pair<Path, std::string> own_parts(const Path& given) {
    // A trailing slash is dropped: "/a/b/" becomes "/a" and "b", and a bare "b" becomes "." and
    // "b". For "/" the name comes out empty and for "a/.." it is "..", both of which remove_own
    // refuses.
    const Path path = given.filename().empty() && given.has_parent_path() ? given.parent_path() : given;
    return {path.has_parent_path() ? path.parent_path() : Path("."), path.filename().string()};
}

OsDone remove_own_file_in(const OwnedFolder& f, std::string_view n) { return f.remove(n); }
OsDone remove_own_tree_in(const OwnedFolder& f, std::string_view n) { return f.remove_tree(n); }
OsDone remove_own_empty_in(const OwnedFolder& f, std::string_view n) {
    OsDone removed = f.remove_empty_folder(n);
    if (!removed.ok() && removed.error().not_found()) return Done{};
    return removed;
}

}  // namespace

OsDone remove_own_file(const Path& folder, std::string_view name) {
    return remove_own(folder, name, remove_own_file_in);
}

// Links in the folder part of `path` are followed; the last component is not.
OsDone remove_own_file(const Path& path) {
    const auto [folder, name] = own_parts(path);
    return remove_own(folder, name, remove_own_file_in);
}

OsDone remove_own_tree(const Path& folder, std::string_view name) {
    return remove_own(folder, name, remove_own_tree_in);
}

OsDone remove_own_tree(const Path& path) {
    const auto [folder, name] = own_parts(path);
    return remove_own(folder, name, remove_own_tree_in);
}

OsDone remove_own_empty_folder(const Path& folder, std::string_view name) {
    return remove_own(folder, name, remove_own_empty_in);
}

OsDone remove_own_empty_folder(const Path& path) {
    const auto [folder, name] = own_parts(path);
    return remove_own(folder, name, remove_own_empty_in);
}

}  // namespace mendrel::platform
