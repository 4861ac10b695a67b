#pragma once
// Finding the Chromium-family browser installed on the machine, telling
// which product it is, and judging its version.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.hpp"

namespace mendrel::runner {

enum class BrowserKind { Chromium = 0, Chrome = 1, Edge = 2 };

std::string_view browser_kind_text(BrowserKind kind);

// The lookups the search may make, so tests can give their own.
struct ChromiumSearchEnv {
    // A variable's value when set and valid UTF-8.
    std::function<std::optional<std::string>(std::string_view name)> env;
    // True for an existing regular file (links followed).
    std::function<bool(const std::string& path)> is_file;
    // The registered path of an executable name (no registry here: none).
    std::function<std::optional<std::string>(std::string_view exe)> registered_app_path;

    // The process environment and file system.
    static ChromiumSearchEnv system();
};

constexpr uint32_t MIN_BROWSER_MAJOR = 120;

// A browser below MIN_BROWSER_MAJOR.
struct TooOld {
    BrowserKind product;
    std::string version;
    // "Chrome 119.0.6045.105 is older than 120, the minimum major version"
    std::string message() const;
};

// The configured path when it names a regular file (no search then), else
// the first hit of search_chromium with the system lookups.
std::optional<platform::Path> find_chromium(const std::optional<platform::Path>& configured);

// MENDREL_CHROMIUM, CHROME_PATH, the usual install locations (Chrome, then
// Debian's and Ubuntu's Chromium, then Edge), then each PATH folder for the
// browsers' command names.
std::optional<std::string> search_chromium(const ChromiumSearchEnv& env);

BrowserKind browser_kind_from_path(std::string_view path);

enum class PathStyle { Posix, Windows };

// The first of base + separator + relative (each base's trailing
// separators dropped; bases, then relatives, in order) that `exists` takes.
std::optional<std::string> find_candidate_path(const std::vector<std::string>& bases,
                                               const std::vector<std::string>& relatives, PathStyle style,
                                               const std::function<bool(const std::string&)>& exists);

struct BrowserVersion {
    std::string version;
    bool is_edge = false;
};
// From the "product" and "userAgent" of the answer to Browser.getVersion.
BrowserVersion read_browser_version(std::string_view product, std::string_view user_agent);

std::optional<uint32_t> major_version(std::string_view version);
std::optional<TooOld> check_browser_version(BrowserKind kind, std::string_view version);

}  // namespace mendrel::runner
