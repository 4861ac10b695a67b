#pragma once
// Small shared helpers of the page layer: host admission of the host guard,
// hosts of URLs, readers of JSON members and exception texts, the seconds
// format of wait messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace mendrel::runner {

bool check_navigation_url(const std::vector<std::string>& allow_hosts, std::string_view url);
std::string normalize_host(std::string_view host);
std::string url_host(std::string_view url);
std::string json_str_field(const json::Json& value, const char* name);
std::string collapse_whitespace(std::string_view text);
std::string page_script_error(const json::Json& exception_details);
std::string format_seconds(uint64_t seconds, uint32_t nanos);

}  // namespace mendrel::runner
