#include "platform/proxy_env.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

std::optional<std::string> proxy_env_var(std::string_view upper_name) {
    auto v = env(std::string(upper_name));
    if (!v) v = env(ascii_lower(upper_name));
    if (!v || trim_ascii_space(*v).empty()) return std::nullopt;
    return v;
}

ProxySettings proxy_settings_from_env(const std::optional<std::string>& proxy,
                                      const std::optional<std::vector<std::string>>& no_proxy) {
    ProxySettings s;
    auto endpoint = [](const std::string& text) {
        auto r = parse_proxy_url(text);
        if (!r.endpoint) throw Error(r.error);
        return *r.endpoint;
    };
    if (proxy && !trim_ascii_space(*proxy).empty()) {
        auto ep = endpoint(*proxy);
        s.https = ep;
        s.http = ep;
        if (no_proxy) s.bypass = *no_proxy;
    } else {
        if (auto v = proxy_env_var(env_names::kHttpsProxy)) s.https = endpoint(*v);
        if (auto v = proxy_env_var(env_names::kHttpProxy)) s.http = endpoint(*v);
        if (no_proxy) {
            s.bypass = *no_proxy;
        } else if (auto v = proxy_env_var(env_names::kNoProxy)) {
            std::string_view rest = *v;
            while (true) {
                size_t comma = rest.find(',');
                s.bypass.emplace_back(trim_ascii_space(rest.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    std::erase_if(s.bypass, [](const std::string& e) { return e.empty(); });
    s.bypass.insert(s.bypass.end(), {"localhost", "127.0.0.0/8", "::1"});
    return s;
}

}  // namespace mendrel::platform
