#pragma once
// The registry of this platform: HKEY_LOCAL_MACHINE in its 64-bit and 32-bit
// views and the current user's HKEY_CURRENT_USER, kept as a simulated store
// under the system root, with the calls, flags and error codes of the
// Windows registry functions.
//
// The store is the JSON file "registry/hklm.json" of system_root():
//   {"64": KEY, "32": KEY}
// and "registry/hkcu.json", one KEY.
//   KEY   = {"subkeys": [{"name": "...", ...KEY}], "values": [VALUE],
//            "fail_open": code, "fail_enum": code}
//   VALUE = {"name": "...", "type": "REG_SZ" | "REG_EXPAND_SZ" | "REG_DWORD",
//            "data": text or number, "fail": code}
// Subkeys and values keep their stored order; names compare ignoring ASCII
// case. Writes replace a value in place or add it at the end of its key,
// and go through write_file_atomic (an owner-only file). The current user's hive is "registry/hkcu.json", one KEY (it has no
// 32-bit view: both view flags open the same key). `fail_open` makes opening that key fail, `fail_enum` makes the
// enumeration step that reaches that subkey fail, `fail` makes reading that
// value fail, each with the given system error code. A missing store holds
// no keys.

#include <cstdint>
#include <string>
#include <string_view>

namespace mendrel::platform::registry {

constexpr int error_success = 0;
constexpr int error_file_not_found = 2;
constexpr int error_access_denied = 5;
constexpr int error_invalid_handle = 6;
constexpr int error_more_data = 234;
constexpr int error_no_more_items = 259;
constexpr int error_unsupported_type = 1630;

constexpr uint32_t key_read = 0x20019;
constexpr uint32_t key_wow64_64key = 0x100;
constexpr uint32_t key_wow64_32key = 0x200;

constexpr uint32_t reg_sz = 1;
constexpr uint32_t reg_expand_sz = 2;
constexpr uint32_t reg_dword = 4;

constexpr uint32_t rrf_rt_reg_sz = 0x2;
constexpr uint32_t rrf_rt_reg_expand_sz = 0x4;
constexpr uint32_t rrf_rt_reg_dword = 0x10;

using Hkey = uint64_t;
constexpr Hkey hkey_current_user = 0x80000001;
constexpr Hkey hkey_local_machine = 0x80000002;

// Opens `subkey` (backslash-separated) below `root` in the view the access
// flags name (64-bit when neither view flag is given).
int reg_open_key_ex(Hkey root, std::string_view subkey, uint32_t options, uint32_t access, Hkey* result);

// The name of the subkey at `index` into `name` (UTF-8); `name_units` holds
// the buffer's size in UTF-16 units, NUL included, and receives the name's
// length without NUL. error_no_more_items past the last subkey.
int reg_enum_key_ex(Hkey key, uint32_t index, std::string& name, uint32_t* name_units);

// The value `value` of `subkey` (empty: the key itself), restricted to the
// types `flags` allow. Strings come as UTF-16LE with their terminating NUL,
// numbers as 4 little-endian bytes; `size` holds the buffer's size in bytes
// and receives the data's size. A short buffer gives error_more_data.
int reg_get_value(Hkey key, std::string_view subkey, std::string_view value, uint32_t flags, uint32_t* type,
                  void* data, uint32_t* size);

// The value at `index` of an open key: its name and, for a string value,
// its text (empty for other types). error_no_more_items past the last.
int reg_enum_value(Hkey key, uint32_t index, std::string& name, std::string& text);

int reg_close_key(Hkey key);

constexpr uint32_t key_set_value = 0x0002;

// RegSetKeyValueW: sets the string value `value` of `subkey` below `root`
// (created with its missing parents) to `text`, as `type` (reg_sz or
// reg_expand_sz). A key whose "fail_set" holds a code refuses with it.
int reg_set_key_value(Hkey root, std::string_view subkey, std::string_view value, uint32_t type,
                      std::string_view text);

// RegSetValueExW on a key opened with key_set_value: sets the string value
// `value` to `text` as `type`.
int reg_set_value_ex(Hkey key, std::string_view value, uint32_t type, std::string_view text);

// RegDeleteKeyValueW: removes the value `value` of `subkey` below `root`;
// error_file_not_found when there is none.
int reg_delete_key_value(Hkey root, std::string_view subkey, std::string_view value);

// Keys open in this process (for checks that every path closes its keys).
size_t open_keys();

}  // namespace mendrel::platform::registry
