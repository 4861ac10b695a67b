#include "agent/desktop_tools.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace mendrel::agent {

namespace {

void pad(std::string& out, std::string_view text, size_t width) {
    out += text;
    size_t chars = utf8::valid(text) ? utf8::count_chars(text) : text.size();
    if (chars < width) out.append(width - chars, ' ');
}

std::string json_string(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

}  // namespace

std::string format_apps_table(const std::vector<AppListing>& apps) {
    size_t width = 4;
    for (const auto& a : apps) width = std::max(width, a.name.size());
    std::string out;
    pad(out, "NAME", width);
    out += "  ";
    pad(out, "KIND", 8);
    out += "  TITLE\n";
    for (const auto& a : apps) {
        pad(out, a.name, width);
        out += "  ";
        pad(out, a.kind, 8);
        out += "  ";
        out += a.title;
        out += '\n';
    }
    return out;
}

std::string format_apps_json(const std::vector<AppListing>& apps) {
    if (apps.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < apps.size(); ++i) {
        const auto& a = apps[i];
        out += "  {\n";
        out += fmt::format("    \"name\": {},\n", json_string(a.name));
        out += fmt::format("    \"title\": {},\n", json_string(a.title));
        if (a.aliases.empty()) {
            out += "    \"aliases\": [],\n";
        } else {
            out += "    \"aliases\": [\n";
            for (size_t j = 0; j < a.aliases.size(); ++j)
                out += fmt::format("      {}{}\n", json_string(a.aliases[j]), j + 1 < a.aliases.size() ? "," : "");
            out += "    ],\n";
        }
        out += fmt::format("    \"kind\": {},\n", json_string(a.kind));
        out += fmt::format("    \"target\": {}\n", json_string(a.target));
        out += i + 1 < apps.size() ? "  },\n" : "  }\n";
    }
    return out + "]";
}

std::string inspect_window_line(std::string_view title, std::string_view process, uint32_t pid) {
    return fmt::format("{} ({}, pid {})\n", title, process, pid);
}

std::string screenshot_line(std::string_view path, uint32_t width, uint32_t height) {
    return fmt::format("screenshot: {} ({}\u00d7{})\n", path, width, height);
}

namespace {

// Creates or replaces the file; the system's message alone on failure.
void write_picture(const platform::Path& path, std::string_view bytes) {
    if (const auto wrote = platform::write_plain_file(path, bytes, 0644); !wrote.ok()) throw wrote.error().error();
}

}  // namespace

boost::asio::awaitable<int> run_desktop_apps(const DesktopToolEnv& env, bool json) {
    std::vector<AppListing> apps;
    try {
        auto worker = co_await env.start_worker();
        apps = co_await worker->apps();
        // The worker ends here, before anything is printed.
    } catch (const Error& e) {
        env.err(fmt::format("error: {}\n", e.display()));
        co_return 2;
    }
    env.out(json ? format_apps_json(apps) + "\n" : format_apps_table(apps));
    co_return 0;
}

boost::asio::awaitable<int> run_desktop_inspect(const DesktopToolEnv& env, std::string app,
                                                std::optional<platform::Path> screenshot) {
    try {
        auto worker = co_await env.start_worker();
        // After a failure below, no close is sent: the worker is released at once.
        auto window = co_await worker->open(std::move(app), "inspect");
        env.err(inspect_window_line(window.title, window.process, window.process_id));
        auto tree = co_await worker->snapshot();
        env.out(env.render_tree(tree));
        if (screenshot) {
            auto image = co_await worker->screenshot();
            auto picture = decode_base64(image.data);
            if (!picture.ok()) throw Error(picture.error->offset_text());
            write_picture(*screenshot, picture.bytes);
            env.err(screenshot_line(screenshot->string(), image.width, image.height));
        }
        co_await worker->close();
    } catch (const Error& e) {
        env.err(fmt::format("error: {}\n", e.display()));
        co_return 1;
    }
    co_return 0;
}

}  // namespace mendrel::agent
