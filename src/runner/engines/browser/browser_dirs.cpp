#include "runner/engines/browser/browser_dirs.hpp"

#include <boost/asio/post.hpp>

#include "core/text.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/locked.hpp"
#include "core/no_destructor.hpp"
#include "core/work_pools.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "core/log_event.hpp"
#include "platform/fs.hpp"
#include "platform/fs_owned.hpp"
#include "platform/locks.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"
#include "platform/paths.hpp"
#include "platform/sockets.hpp"

namespace mendrel::runner {

namespace {

// "Dead": the lock can be taken, or no lock file and untouched for 60 s.
bool profile_is_dead(const platform::Path& profile) {
    platform::Path lock = profile / kLockFileName;
    // Non-blocking, so that something other than a file there cannot stall
    // the sweep.
    switch (platform::probe_file_lock(lock)) {
        case platform::LockProbe::free: return true;
        case platform::LockProbe::held:
        case platform::LockProbe::unknown: return false;
        case platform::LockProbe::absent: break;
    }
    auto stamp = platform::modified_no_follow(profile);
    if (!stamp) return false;
    auto modified = *stamp;
    auto now = Clock::system_now();
    return modified <= now && now - modified > std::chrono::seconds(60);
}

// The browser-folder removals still running, so that the process can wait
// for them before it ends.
class Removals {
public:
    static Removals& get() {
        static NoDestructor<Removals> r;  // outlives every thread that uses it
        return *r;
    }
    void begin() {
        running_.with([](size_t& n) { ++n; });
    }
    void end() {
        if (running_.with([](size_t& n) { return --n == 0; })) running_.notify_all();
    }
    bool wait_all_ended(std::chrono::milliseconds limit) const {
        return running_.wait_for(limit, [](size_t n) { return n == 0; });
    }

private:
    WaitableLocked<size_t> running_;
};

}  // namespace

void create_private_dir(const platform::Path& dir) {
    platform::create_dirs(dir.parent_path());
    if (const auto made = platform::make_private_dir(dir); !made.ok() && !made.error().exists())
        throw Error(fmt::format("creating {}: {}", dir.string(), made.error().system_text()));
}

platform::UniqueFd lock_browser_profile(const platform::Path& profile_dir) {
    platform::Path lock = profile_dir / kLockFileName;
    auto opened = platform::open_lock_file(lock);
    if (!opened.ok()) throw Error(fmt::format("opening {}: {}", lock.string(), opened.error().system_text()));
    platform::UniqueFd file = std::move(opened).value();
    // flock locks belong to the open file description, so a second open in
    // this same process is refused too.
    if (const auto took = platform::try_lock_exclusive(file); took != platform::LockTake::taken) {
        const char* why = took == platform::LockTake::held ? "lock acquisition failed because the operation would block"
                                                           : "lock acquisition failed due to I/O error";
        throw Error(fmt::format("locking {}: {}", profile_dir.string(), why));
    }
    return file;
}

bool remove_dir_tree(const platform::Path& dir) {
    if (platform::remove_own_tree(dir).ok()) return true;  // removes links themselves, never their targets
    return !platform::exists_no_follow(dir);
}

namespace {

// Chromium's own name for its singleton folder: the browser's
// reverse-domain name (after a dot in older versions) and the six
// characters mkdtemp fills in.
bool chromium_singleton_name(std::string_view name) {
    if (name.starts_with('.')) name.remove_prefix(1);
    for (std::string_view prefix : {"org.chromium.Chromium.", "com.google.Chrome.", "com.microsoft.Edge."}) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    }
    return false;
}

bool same_path(const platform::Path& a, const platform::Path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

std::optional<platform::Path> chromium_socket_dir(const platform::Path& profile_dir) {
    // The link is read as text and never followed: whoever can write to a
    // shared temporary folder can make it point anywhere.
    auto read = platform::link_target(profile_dir / "SingletonSocket");
    if (!read.ok() || read.value().empty()) return std::nullopt;
    platform::Path target = std::move(read).value();
    for (const auto& part : target)
        if (part == "..") return std::nullopt;
    // A relative link (the browser's temporary folder is named relative to
    // its profile) reads from the profile, never from our working folder.
    if (target.is_relative()) target = profile_dir / target;
    target = target.lexically_normal();
    if (target.filename() != "SingletonSocket") return std::nullopt;
    const platform::Path folder = target.parent_path();
    if (!chromium_singleton_name(folder.filename().string())) return std::nullopt;
    // Beside the profile in its temporary folder, or in the profile's own
    // temporary folder, where the agent's browsers keep it.
    const platform::Path holder = folder.parent_path();
    if (!same_path(holder, profile_dir.parent_path()) && !same_path(holder, profile_dir / kBrowserTempName))
        return std::nullopt;
    return folder;
}

namespace {

// Whether every entry of the folder is one of Chromium's singleton files;
// false when it cannot be listed (gone included).
bool holds_only_singletons(const platform::Path& dir) {
    bool only = true;
    const auto listed = platform::visit_folder(dir, [&](const platform::FolderEntry& entry) {
        if (entry.path.filename().string().rfind("Singleton", 0) == 0) return platform::Visit::more;
        only = false;
        return platform::Visit::stop;
    });
    return listed.ok() && only;
}

// The targets already reported, so that a sweep that meets one again (its
// next pass, the next launch's) says it once. Bounded: past that, every
// meeting is logged.
class ReportedTargets {
public:
    static ReportedTargets& get() {
        static NoDestructor<ReportedTargets> r;  // outlives the removal threads
        return *r;
    }
    // True the first time the pair is met.
    bool first_meeting(const platform::Path& target, std::string_view why) {
        constexpr size_t kMostRemembered = 1024;
        std::string key = target.string() + '\n' + std::string(why);
        return seen_.with([&](std::set<std::string>& seen) {
            if (seen.contains(key)) return false;
            if (seen.size() < kMostRemembered) seen.insert(std::move(key));
            return true;
        });
    }

private:
    Locked<std::set<std::string>> seen_;
};

void warn_left_target(const platform::Path& profile_dir, const platform::Path& target, std::string_view why) {
    if (!ReportedTargets::get().first_meeting(target, why)) return;
    log_event(spdlog::level::warn, "mdr_runner::browser",
              OwnText(fmt::format("left the target of a browser profile's singleton link: {}", why)),
              {{"profile", OwnText(profile_dir.string())}, {"target", OwnText(target.string())}});
}

// Whether a profile in the same temporary folder, other than `self`, whose
// browser may still run (its lock held, or made too lately to tell), links
// to Chromium's singleton folder `dir`.
bool linked_by_live_profile(const platform::Path& dir, const platform::Path& self) {
    const platform::Path holder = self.parent_path();
    bool linked_live = false;
    const auto listed = platform::visit_folder(holder, [&](const platform::FolderEntry& entry) {
        const std::string name = entry.path.filename().string();
        if (name.rfind(kProfilePrefix, 0) != 0 || same_path(entry.path, self)) return platform::Visit::more;
        if (!Uuid::parse_any(std::string_view(name).substr(kProfilePrefix.size()))) return platform::Visit::more;
        if (entry.kind != platform::EntryKind::folder) return platform::Visit::more;
        if (profile_is_dead(entry.path)) return platform::Visit::more;
        if (auto linked = chromium_socket_dir(entry.path); linked && same_path(*linked, dir)) {
            linked_live = true;
            return platform::Visit::stop;
        }
        return platform::Visit::more;
    });
    return linked_live || !listed.ok();  // cannot tell: kept
}

// Removes Chromium's singleton folder `dir` that the profile links to when
// nothing uses it: a folder (not a link to one) holding nothing but
// Chromium's singleton files, whose socket no process listens on, and that
// no live profile's link names. A profile of a dead browser may name the
// folder of a live one (on a shared temporary folder anyone can plant
// that link): removing it would take the live browser's socket away. What
// is left is logged once.
void remove_socket_dir(const platform::Path& profile_dir, const platform::Path& dir) {
    const platform::EntryKind kind = platform::entry_kind(dir);
    if (kind == platform::EntryKind::unknown) return;  // already gone
    if (kind == platform::EntryKind::link) return warn_left_target(profile_dir, dir, "a link, not a folder");
    if (kind != platform::EntryKind::folder) return warn_left_target(profile_dir, dir, "not a folder");
    if (!holds_only_singletons(dir))
        return warn_left_target(profile_dir, dir, "the folder holds more than Chromium's singleton files");
    if (platform::local_socket_listener(dir / "SingletonSocket") != platform::SocketListener::none)
        return warn_left_target(profile_dir, dir, "a running browser listens on its socket");
    if (linked_by_live_profile(dir, profile_dir))
        return warn_left_target(profile_dir, dir, "the profile of a running browser links to it");
    platform::remove_own_tree(dir);
}

}  // namespace

bool remove_browser_profile(const platform::Path& profile_dir, const std::optional<platform::Path>& socket_dir) {
    // Chromium's singleton socket lives in a folder of its own: inside the
    // profile for the agent's browsers, elsewhere in the temporary folder
    // for a profile whose browser was started otherwise; that one goes when
    // nothing uses it. A browser that began to shut down may have taken
    // its link out of the profile already, so the folder seen at the
    // launch is removed too.
    std::optional<platform::Path> linked = chromium_socket_dir(profile_dir);
    if (linked) {
        remove_socket_dir(profile_dir, *linked);
    } else if (platform::entry_kind(profile_dir / "SingletonSocket") == platform::EntryKind::link) {
        const auto read = platform::link_target(profile_dir / "SingletonSocket");
        const platform::Path target = read.ok() ? read.value() : platform::Path();
        warn_left_target(profile_dir, target, "not Chromium's singleton folder in the temporary folder");
    }
    if (socket_dir && !(linked && same_path(*linked, *socket_dir))) remove_socket_dir(profile_dir, *socket_dir);
    return remove_dir_tree(profile_dir);
}

size_t prepare_browser_dirs(const platform::Path& dir, std::chrono::milliseconds budget) {
    auto deadline = Clock::now() + budget;
    size_t removed = 0;
    // Only folders of the agent's own naming are looked at: Chromium's
    // singleton folder lies inside each profile and goes with it, and the
    // folders of other programs (their browsers' included) are theirs.
    for (;;) {
        bool retry = false;
        bool listed_any = false;
        const auto listed = platform::visit_folder(dir, [&](const platform::FolderEntry& entry) {
            listed_any = true;
            // The name first: the folder is shared with everything else that
            // keeps temporary files, and only our own names are looked at.
            std::string name = entry.path.filename().string();
            if (name.rfind(kProfilePrefix, 0) != 0 && name.rfind(kFilesPrefix, 0) != 0) return platform::Visit::more;
            if (entry.kind != platform::EntryKind::folder) return platform::Visit::more;  // links are never followed
            if (name.rfind(kProfilePrefix, 0) == 0 &&
                Uuid::parse_any(std::string_view(name).substr(kProfilePrefix.size()))) {
                if (!profile_is_dead(entry.path)) return platform::Visit::more;
                platform::Path files = dir / (std::string(kFilesPrefix) + name.substr(kProfilePrefix.size()));
                if (remove_browser_profile(entry.path) && remove_dir_tree(files))
                    ++removed;
                else
                    retry = true;
            } else if (name.rfind(kFilesPrefix, 0) == 0 &&
                       Uuid::parse_any(std::string_view(name).substr(kFilesPrefix.size()))) {
                platform::Path profile = dir / (std::string(kProfilePrefix) + name.substr(kFilesPrefix.size()));
                if (platform::exists_no_follow(profile)) return platform::Visit::more;
                if (remove_dir_tree(entry.path))
                    ++removed;
                else
                    retry = true;
            }
            return platform::Visit::more;
        });
        if (!listed.ok() && !listed_any) break;  // the folder cannot be listed at all
        if (!retry || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(REMOVAL_PAUSE);
    }
    if (removed > 0)
        log_event(spdlog::level::info, "mdr_runner::browser", "removed browser profiles left by ended processes",
                  {{"removed", removed}, {"dir", OwnText(dir.string())}});
    return removed;
}

void remove_browser_dirs(const platform::Path& profile_dir, const platform::Path& files_dir,
                         const std::optional<platform::Path>& socket_dir) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (remove_browser_profile(profile_dir, socket_dir) && remove_dir_tree(files_dir)) return;
        std::this_thread::sleep_for(REMOVAL_PAUSE);
    }
}

void remove_dir_retrying(const platform::Path& dir) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (platform::remove_own_tree(dir).ok() || !platform::exists_no_follow(dir)) return;
        std::this_thread::sleep_for(REMOVAL_PAUSE);
    }
}

