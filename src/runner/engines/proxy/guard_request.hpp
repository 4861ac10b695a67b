#pragma once
// The answers the guard proxy gives itself. Only the guard's own files and
// tests include this: it brings Beast along.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runner/engines/proxy/guard_proxy.hpp"

namespace mendrel::runner {

using TextResponse = boost::beast::http::response<boost::beast::http::string_body>;
TextResponse text_response(unsigned status, std::string_view text);
// The 403 answer for a host outside the allowed hosts (and its debug event).
TextResponse refuse_host(std::string_view host, std::string_view what, const Secrets& secrets = Secrets());
// The 502 answer for a host that could not be reached, marked with why.
TextResponse unreachable_response(std::string_view cause);

}  // namespace mendrel::runner
