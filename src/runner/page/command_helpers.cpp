#include "runner/page/command_helpers.hpp"

#include <openssl/evp.h>

#include "core/unicode_text.hpp"
#include "runner/page/helpers.hpp"

namespace mendrel::runner {

PreparedCommand frame_owner_params(std::string session, std::string_view frame_id) {
    return {"DOM.getFrameOwner", json::Json{{"frameId", std::string(frame_id)}}, std::move(session)};
}

PreparedCommand resolve_node_params(std::string session, int64_t context_id, int64_t backend_node_id) {
    return {"DOM.resolveNode",
            json::Json{{"backendNodeId", backend_node_id},
                       {"executionContextId", context_id},
                       {"objectGroup", kFramesObjectGroup}},
            std::move(session)};
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string quote_string_list(const json::Json& value) {
    std::string out;
    if (!value.is_array()) return "none";
    int count = 0;
    for (const auto& item : value) {
        if (!item.is_string()) continue;
        if (count == 20) break;
        if (count++) out += ", ";
        json::write_string(out, item.get_ref<const std::string&>());
    }
    return count ? out : "none";
}

std::string normalize_text(std::string_view text) { return unicode::to_lower(collapse_whitespace(text)); }

bool same_normalized_text(std::string_view a, std::string_view b) { return normalize_text(a) == normalize_text(b); }

}  // namespace mendrel::runner
