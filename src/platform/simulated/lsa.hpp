#pragma once
// The LSA private data of this platform: named secrets kept for the system
// (the autologon password "DefaultPassword" among them), in the simulated
// store under system_root():
//   "lsa/secrets.json"  {"secrets": {"<name>": {"nonce": "...", "data": "..."}},
//                        "fail_open": code, "fail_store": code}
//   "lsa/machine.key"   the store's key (32 random bytes)
// Both are owner-only files. A secret is kept sealed with AES-256-GCM under
// the machine key (base64 nonce and ciphertext with its tag), never in the
// clear. `fail_open` makes opening the policy fail and `fail_store` makes
// storing or removing fail, each with the given system error code. Results
// are system error codes (the NTSTATUS already turned into one): 0 for
// success.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::platform::lsa {

constexpr uint32_t policy_create_secret = 0x20;
constexpr uint32_t policy_get_private_information = 0x4;

class Policy {
public:
    // LsaOpenPolicy on the local system.
    static int open(uint32_t access, std::optional<Policy>& out);

    // LsaStorePrivateData: stores `data` under `key`, or with none removes
    // the secret (2, not found, when there is none).
    int store_private_data(std::string_view key, const std::optional<std::string>& data) const;
    // LsaRetrievePrivateData: the secret under `key` (2 when there is none).
    int retrieve_private_data(std::string_view key, std::string& data) const;

private:
    explicit Policy(uint32_t access) : access_(access) {}
    uint32_t access_ = 0;
};

}  // namespace mendrel::platform::lsa
