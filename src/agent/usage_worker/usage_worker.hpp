#pragma once
// The body of the `usage-worker` command: one sample a second, and one JSON
// line per window of at least 60 seconds in which an allowed domain was
// counted.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "usage/sampler.hpp"

namespace mendrel::agent {

// Samples until `write_line` fails (returns false).
boost::asio::awaitable<void> usage_worker_loop(usage::Sampler& sampler, const std::vector<usage::DomainRule>& rules,
                                               std::function<bool(std::string_view)> write_line);

// Refuses a list that names no host: "no domains: nothing would be
// observed" when no entry names one, "domain {quoted}: names no host" for
// an empty entry beside others.
void check_worker_domains(const std::vector<std::string>& domains);

}  // namespace mendrel::agent
