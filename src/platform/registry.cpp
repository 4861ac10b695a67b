#include "platform/registry.hpp"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "platform/fs.hpp"
#include "platform/service.hpp"

namespace mendrel::platform::registry {

namespace {

using nlohmann::json;

struct OpenKey {
    json node;  // a copy of the key as it was when opened
};

struct Keys {
    std::mutex mutex;
    Hkey next = 1;
    std::map<Hkey, OpenKey> open;
};

Keys& keys() {
    static Keys k;
    return k;
}

json load_store(const char* file) {
    auto path = system_root() / "registry" / file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return json::object();
    try {
        json j = json::parse(read_file(path));
        if (j.is_object()) return j;
    } catch (...) {
    }
    return json::object();
}

json load_view(const char* view) {
    json j = load_store("hklm.json");
    if (j.contains(view) && j[view].is_object()) return j[view];
    return json::object();
}

int code_of(const json& node, const char* key) {
    if (node.is_object() && node.contains(key) && node[key].is_number_integer()) return node[key].get<int>();
    return 0;
}

const json* child(const json& node, std::string_view name) {
    if (!node.contains("subkeys") || !node["subkeys"].is_array()) return nullptr;
    for (const auto& s : node["subkeys"])
        if (s.is_object() && s.contains("name") && s["name"].is_string() &&
            ascii_lower(s["name"].get<std::string>()) == ascii_lower(name))
            return &s;
    return nullptr;
}

// Follows a backslash-separated path; the failure code when a key on the
// way is missing or refuses to open.
int walk(const json& from, std::string_view path, json& out) {
    const json* node = &from;
    while (!path.empty()) {
        size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        if (part.empty()) continue;
        node = child(*node, part);
        if (!node) return error_file_not_found;
        if (int c = code_of(*node, "fail_open")) return c;
    }
    out = *node;
    return error_success;
}

}  // namespace

int reg_open_key_ex(Hkey root, std::string_view subkey, uint32_t, uint32_t access, Hkey* result) {
    json base;
    {
        std::lock_guard lock(keys().mutex);
        auto it = keys().open.find(root);
        if (it != keys().open.end()) base = it->second.node;
    }
    if (root == hkey_local_machine) {
        base = load_view((access & key_wow64_32key) ? "32" : "64");
        if (int c = code_of(base, "fail_open")) return c;
    } else if (root == hkey_current_user) {
        base = load_store("hkcu.json");
        if (int c = code_of(base, "fail_open")) return c;
    } else if (base.is_null()) {
        return error_invalid_handle;
    }
    json node;
    if (int c = walk(base, subkey, node)) return c;
    std::lock_guard lock(keys().mutex);
    *result = keys().next++;
    keys().open[*result] = OpenKey{std::move(node)};
    return error_success;
}

int reg_enum_key_ex(Hkey key, uint32_t index, std::string& name, uint32_t* name_units) {
    std::lock_guard lock(keys().mutex);
    auto it = keys().open.find(key);
    if (it == keys().open.end()) return error_invalid_handle;
    const json& node = it->second.node;
    if (!node.contains("subkeys") || !node["subkeys"].is_array() || index >= node["subkeys"].size())
        return error_no_more_items;
    const json& sub = node["subkeys"][index];
    if (int c = code_of(sub, "fail_enum")) return c;
    std::string n = sub.is_object() && sub.contains("name") && sub["name"].is_string() ? sub["name"].get<std::string>() : "";
    uint32_t units = static_cast<uint32_t>(utf16::encode_le(n).size() / 2);
    if (units + 1 > *name_units) return error_more_data;
    name = n;
    *name_units = units;
    return error_success;
}

int reg_get_value(Hkey key, std::string_view subkey, std::string_view value, uint32_t flags, uint32_t* type,
                  void* data, uint32_t* size) {
    json node;
    {
        std::lock_guard lock(keys().mutex);
        auto it = keys().open.find(key);
        if (it == keys().open.end()) return error_invalid_handle;
        if (int c = walk(it->second.node, subkey, node)) return c;
    }
    if (!node.contains("values") || !node["values"].is_array()) return error_file_not_found;
    for (const auto& v : node["values"]) {
        if (!v.is_object() || !v.contains("name") || !v["name"].is_string() ||
            ascii_lower(v["name"].get<std::string>()) != ascii_lower(value))
            continue;
        if (int c = code_of(v, "fail")) return c;
        std::string t = v.value("type", "REG_SZ");
        uint32_t kind = t == "REG_DWORD" ? reg_dword : t == "REG_EXPAND_SZ" ? reg_expand_sz : reg_sz;
        uint32_t allowed = kind == reg_dword ? rrf_rt_reg_dword : kind == reg_expand_sz ? rrf_rt_reg_expand_sz : rrf_rt_reg_sz;
        if (!(flags & allowed)) return error_unsupported_type;
        std::string bytes;
        if (kind == reg_dword) {
            uint32_t n = v.contains("data") && v["data"].is_number() ? v["data"].get<uint32_t>() : 0;
            bytes.resize(4);
            std::memcpy(bytes.data(), &n, 4);
        } else {
            std::string text = v.contains("data") && v["data"].is_string() ? v["data"].get<std::string>() : "";
            bytes = utf16::encode_le(text);
            bytes.append(2, '\0');
        }
        if (type) *type = kind;
        uint32_t capacity = size ? *size : 0;
        if (size) *size = static_cast<uint32_t>(bytes.size());
        if (data == nullptr) return error_success;
        if (bytes.size() > capacity) return error_more_data;
        std::memcpy(data, bytes.data(), bytes.size());
        return error_success;
    }
    return error_file_not_found;
}

int reg_enum_value(Hkey key, uint32_t index, std::string& name, std::string& text) {
    std::lock_guard lock(keys().mutex);
    auto it = keys().open.find(key);
    if (it == keys().open.end()) return error_invalid_handle;
    const json& node = it->second.node;
    if (!node.contains("values") || !node["values"].is_array() || index >= node["values"].size())
        return error_no_more_items;
    const json& v = node["values"][index];
    if (int c = code_of(v, "fail")) return c;
    name = v.is_object() && v.contains("name") && v["name"].is_string() ? v["name"].get<std::string>() : "";
    text = v.is_object() && v.contains("data") && v["data"].is_string() ? v["data"].get<std::string>() : "";
    return error_success;
}

int reg_close_key(Hkey key) {
    std::lock_guard lock(keys().mutex);
    return keys().open.erase(key) ? error_success : error_invalid_handle;
}

size_t open_keys() {
    std::lock_guard lock(keys().mutex);
    return keys().open.size();
}

}  // namespace mendrel::platform::registry
