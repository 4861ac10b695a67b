#include "agent/client_error.hpp"

namespace mendrel::agent {

std::string ClientError::text() const {
    if (const auto* s = std::get_if<Status>(&kind)) return fmt::format("HTTP {}: {}", s->status, s->body);
    return std::get<Transport>(kind).text;
}

}  // namespace mendrel::agent
