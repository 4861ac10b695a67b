#include "platform/fs.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/handler_watch.hpp"
#include "core/utf8.hpp"
#include "platform/fds.hpp"
#include "platform/os_error.hpp"

namespace mendrel::platform {

std::string read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error(errno).context(path.string());
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw os_error(err).context(path.string());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

OsResult<std::string> read_file_from(const Path& path, uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OsError::last();
    const UniqueFd file(fd);
    std::string out;
    char buf[65536];
    for (uint64_t at = offset;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return OsError::last();
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
        at += uint64_t(n);
    }
    return out;
}

std::string read_text_file(const std::filesystem::path& path) {
    std::string text = read_file(path);
    if (!utf8::valid(text)) throw Error("stream did not contain valid UTF-8").context(path.string());
    return text;
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

[[noreturn]] void fail() { throw os_error(errno); }

void write_all(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void fsync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail();
    Fd guard{fd};
    if (::fsync(fd) != 0) fail();
}

}  // namespace

NewFile::NewFile(const std::filesystem::path& path, std::string_view content) {
    const HeldWork held("writing a file");
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) fail();
    if (::fchmod(file.fd, 0600) != 0) fail();
    write_all(file.fd, content);
    fd_ = file.release();
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::flush() {
    const HeldWork held("flushing a file");
    Fd file{fd_};
    fd_ = -1;
    if (file.fd < 0) throw os_error(EBADF);
    if (::fsync(file.fd) != 0) fail();
    if (::close(file.release()) != 0) fail();
}

void write_new_file(const std::filesystem::path& path, std::string_view content) { NewFile(path, content).flush(); }

void sync_dir(const std::filesystem::path& dir) {
    const HeldWork held("syncing a folder");
    fsync_dir(dir);
}

void create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw os_error(ENOTDIR);
    }
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) create_private_dirs(parent);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail();
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& temp, const AtomicWriteHook& steps) {
    const HeldWork held("writing a file");
    const auto parent = path.parent_path();
    create_private_dirs(parent);

    std::filesystem::path tmp = temp;
    if (tmp.empty()) {
        tmp = path;
        tmp += ".tmp";
    }
    ::unlink(tmp.c_str());  // a leftover of an earlier failed write

    Fd file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) fail();
    try {
        steps(AtomicWriteStep::Created);
        // The umask can only narrow the mode; set it exactly before any byte.
        if (::fchmod(file.fd, 0600) != 0) fail();
        steps(AtomicWriteStep::Protected);
        write_all(file.fd, content);
        steps(AtomicWriteStep::Written);
        if (::fsync(file.fd) != 0) fail();
        steps(AtomicWriteStep::Flushed);
        if (::close(file.release()) != 0) fail();
        steps(AtomicWriteStep::Closed);
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail();
    } catch (...) {
        // A write that failed leaves no part of itself (a full disk would
        // otherwise keep an empty or cut file beside the target).
        ::unlink(tmp.c_str());
        throw;
    }
    steps(AtomicWriteStep::Renamed);
    // Without this the rename may be lost on a power failure.
    fsync_dir(parent);
}

bool is_regular_file_at(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
    return is_regular_file_at(path) && may_execute(path);
}

bool may_execute(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

std::optional<std::chrono::system_clock::time_point> modified_no_follow(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

OsResult<PathFacts> path_facts(const std::filesystem::path& path, bool follow) {
    struct stat st{};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return OsError::last();
    return PathFacts{S_ISDIR(st.st_mode), uint64_t(st.st_size), uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

namespace {

// Done when a call's result `rc` is 0, else the error it left.
OsDone done_or_error(int rc) {
    if (rc != 0) return OsError::last();
    return Done{};
}

OsResult<UniqueFd> fd_or_error(int fd) {
    if (fd < 0) return OsError::last();
    return UniqueFd(fd);
}

}  // namespace

OsResult<UniqueFd> open_for_writing(const std::filesystem::path& path, unsigned mode, bool no_follow) {
    return fd_or_error(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0),
                        mode_t(mode)));
}

OsDone write_plain_file(const std::filesystem::path& path, std::string_view content, unsigned mode, bool no_follow) {
    auto file = open_for_writing(path, mode, no_follow);
    if (!file.ok()) return file.error();
    if (auto wrote = write_fully(file.value().get(), content.data(), content.size()); !wrote.ok()) return wrote;
    return close_fd(std::move(file).value());
}

OsDone touch_private_file(const std::filesystem::path& path) {
    auto file = fd_or_error(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.ok()) return file.error();
    return Done{};
}

OsResult<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    return fd_or_error(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

OsDone remove_file(const std::filesystem::path& path) { return done_or_error(::unlink(path.c_str())); }

OsDone remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return OsError{ec.value()};
    return Done{};
}

OsResult<std::vector<std::string>> folder_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return OsError{ec.value()};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().native());
    }
    if (ec) return OsError{ec.value()};
    return names;
}

