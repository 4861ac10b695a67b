#pragma once
// The health word and message of a check-in.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agent/api/reports.hpp"
#include "agent/service/run_state.hpp"

namespace mendrel::agent {

struct HealthReport {
    Health health = Health::healthy;
    std::optional<std::string> message;
};

// The desktop's status while the desktop engine is enabled; none else.
std::optional<DesktopStatus> enabled_desktop(const Engines& engines);

// `case_notice`: the case worker's own text (a full or set-aside spool);
// `desktop_user`: the configured desktop user, when there is one.
HealthReport status_report(const ServiceRunState& state, uint64_t dropped, const std::optional<std::string>& case_notice,
                           const std::optional<std::string>& desktop_user);

}  // namespace mendrel::agent
