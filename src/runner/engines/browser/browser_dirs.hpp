#pragma once
// The temporary folders of a launched browser: the profile folder
// ("mendrel-chromium-<uuid>", locked while its browser lives) and the files
// folder ("mendrel-files-<uuid>"), the sweep of folders left by ended
// processes, and their background removal.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::runner {

inline constexpr std::chrono::milliseconds REMOVAL_PAUSE{250};
inline constexpr std::string_view kProfilePrefix = "mendrel-chromium-";
inline constexpr std::string_view kFilesPrefix = "mendrel-files-";
inline constexpr std::string_view kLockFileName = "mendrel.lock";
// The temporary folder (TMPDIR) inside the profile of a browser that runs
// as the service's browser account.
inline constexpr std::string_view kBrowserTempName = "tmp";

// Removes dead profile folders (and their files folders) and orphaned files
// folders from `dir`; retries failed removals every 250 ms until the budget
// is spent. Returns the number of folders removed. Nothing but the agent's
// own "mendrel-chromium-<uuid>" and "mendrel-files-<uuid>" folders is ever
// touched.
size_t prepare_browser_dirs(const platform::Path& dir, std::chrono::milliseconds budget);

// Opens and exclusively locks the profile's lock file. Throws
// "locking {dir}: lock acquisition failed ...".
platform::UniqueFd lock_browser_profile(const platform::Path& profile_dir);

// The folder Chromium keeps its singleton socket in, from the profile's
// "SingletonSocket" link read as text (a relative one from the profile):
// only a folder named as Chromium names it ("org.chromium.Chromium.XXXXXX",
// after a dot in older versions, and its Chrome and Edge forms) that lies
// in the profile's temporary
// folder or in the profile's own "tmp", where the agent's browsers keep it;
// none otherwise. The link is never followed.
std::optional<platform::Path> chromium_socket_dir(const platform::Path& profile_dir);

// True when the folder no longer exists afterwards. Chromium's singleton
// folder goes first: the one the profile links to, and `socket_dir` (the
// one seen while the browser ran), each only when nothing uses it (it
// holds nothing but Chromium's singleton files, no process listens on its
// socket, no live profile links to it). Every target left is logged, once.
bool remove_browser_profile(const platform::Path& profile_dir, const std::optional<platform::Path>& socket_dir = std::nullopt);
bool remove_dir_tree(const platform::Path& dir);

// Bodies of the background removal threads.
void remove_browser_dirs(const platform::Path& profile_dir, const platform::Path& files_dir,
                         const std::optional<platform::Path>& socket_dir = std::nullopt);
void remove_dir_retrying(const platform::Path& dir);

// Start those bodies on detached threads.
void start_remove_browser_dirs(platform::Path profile_dir, platform::Path files_dir,
                               std::optional<platform::Path> socket_dir = std::nullopt);
void start_remove_dir_retrying(platform::Path dir);

// Waits until every browser-folder removal started so far has ended, at
// most `limit`; true when none is left. An ending process calls it so that
// it leaves no folders behind.
bool wait_browser_dirs_removed(std::chrono::milliseconds limit);

// Makes a private (0700) folder and its missing parents.
void create_private_dir(const platform::Path& dir);

// The folder the agent keeps browser profiles in: the LocalService
// account's temporary folder, or the current user's.
platform::Path agent_temp_dir(bool use_service_profile);

}  // namespace mendrel::runner
