#include "agent/secrets_file.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent/toml_read.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace mendrel::agent {

std::map<std::string, std::string> read_secrets_file(const std::filesystem::path& path) {
    std::string text = platform::read_text_file(path);
    try {
        auto doc = toml_read::parse(text);
        std::map<std::string, std::string> out;
        for (const auto& [name, value] : doc.as_table()) {
            if (!value.is_string()) {
                // The type alone: a mistyped secret value is still a secret.
                std::string_view kind = value.is_table()     ? "map"
                                        : value.is_array()   ? "sequence"
                                        : value.is_integer() ? "integer"
                                        : value.is_floating() ? "floating point"
                                        : value.is_boolean() ? "boolean"
                                                             : "datetime";
                throw toml_read::error_at(value, fmt::format("invalid type: {}, expected a string", kind));
            }
            out.emplace(name, value.as_string().str);
        }
        return out;
    } catch (Error& e) {
        e.context(path.string());
        throw;
    }
}

}  // namespace mendrel::agent
