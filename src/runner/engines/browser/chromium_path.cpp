/*
 * Picks a browser executable by asking an ordered list of sources and taking the first that names
 * a regular file. find_chromium sets up the real lookups and either checks the configured path or
 * hands over to search_chromium, which tries two variables, the known install paths and then PATH
 * through find_candidate_path. The remaining functions are plain text work: they tell the product
 * from a path, read the version out of the browser's own answer and compare its major number with
 * MIN_BROWSER_MAJOR. No state is kept between calls.
 */
#include "core/text.hpp"
#include "runner/engines/browser/chromium_path.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/simulated_desktop/app_paths.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"
#include "platform/paths.hpp"

namespace mendrel::runner {

namespace {

// A variable that is unset, empty or names no regular file counts as no answer, so a stale value
// lets the search go on instead of ending it.
std::optional<std::string> from_var(const ChromiumSearchEnv& env, std::string_view name) {
    auto v = env.env(name);
    if (v && !v->empty() && env.is_file(*v)) return v;
    return std::nullopt;
}

}  // namespace

// Trailing separators go first, so "/usr/bin/" and "chromium" give "/usr/bin/chromium" with one
// slash. A base of "/" or "" shrinks to nothing and gives "/chromium", so a caller that means the
// working directory must pass ".".
std::optional<std::string> find_candidate_path(const std::vector<std::string>& bases,
                                               const std::vector<std::string>& relatives, PathStyle style,
                                               const std::function<bool(const std::string&)>& exists) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    for (const auto& base : bases) {
        std::string_view dir = base;
        while (!dir.empty() && dir.back() == separator) dir.remove_suffix(1);
        for (const auto& relative : relatives) {
            std::string candidate = fmt::format("{}{}{}", dir, separator, relative);
            if (exists(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::string_view browser_kind_text(BrowserKind kind) {
    switch (kind) {
        case BrowserKind::Chromium: return "Chromium";
        case BrowserKind::Chrome: return "Chrome";
        case BrowserKind::Edge: return "Edge";
    }
    // Reached only by a value outside the enum, which then reads as Chromium.
    return "Chromium";
}

std::string TooOld::message() const {
    return fmt::format("{} {} is older than {}, the minimum major version", browser_kind_text(product), version,
                       MIN_BROWSER_MAJOR);
}

ChromiumSearchEnv ChromiumSearchEnv::system() {
    ChromiumSearchEnv env;
    env.env = [](std::string_view name) { return platform::env(std::string(name)); };
    env.is_file = [](const std::string& path) { return platform::is_regular_file_at(path); };
    env.registered_app_path = [](std::string_view exe) { return platform::app_paths_lookup(exe); };
    return env;
}

std::optional<std::string> search_chromium(const ChromiumSearchEnv& env) {
    if (auto v = from_var(env, platform::env_names::kChromium)) return v;
    if (auto v = from_var(env, platform::env_names::kChromePath)) return v;

    const platform::BrowserInstalls& installs = platform::browser_installs();
    std::vector<std::string> candidates = {installs.chrome};
    if (auto p = env.registered_app_path("chrome")) candidates.push_back(*p);
    candidates.push_back(installs.chromium);
    candidates.push_back(installs.chromium_browser);
    candidates.push_back(installs.edge);
    if (auto p = env.registered_app_path("msedge")) candidates.push_back(*p);
    for (const auto& c : candidates)
        if (env.is_file(c)) return c;

    if (auto path = env.env(platform::env_names::kPath)) {
        const std::vector<std::string> names = {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"};
        std::vector<std::string> folders;
        std::string_view rest = *path;
        // Splits at colons: "/a::/b" gives "/a", "." and "/b". The last entry has no colon behind
        // it, so the loop ends after adding it, and an empty PATH still yields one folder.
        while (true) {
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            // An empty entry is the working directory.
            folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return find_candidate_path(folders, names, PathStyle::Posix, env.is_file);
    }
    return std::nullopt;
}

std::optional<platform::Path> find_chromium(const std::optional<platform::Path>& configured) {
    auto env = ChromiumSearchEnv::system();
    // A configured path that is no regular file ends in nothing; the search does not quietly pick
    // another browser in its place.
    if (configured) {
        if (env.is_file(configured->string())) return configured;
        return std::nullopt;
    }
    if (auto hit = search_chromium(env)) return platform::Path(*hit);
    return std::nullopt;
}

BrowserKind browser_kind_from_path(std::string_view path) {
    std::string norm(path);
    // Lower case and forward slashes let one set of patterns serve both path styles.
    for (char& c : norm) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        else if (c == '\\') c = '/';
    }
    std::string_view file(norm);
    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::string_view stem = file;
    if (stem.ends_with(".exe")) stem.remove_suffix(4);
    if (stem == "msedge" || (stem.size() >= 14 && stem.starts_with("microsoft-edge"))) return BrowserKind::Edge;
    if (norm.find("/microsoft edge") != std::string::npos || norm.find("/microsoft/edge/") != std::string::npos)
        return BrowserKind::Edge;
    // Tested before the Chrome words because a path can hold both: "/opt/google/chromium" comes
    // out as Chromium.
    if (norm.find("chromium") != std::string::npos) return BrowserKind::Chromium;
    if (norm.find("chrome") != std::string::npos || norm.find("google") != std::string::npos)
        return BrowserKind::Chrome;
    return BrowserKind::Chromium;
}

BrowserVersion read_browser_version(std::string_view product, std::string_view user_agent) {
    BrowserVersion out;
    std::string_view version = product;
    // The version follows the last slash and the name ends at the first: "Edg/120.0.1" gives
    // "120.0.1" and "Edg". Without a slash, the whole product serves as both.
    if (auto slash = product.rfind('/'); slash != std::string_view::npos) version = product.substr(slash + 1);
    out.version = std::string(trim_ascii_space(version));
    std::string_view name = product.substr(0, product.find('/'));
    out.is_edge = name.ends_with("Edg") || name.ends_with("Edge") || user_agent.find(" Edg/") != std::string_view::npos;
    return out;
}

std::optional<uint32_t> major_version(std::string_view version) {
    std::string_view head = version.substr(0, version.find('.'));
    if (head.starts_with('+')) head.remove_prefix(1);
    if (head.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : head) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the value never exceeds 32 bits before the next
        // multiplication and the 64-bit sum cannot wrap. "4294967296" gives none.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Only a readable major number below the minimum is refused: "119.0.1" is, "120.0.1" is not, and a
// version without a leading number yields no refusal.
std::optional<TooOld> check_browser_version(BrowserKind kind, std::string_view version) {
    auto major = major_version(version);
    if (major && *major < MIN_BROWSER_MAJOR) return TooOld{kind, std::string(version)};
    return std::nullopt;
}

}  // namespace mendrel::runner
