#pragma once
// The body of the `usage-worker` command: one sample a second, and one JSON
// line per window of at least 60 seconds in which an allowed domain was
// counted.

#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "usage/sampler.hpp"

namespace mendrel::agent {

// Samples until `write_line` fails (returns false).
boost::asio::awaitable<void> usage_worker_loop(usage::Sampler& sampler, const std::vector<usage::DomainRule>& rules,
                                               std::function<bool(std::string_view)> write_line);

}  // namespace mendrel::agent
