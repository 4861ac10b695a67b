/*
 * Walks the uninstall entries of both registry views, filters them, and maps each display name to
 * a configured product through classify_app. Read failures shorten the list instead of raising an
 * error.
 */
#include "usage/installed_products.hpp"

#include <cstring>
#include <set>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "usage/app_keys.hpp"

namespace mendrel::usage {

namespace reg = platform::registry;

namespace {
constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
}

// A failed read and an empty value look the same to callers.
std::string read_uninstall_text(reg::Hkey key, std::string_view entry, std::string_view value) {
    char buf[2048];
    uint32_t size = sizeof buf;
    if (reg::reg_get_value(key, entry, value, reg::rrf_rt_reg_sz | reg::rrf_rt_reg_expand_sz, nullptr, buf, &size) !=
        reg::error_success)
        return {};
    // `size` is in bytes and includes the two-byte terminator: 12 bytes give 5 characters. The
    // guard keeps the unsigned subtraction from wrapping at size 0 or 1.
    uint32_t chars = size < 2 ? 0 : size / 2 - 1;
    return std::string(trim_unicode_space(utf16::decode_le_lossy(std::string_view(buf, chars * 2))));
}

std::vector<InstalledProduct> installed_products(const ProductMap& products) {
    // The set sorts the pairs and merges a product found in both views.
    std::set<InstalledProduct> found;
    for (uint32_t view : {reg::key_wow64_64key, reg::key_wow64_32key}) {
        reg::Hkey key = 0;
        if (reg::reg_open_key_ex(reg::hkey_local_machine, kUninstall, 0, reg::key_read | view, &key) !=
            reg::error_success)
            continue;
        for (uint32_t index = 0;; ++index) {
            std::string entry;
            // Reset on each round, since the call receives its address and may change it.
            uint32_t units = 260;
            if (reg::reg_enum_key_ex(key, index, entry, &units) != reg::error_success) break;
            std::string name = read_uninstall_text(key, entry, "DisplayName");
            if (name.empty()) continue;
            uint32_t system = 0, size = sizeof system;
            // A missing or unreadable value keeps the entry; only exactly 1 hides it.
            if (reg::reg_get_value(key, entry, "SystemComponent", reg::rrf_rt_reg_dword, nullptr, &system, &size) ==
                    reg::error_success &&
                system == 1)
                continue;
            if (!read_uninstall_text(key, entry, "ParentKeyName").empty()) continue;
            // Only the display name is set, so patterns meant for exe, path or package are tried
            // against it too.
            AppKeys keys;
            keys.display_name = ascii_lower(name);
            auto product = classify_app(products, keys);
            if (!product) continue;
            found.insert({std::string(*product), read_uninstall_text(key, entry, "DisplayVersion")});
        }
        reg::reg_close_key(key);
    }
    return {found.begin(), found.end()};
}

}  // namespace mendrel::usage
