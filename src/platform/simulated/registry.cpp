#include "platform/simulated/registry.hpp"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/service.hpp"

namespace mendrel::platform::registry {

namespace {

using nlohmann::json;

struct OpenKey {
    json node;  // a copy of the key as it was when opened
    // Where the key lives, for writes: its store file, view ("" for the
    // current user's hive) and path from the hive's root.
    std::string store;
    std::string view;
    std::string path;
    uint32_t access = 0;
};

// Writes of the stores, one at a time within this process.
std::mutex& store_write_mutex() {
    static std::mutex m;
    return m;
}

std::string join_path(const std::string& base, std::string_view sub) {
    std::string out = base;
    while (!sub.empty()) {
        size_t sep = sub.find('\\');
        std::string_view part = sub.substr(0, sep);
        sub = sep == std::string_view::npos ? std::string_view() : sub.substr(sep + 1);
        if (part.empty()) continue;
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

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
    OpenKey where;
    {
        std::lock_guard lock(keys().mutex);
        auto it = keys().open.find(root);
        if (it != keys().open.end()) {
            base = it->second.node;
            where.store = it->second.store;
            where.view = it->second.view;
            where.path = it->second.path;
        }
    }
    if (root == hkey_local_machine) {
        where.store = "hklm.json";
        where.view = (access & key_wow64_32key) ? "32" : "64";
        where.path.clear();
        base = load_view(where.view.c_str());
        if (int c = code_of(base, "fail_open")) return c;
    } else if (root == hkey_current_user) {
        where.store = "hkcu.json";
        where.view.clear();
        where.path.clear();
        base = load_store("hkcu.json");
        if (int c = code_of(base, "fail_open")) return c;
    } else if (base.is_null()) {
        return error_invalid_handle;
    }
    json node;
    if (int c = walk(base, subkey, node)) return c;
    where.node = std::move(node);
    where.path = join_path(where.path, subkey);
    where.access = access;
    std::lock_guard lock(keys().mutex);
    *result = keys().next++;
    keys().open[*result] = std::move(where);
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

namespace {

const char* type_word(uint32_t type) { return type == reg_expand_sz ? "REG_EXPAND_SZ" : "REG_SZ"; }

// The key at `path` below `hive`, created with its missing parents when
// `create`; null when missing. `code` receives a "fail_set" code met on the
// way.
json* key_at(json& hive, std::string_view path, bool create, int& code) {
    json* node = &hive;
    code = code_of(*node, "fail_set");
    while (!path.empty()) {
        size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        if (part.empty()) continue;
        if (!node->contains("subkeys") || !(*node)["subkeys"].is_array()) {
            if (!create) return nullptr;
            (*node)["subkeys"] = json::array();
        }
        json* next = nullptr;
        for (auto& sub : (*node)["subkeys"])
            if (sub.is_object() && sub.contains("name") && sub["name"].is_string() &&
                ascii_lower(sub["name"].get<std::string>()) == ascii_lower(part))
                next = &sub;
        if (!next) {
            if (!create) return nullptr;
            (*node)["subkeys"].push_back(json{{"name", std::string(part)}});
            next = &(*node)["subkeys"].back();
        }
        node = next;
        if (int c = code_of(*node, "fail_set")) code = c;
    }
    return node;
}

// Runs `change` on the hive of `store`/`view` and writes the store back
// when it gives error_success.
template <class Change>
int change_store(const std::string& store, const std::string& view, Change&& change) {
    std::lock_guard lock(store_write_mutex());
    json whole = load_store(store.c_str());
    json* hive = &whole;
    if (!view.empty()) {
        if (!whole.contains(view) || !whole[view].is_object()) whole[view] = json::object();
        hive = &whole[view];
    }
    if (int c = code_of(*hive, "fail_open")) return c;
    if (int c = change(*hive)) return c;
    try {
        write_file_atomic(system_root() / "registry" / store, whole.dump(2));
    } catch (...) {
        return error_access_denied;
    }
    return error_success;
}

int set_in(json& hive, std::string_view path, std::string_view value, uint32_t type, std::string_view text,
           bool create) {
    if (type != reg_sz && type != reg_expand_sz) return 87;  // ERROR_INVALID_PARAMETER
    int code = 0;
    json* key = key_at(hive, path, create, code);
    if (!key) return error_file_not_found;
    if (code) return code;
    if (!key->contains("values") || !(*key)["values"].is_array()) (*key)["values"] = json::array();
    json entry{{"name", std::string(value)}, {"type", type_word(type)}, {"data", std::string(text)}};
    for (auto& v : (*key)["values"]) {
        if (!v.is_object() || !v.contains("name") || !v["name"].is_string() ||
            ascii_lower(v["name"].get<std::string>()) != ascii_lower(value))
            continue;
        entry["name"] = v["name"];
        v = std::move(entry);
        return error_success;
    }
    (*key)["values"].push_back(std::move(entry));
    return error_success;
}

bool hive_of(Hkey root, std::string& store, std::string& view) {
    if (root == hkey_local_machine) {
        store = "hklm.json";
        view = "64";
        return true;
    }
    if (root == hkey_current_user) {
        store = "hkcu.json";
        view.clear();
        return true;
    }
    return false;
}

}  // namespace

int reg_set_key_value(Hkey root, std::string_view subkey, std::string_view value, uint32_t type,
                      std::string_view text) {
    std::string store, view;
    if (!hive_of(root, store, view)) return error_invalid_handle;
    return change_store(store, view, [&](json& hive) { return set_in(hive, subkey, value, type, text, true); });
}

int reg_set_value_ex(Hkey key, std::string_view value, uint32_t type, std::string_view text) {
    std::string store, view, path;
    {
        std::lock_guard lock(keys().mutex);
        auto it = keys().open.find(key);
        if (it == keys().open.end()) return error_invalid_handle;
        if ((it->second.access & key_set_value) == 0) return error_access_denied;
        store = it->second.store;
        view = it->second.view;
        path = it->second.path;
    }
    return change_store(store, view, [&](json& hive) { return set_in(hive, path, value, type, text, false); });
}

int reg_delete_key_value(Hkey root, std::string_view subkey, std::string_view value) {
    std::string store, view;
    if (!hive_of(root, store, view)) return error_invalid_handle;
    return change_store(store, view, [&](json& hive) {
        int code = 0;
        json* key = key_at(hive, subkey, false, code);
        if (!key) return error_file_not_found;
        if (code) return code;
        if (!key->contains("values") || !(*key)["values"].is_array()) return error_file_not_found;
        auto& values = (*key)["values"];
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (!it->is_object() || !it->contains("name") || !(*it)["name"].is_string() ||
                ascii_lower((*it)["name"].get<std::string>()) != ascii_lower(value))
                continue;
            values.erase(it);
            return error_success;
        }
        return error_file_not_found;
    });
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
