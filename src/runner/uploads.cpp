#include "runner/uploads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/os_error.hpp"

namespace mendrel::runner {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // O_NOFOLLOW: a link planted under the name is never written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::last_os_error();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw platform::os_error(err);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw platform::last_os_error();
}

}  // namespace

bool single_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::vector<std::string> write_upload_files(const std::filesystem::path& files_dir,
                                            std::atomic<uint64_t>& upload_batches,
                                            const std::vector<UploadFile>& files) {
    for (const auto& f : files)
        if (!single_path_component(f.name))
            throw Error(fmt::format("file name {} is not a plain file name", quote_text(f.name)));
    uint64_t n = upload_batches.fetch_add(1) + 1;
    auto batch = files_dir / "uploads" / std::to_string(n);
    std::error_code ec;
    std::filesystem::create_directories(batch, ec);
    if (ec) throw platform::os_error(ec.value());
    std::vector<std::string> paths;
    for (const auto& f : files) {
        auto path = batch / f.name;
        write_file(path, f.bytes);
        paths.push_back(utf8::lossy(path.string()));
    }
    return paths;
}

std::variant<std::vector<std::string>, std::string> store_upload_files(const std::filesystem::path& files_dir,
                                                                       std::atomic<uint64_t>& upload_batches,
                                                                       const std::vector<UploadFile>& files) {
    try {
        return write_upload_files(files_dir, upload_batches, files);
    } catch (const Error& e) {
        return fmt::format("writing the files: {}", e.display());
    }
}

StepResult<std::string> string_member(const json::Json& object, std::string_view key) {
    if (object.is_object()) {
        auto it = object.find(std::string(key));
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return StepError::error(fmt::format("{} must be a string", key));
}

}  // namespace mendrel::runner
