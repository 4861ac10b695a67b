#include "platform/simulated/lsa.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/service.hpp"

namespace mendrel::platform::lsa {

namespace {

constexpr int kNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kInvalidData = 13;
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::filesystem::path store_dir() { return system_root() / "lsa"; }

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

json::Json load_secrets() {
    const auto path = store_dir() / "secrets.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return json::Json::object();
    try {
        auto v = json::parse(read_file(path));
        if (v.is_object()) return v;
    } catch (...) {
    }
    return json::Json::object();
}

int code_of(const json::Json& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return 0;
    return it->get<int>();
}

// The machine key, made on first use; empty when it cannot be had.
std::string machine_key(bool create) {
    const auto path = store_dir() / "machine.key";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        try {
            std::string key = read_file(path);
            if (key.size() == kKeyBytes) return key;
        } catch (...) {
        }
        return {};
    }
    if (!create) return {};
    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1) return {};
    try {
        write_file_atomic(path, key);
    } catch (...) {
        return {};
    }
    return key;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// nonce, ciphertext followed by the tag; none on failure.
std::optional<std::pair<std::string, std::string>> seal(const std::string& key, std::string_view name,
                                                        std::string_view plain) {
    std::string nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1) return std::nullopt;
    Cipher c(EVP_CIPHER_CTX_new());
    if (!c) return std::nullopt;
    auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    int len = 0;
    std::string out(plain.size() + kTagBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, k, n) != 1) return std::nullopt;
    // The secret's name is bound to its sealed value: a value copied under
    // another name does not open.
    if (EVP_EncryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                          int(name.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptUpdate(c.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_EncryptFinal_ex(c.get(), o + len, &tail) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes), o + plain.size()) != 1)
        return std::nullopt;
    return std::pair{nonce, out};
}

std::optional<std::string> open_sealed(const std::string& key, std::string_view name, const std::string& nonce,
                                       const std::string& sealed) {
    if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return std::nullopt;
    const size_t n_plain = sealed.size() - kTagBytes;
    Cipher c(EVP_CIPHER_CTX_new());
    if (!c) return std::nullopt;
    std::string plain(n_plain, '\0');
    int len = 0;
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1)
        return std::nullopt;
    if (EVP_DecryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                          int(name.size())) != 1)
        return std::nullopt;
    if (EVP_DecryptUpdate(c.get(), p, &len, reinterpret_cast<const unsigned char*>(sealed.data()), int(n_plain)) != 1)
        return std::nullopt;
    std::string tag = sealed.substr(n_plain);
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag.data()) != 1) return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(c.get(), p + len, &tail) != 1) return std::nullopt;
    return plain;
}

}  // namespace

int Policy::open(uint32_t access, std::optional<Policy>& out) {
    std::lock_guard lock(store_mutex());
    if (int c = code_of(load_secrets(), "fail_open")) return c;
    out.emplace(Policy(access));
    return 0;
}

int Policy::store_private_data(std::string_view key, const std::optional<std::string>& data) const {
    if ((access_ & policy_create_secret) == 0) return kAccessDenied;
    std::lock_guard lock(store_mutex());
    json::Json whole = load_secrets();
    if (int c = code_of(whole, "fail_store")) return c;
    if (!whole.contains("secrets") || !whole["secrets"].is_object()) whole["secrets"] = json::Json::object();
    auto& secrets = whole["secrets"];
    const std::string name(key);
    if (!data) {
        if (!secrets.contains(name)) return kNotFound;
        secrets.erase(name);
    } else {
        const std::string machine = machine_key(true);
        if (machine.empty()) return kAccessDenied;
        auto sealed = seal(machine, name, *data);
        if (!sealed) return kInvalidData;
        secrets[name] = json::Json{{"nonce", encode_base64(sealed->first)}, {"data", encode_base64(sealed->second)}};
    }
    try {
        write_file_atomic(store_dir() / "secrets.json", json::write(whole));
    } catch (...) {
        return kAccessDenied;
    }
    return 0;
}

int Policy::retrieve_private_data(std::string_view key, std::string& data) const {
    if ((access_ & policy_get_private_information) == 0) return kAccessDenied;
    std::lock_guard lock(store_mutex());
    json::Json whole = load_secrets();
    auto secrets = whole.find("secrets");
    if (secrets == whole.end() || !secrets->is_object()) return kNotFound;
    auto it = secrets->find(std::string(key));
    if (it == secrets->end() || !it->is_object()) return kNotFound;
    const std::string machine = machine_key(false);
    if (machine.empty()) return kInvalidData;
    auto nonce = decode_base64(it->value("nonce", ""));
    auto sealed = decode_base64(it->value("data", ""));
    if (!nonce.ok() || !sealed.ok()) return kInvalidData;
    auto plain = open_sealed(machine, key, nonce.bytes, sealed.bytes);
    if (!plain) return kInvalidData;
    data = std::move(*plain);
    return 0;
}

}  // namespace mendrel::platform::lsa
