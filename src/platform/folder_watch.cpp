#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

namespace mendrel::platform {

UniqueFd watch_folder_changes(const std::filesystem::path& dir) {
    UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (notify) ::inotify_add_watch(notify.get(), dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    return notify;
}

void drain_folder_changes(const UniqueFd& watch_fd) {
    char buf[4096];
    while (::read(watch_fd.get(), buf, sizeof buf) > 0) {
    }
}

}  // namespace mendrel::platform
