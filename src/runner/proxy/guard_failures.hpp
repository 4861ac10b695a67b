#pragma once
// The guard proxies' own "could not be reached" answers with their causes,
// noted by the guard's port, so that a page's answer can be told apart: the
// guard's 502 (the host is down or its name wrong) or the site's own. Each
// guard keeps its latest notes until it stops.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::runner {

// The notes each guard keeps, and the guards noted at once.
inline constexpr size_t kGuardFailuresKept = 64;
inline constexpr size_t kGuardsNoted = 256;

// A plain request the guard listening on `guard_port` did not forward: its
// host, port and origin form ("/path?query").
void note_unforwarded_request(uint16_t guard_port, std::string_view host, uint16_t port, std::string_view origin,
                              std::string cause);
// A CONNECT whose tunnel that guard did not open.
void note_unopened_tunnel(uint16_t guard_port, std::string_view host, uint16_t port, std::string cause);

// Why the guard on `guard_port` answered the request for `url` (an
// absolute http URL), or the tunnel for it (an https URL), itself; none
// when it did not.
std::optional<std::string> guard_failure_cause(uint16_t guard_port, std::string_view url);

// The guard on `guard_port` has stopped: its notes go.
void forget_guard_failures(uint16_t guard_port);

}  // namespace mendrel::runner