OsDone rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    return done_or_error(::rename(from.c_str(), to.c_str()));
}

OsDone make_private_dir(const std::filesystem::path& dir) { return done_or_error(::mkdir(dir.c_str(), 0700)); }

OsDone make_private_to_owner(const std::filesystem::path& path) { return done_or_error(::chmod(path.c_str(), 0700)); }

OsDone change_owner_no_follow(const std::filesystem::path& path, uint32_t uid, uint32_t gid) {
    return done_or_error(::lchown(path.c_str(), uid, gid));
}

namespace {

OsDone done_or_code(const std::error_code& ec) {
    if (ec) return OsError{ec.value()};
    return Done{};
}

// What a std::filesystem call made of `path`, or the error it failed with.
template <class Call, class T = std::decay_t<std::invoke_result_t<Call, const Path&, std::error_code&>>>
OsResult<T> answer_of(const Path& path, Call call) {
    std::error_code ec;
    auto out = call(path, ec);
    if (ec) return OsError{ec.value()};
    return out;
}

EntryKind kind_of(std::filesystem::file_type type) {
    using T = std::filesystem::file_type;
    switch (type) {
        case T::regular: return EntryKind::file;
        case T::directory: return EntryKind::folder;
        case T::symlink: return EntryKind::link;
        case T::none:
        case T::not_found: return EntryKind::unknown;
        default: return EntryKind::other;
    }
}

}  // namespace

OsDone create_dirs(const Path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return done_or_code(ec);
}

bool exists_no_follow(const Path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool is_missing(const Path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return ec == std::errc::no_such_file_or_directory || (!ec && status.type() == std::filesystem::file_type::not_found);
}

OsResult<bool> exists_at(const Path& path) {
    return answer_of(path, [](const Path& p, std::error_code& ec) { return std::filesystem::exists(p, ec); });
}

bool is_folder_at(const Path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

OsResult<uint64_t> file_size_of(const Path& path) {
    return answer_of(path,
                     [](const Path& p, std::error_code& ec) { return uint64_t(std::filesystem::file_size(p, ec)); });
}

OsResult<FileTime> modified_at(const Path& path) {
    return answer_of(path, [](const Path& p, std::error_code& ec) { return std::filesystem::last_write_time(p, ec); });
}

OsDone remove_path(const Path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return done_or_code(ec);
}


OsResult<Path> canonical_path(const Path& path) {
    return answer_of(path, [](const Path& p, std::error_code& ec) { return std::filesystem::canonical(p, ec); });
}

OsResult<Path> absolute_path(const Path& path) {
    return answer_of(path, [](const Path& p, std::error_code& ec) { return std::filesystem::absolute(p, ec); });
}

OsResult<Path> link_target(const Path& path) {
    return answer_of(path, [](const Path& p, std::error_code& ec) { return std::filesystem::read_symlink(p, ec); });
}

OsDone copy_file_over(const Path& from, const Path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return done_or_code(ec);
}

OsDone set_mode(const Path& path, unsigned mode) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms(mode), std::filesystem::perm_options::replace, ec);
    return done_or_code(ec);
}

EntryKind entry_kind(const Path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return ec ? EntryKind::unknown : kind_of(status.type());
}

OsDone visit_folder(const Path& dir, const std::function<Visit(const FolderEntry&)>& visit) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return OsError{ec.value()};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        const auto status = it->symlink_status(kind_ec);
        FolderEntry entry{it->path(), kind_ec ? EntryKind::unknown : kind_of(status.type())};
        if (visit(entry) == Visit::stop) return Done{};
    }
    return done_or_code(ec);
}

OsResult<std::vector<FolderEntry>> folder_entries(const Path& dir) {
    std::vector<FolderEntry> entries;
    auto listed = visit_folder(dir, [&](const FolderEntry& entry) {
        entries.push_back(entry);
        return Visit::more;
    });
    if (!listed.ok()) return listed.error();
    return entries;
}

}  // namespace mendrel::platform
