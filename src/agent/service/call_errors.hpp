#pragma once
// Small readings of a failed server call that the service's loops share.

#include <optional>
#include <string>

#include "agent/client_error.hpp"

namespace mendrel::agent {

inline const ClientError::Status* status_error(const ClientError& e) {
    return std::get_if<ClientError::Status>(&e.kind);
}

inline bool has_status(const ClientError& e, uint16_t status) {
    const auto* s = status_error(e);
    return s && s->status == status;
}

// The server's Retry-After seconds, when a status answer carried them.
inline std::optional<uint64_t> retry_after(const ClientError& e) {
    const auto* s = status_error(e);
    return s ? s->retry_after : std::nullopt;
}

inline ClientError transport_failure(std::string text) { return ClientError{ClientError::Transport{std::move(text)}}; }

}  // namespace mendrel::agent
