#pragma once
// The output of the local desktop tools `desktop apps` and `desktop inspect`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

// An application a desktop test can name, as the desktop worker lists it.
struct AppListing {
    std::string name;
    std::string title;
    std::vector<std::string> aliases;
    std::string kind;
    std::string target;
};

// NAME, KIND (8 wide) and TITLE columns, one line per app; the NAME column
// is as wide as the longest name in bytes (at least 4), padded in characters.
std::string format_apps_table(const std::vector<AppListing>& apps);

// Pretty JSON (two blanks per level; keys name, title, aliases, kind, target),
// without a final newline.
std::string format_apps_json(const std::vector<AppListing>& apps);

// "<title> (<process>, pid <pid>)" and a newline.
std::string inspect_window_line(std::string_view title, std::string_view process, uint32_t pid);

// "screenshot: <path> (<width>×<height>)" and a newline.
std::string screenshot_line(std::string_view path, uint32_t width, uint32_t height);

// The opened application's window, as the worker answers `open`.
struct ToolWindow {
    std::string title;
    uint32_t process_id = 0;
    std::string process;
};

// A picture as the worker answers `screenshot`.
struct ToolImage {
    std::string data;  // padded Base64
    std::string media_type;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The desktop worker as the two tools use it: one request at a time, each
// awaited. Failures throw mendrel::Error with the text to print. Releasing
// the object ends the worker.
class ToolWorker {
public:
    virtual ~ToolWorker() = default;
    virtual boost::asio::awaitable<std::vector<AppListing>> apps() = 0;
    virtual boost::asio::awaitable<ToolWindow> open(std::string app, std::string context) = 0;
    // The control tree's root as its JSON value.
    virtual boost::asio::awaitable<json::Json> snapshot() = 0;
    // A PNG picture (no JPEG quality).
    virtual boost::asio::awaitable<ToolImage> screenshot() = 0;
    virtual boost::asio::awaitable<void> close() = 0;
};

// What the tools need from outside: the worker start, the snapshot text
// and the two output streams.
struct DesktopToolEnv {
    std::function<boost::asio::awaitable<std::unique_ptr<ToolWorker>>()> start_worker;
    std::function<std::string(const json::Json&)> render_tree;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

// `desktop apps`: 0, or 2 after printing "error: " and the error.
boost::asio::awaitable<int> run_desktop_apps(const DesktopToolEnv& env, bool json);
// `desktop inspect`: 0, or 1 after printing "error: " and the error.
boost::asio::awaitable<int> run_desktop_inspect(const DesktopToolEnv& env, std::string app,
                                                std::optional<platform::Path> screenshot);

}  // namespace mendrel::agent
