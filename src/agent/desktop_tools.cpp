#include "agent/desktop_tools.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf8.hpp"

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

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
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

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pads;
                continue;
            }
            if (pads > 0) return std::nullopt;  // data after padding
            v[k] = b64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        if (pads == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
        if (pads == 1 && (v[2] & 0x03) != 0) return std::nullopt;
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pads < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pads < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace mendrel::agent
