#include "platform/simulated/registry.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/utf16.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::platform::registry {
namespace {

class Store {
public:
    explicit Store(const std::string& json) {
        env_.set("MENDREL_SYSTEM_ROOT", root_.string());
        std::filesystem::create_directories(root_ / "registry");
        std::ofstream(root_ / "registry" / "hklm.json") << json;
    }

private:
    test::TempFolder folder_{"mendrel-reg-"};
    const std::filesystem::path root_ = folder_.path;
    test::EnvGuard env_;
};

TEST(Registry, ViewsAreSeparateAndNamesIgnoreCase) {
    Store s(R"({"64": {"subkeys": [{"name": "Soft", "subkeys": [{"name": "K64"}]}]},
                "32": {"subkeys": [{"name": "SOFT", "subkeys": [{"name": "K32"}]}]}})");
    Hkey k = 0;
    ASSERT_EQ(reg_open_key_ex(hkey_local_machine, "soft", 0, key_read | key_wow64_32key, &k), error_success);
    std::string name;
    uint32_t units = 260;
    EXPECT_EQ(reg_enum_key_ex(k, 0, name, &units), error_success);
    EXPECT_EQ(name, "K32");
    EXPECT_EQ(units, 3u);
    units = 260;
    EXPECT_EQ(reg_enum_key_ex(k, 1, name, &units), error_no_more_items);
    EXPECT_EQ(reg_close_key(k), error_success);
    ASSERT_EQ(reg_open_key_ex(hkey_local_machine, "Soft", 0, key_read | key_wow64_64key, &k), error_success);
    units = 3;  // "K64" and its NUL need 4 units
    EXPECT_EQ(reg_enum_key_ex(k, 0, name, &units), error_more_data);
    reg_close_key(k);
    EXPECT_EQ(reg_open_key_ex(hkey_local_machine, "Soft\\None", 0, key_read, &k), error_file_not_found);
    EXPECT_EQ(open_keys(), 0u);
}

TEST(Registry, ValuesComeInTheirTypesWithTheBufferRules) {
    Store s(R"({"64": {"subkeys": [{"name": "K", "subkeys": [{"name": "E", "values": [
                 {"name": "S", "type": "REG_SZ", "data": "hé"},
                 {"name": "X", "type": "REG_EXPAND_SZ", "data": "%P%"},
                 {"name": "N", "type": "REG_DWORD", "data": 7},
                 {"name": "F", "type": "REG_SZ", "data": "x", "fail": 5}]}]}]}})");
    Hkey k = 0;
    ASSERT_EQ(reg_open_key_ex(hkey_local_machine, "K", 0, key_read, &k), error_success);
    char buf[64];
    uint32_t size = sizeof buf, type = 0;
    EXPECT_EQ(reg_get_value(k, "E", "s", rrf_rt_reg_sz, &type, buf, &size), error_success);
    EXPECT_EQ(type, reg_sz);
    EXPECT_EQ(std::string(buf, size), utf16::encode_le("hé") + std::string(2, '\0'));
    size = sizeof buf;
    EXPECT_EQ(reg_get_value(k, "E", "X", rrf_rt_reg_sz, &type, buf, &size), error_unsupported_type);
    size = sizeof buf;
    EXPECT_EQ(reg_get_value(k, "E", "X", rrf_rt_reg_expand_sz, &type, buf, &size), error_success);
    EXPECT_EQ(type, reg_expand_sz);
    uint32_t n = 0;
    size = 4;
    EXPECT_EQ(reg_get_value(k, "E", "N", rrf_rt_reg_dword, &type, &n, &size), error_success);
    EXPECT_EQ(n, 7u);
    size = 4;
    EXPECT_EQ(reg_get_value(k, "E", "S", rrf_rt_reg_sz, &type, buf, &size), error_more_data);
    EXPECT_EQ(size, 6u);
    size = sizeof buf;
    EXPECT_EQ(reg_get_value(k, "E", "F", rrf_rt_reg_sz, &type, buf, &size), error_access_denied);
    size = sizeof buf;
    EXPECT_EQ(reg_get_value(k, "E", "Missing", rrf_rt_reg_sz, &type, buf, &size), error_file_not_found);
    reg_close_key(k);
}

}  // namespace
}  // namespace mendrel::platform::registry