void start_remove_browser_dirs(platform::Path profile_dir, platform::Path files_dir, std::optional<platform::Path> socket_dir) {
    Removals& r = Removals::get();
    r.begin();
    boost::asio::post(work_pools().lane(WorkKind::background),
                      [profile = std::move(profile_dir), files = std::move(files_dir), socket = std::move(socket_dir), &r] {
                          remove_browser_dirs(profile, files, socket);
                          r.end();
                      });
}

bool wait_browser_dirs_removed(std::chrono::milliseconds limit) { return Removals::get().wait_all_ended(limit); }

void start_remove_dir_retrying(platform::Path dir) {
    if (!platform::exists_no_follow(dir)) return;
    boost::asio::post(work_pools().lane(WorkKind::background), [dir = std::move(dir)] { remove_dir_retrying(dir); });
}

platform::Path agent_temp_dir(bool use_service_profile) {
    if (use_service_profile) {
        // The service account's own temporary folder under the system
        // folder; on this platform every account shares /tmp otherwise.
        if (auto root = platform::env(platform::env_names::kWindowsRoot))
            return platform::Path(*root) / "ServiceProfiles" / "LocalService" / "AppData" / "Local" / "Temp";
        return platform::shared_temp_dir();
    }
    return platform::temp_dir();
}

}  // namespace mendrel::runner
