#include "platform/simulated_desktop/app_paths.hpp"

#include <string>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "platform/simulated_desktop/shell.hpp"
#include "platform/simulated/registry.hpp"

namespace mendrel::platform {

namespace reg = registry;

namespace {

constexpr uint32_t kValueBytes = 4096;
constexpr uint32_t kExpandUnits = 32768;

// One location's value; nothing when it cannot be read or reads empty.
std::optional<std::string> read_location(reg::Hkey root, uint32_t view, const std::string& subkey) {
    reg::Hkey key = 0;
    if (reg::reg_open_key_ex(root, "", 0, reg::key_read | view, &key) != reg::error_success) return std::nullopt;
    std::string data(kValueBytes, '\0');
    uint32_t size = kValueBytes;
    uint32_t type = 0;
    const int rc = reg::reg_get_value(key, subkey, "", reg::rrf_rt_reg_sz | reg::rrf_rt_reg_expand_sz, &type,
                                      data.data(), &size);
    reg::reg_close_key(key);
    if (rc != reg::error_success) return std::nullopt;
    data.resize(size >= 2 ? size - 2 : 0);  // without the terminating NUL
    std::string text = utf16::decode_le_lossy(data);
    if (type == reg::reg_expand_sz) {
        // RegGetValue hands expandable strings back expanded.
        auto expanded = desktop::expand_environment_strings(text, kExpandUnits);
        if (expanded.units >= 1 && expanded.units <= kExpandUnits) text = std::move(expanded.text);
    }
    std::string_view v = trim_unicode_space(text);
    while (v.starts_with('"')) v.remove_prefix(1);
    while (v.ends_with('"')) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> app_paths_lookup(std::string_view name) {
    const std::string subkey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(name);
    const std::pair<reg::Hkey, uint32_t> locations[] = {{reg::hkey_current_user, 0},
                                                        {reg::hkey_local_machine, reg::key_wow64_64key},
                                                        {reg::hkey_local_machine, reg::key_wow64_32key}};
    for (const auto& [root, view] : locations)
        if (auto path = read_location(root, view, subkey)) return path;
    return std::nullopt;
}

}  // namespace mendrel::platform
