#include "platform/simulated/accounts.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/service.hpp"

namespace mendrel::platform {

namespace {

constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::filesystem::path logon_store() { return system_root() / "accounts" / "logon.json"; }

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

json::Json load_logons() {
    std::error_code ec;
    if (!std::filesystem::exists(logon_store(), ec)) return json::Json::object();
    try {
        auto v = json::parse(read_file(logon_store()));
        if (v.is_object()) return v;
    } catch (...) {
    }
    return json::Json::object();
}

std::string pbkdf2(std::string_view password, const std::string& salt, int iterations) {
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw Error("hashing the password failed");
    return out;
}

bool local_domain(std::string_view domain) {
    return domain.empty() || domain == "." || ascii_lower(domain) == ascii_lower(machine_name());
}

}  // namespace

std::string machine_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return utf8::lossy(buf);
}

int lookup_account_name(std::string_view name, AccountLookup& out) {
    std::string_view domain, user = name;
    if (auto slash = name.rfind('\\'); slash != std::string_view::npos) {
        domain = name.substr(0, slash);
        user = name.substr(slash + 1);
    }
    if (user.empty() || !local_domain(domain)) return win::none_mapped;
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(16384, '\0');
    const std::string u(user);
    if (::getpwnam_r(u.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return win::none_mapped;
    out.domain = machine_name();
    out.uid = uint32_t(pw.pw_uid);
    return 0;
}

int logon_user(std::string_view user, std::string_view domain, std::string_view password, UserToken& out) {
    AccountLookup account;
    if (!local_domain(domain) || lookup_account_name(user, account) != 0) return win::logon_failure;
    json::Json record;
    {
        std::lock_guard lock(store_mutex());
        auto all = load_logons();
        auto it = all.find(std::string(user));
        if (it == all.end() || !it->is_object()) return win::logon_failure;
        record = *it;
    }
    auto salt = decode_base64(record.value("salt", ""));
    auto hash = decode_base64(record.value("hash", ""));
    const int64_t iterations = record.value("iterations", int64_t(0));
    if (!salt.ok() || !hash.ok() || iterations < 1 || iterations > 10000000 || hash.bytes.size() != kHashBytes)
        return win::logon_failure;
    const std::string got = pbkdf2(password, salt.bytes, int(iterations));
    if (CRYPTO_memcmp(got.data(), hash.bytes.data(), kHashBytes) != 0) return win::logon_failure;
    out.uid = account.uid;
    return 0;
}

void set_logon_password(std::string_view user, std::string_view password) {
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
        throw Error("no random salt for the password");
    const std::string hash = pbkdf2(password, salt, kIterations);
    std::lock_guard lock(store_mutex());
    auto all = load_logons();
    all[std::string(user)] =
        json::Json{{"salt", encode_base64(salt)}, {"iterations", kIterations}, {"hash", encode_base64(hash)}};
    write_file_atomic(logon_store(), json::write(all));
}

}  // namespace mendrel::platform
