#include "runner/proxy/guard_failures.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/web_url.hpp"

namespace mendrel::runner {

namespace {

using Notes = std::deque<std::pair<std::string, std::string>>;  // key, cause; oldest first

struct Registry {
    std::mutex mutex;
    std::map<uint16_t, Notes> guards;
};

Registry& registry() {
    static Registry r;
    return r;
}

// "host:port", the host in brackets when it holds a ":", as the guard
// writes an authority.
std::string authority_text(std::string_view host, uint16_t port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// The key of a plain request: "http://" + authority + origin form.
std::string request_key(std::string_view host, uint16_t port, std::string_view origin) {
    return "http://" + authority_text(host, port) + std::string(origin.empty() ? "/" : origin);
}

// A host as the guard's authority parser leaves it: without brackets.
std::string_view bare_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

void note(uint16_t guard_port, std::string key, std::string cause) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A guard's connection may note after its guard stopped; the count of
    // guards noted stays bounded all the same.
    if (!r.guards.contains(guard_port) && r.guards.size() >= kGuardsNoted) r.guards.erase(r.guards.begin());
    Notes& notes = r.guards[guard_port];
    std::erase_if(notes, [&](const auto& n) { return n.first == key; });
    notes.emplace_back(std::move(key), std::move(cause));
    while (notes.size() > kGuardFailuresKept) notes.pop_front();
}

}  // namespace

void note_unforwarded_request(uint16_t guard_port, std::string_view host, uint16_t port, std::string_view origin,
                              std::string cause) {
    note(guard_port, request_key(host, port, origin), std::move(cause));
}

void note_unopened_tunnel(uint16_t guard_port, std::string_view host, uint16_t port, std::string cause) {
    note(guard_port, authority_text(host, port), std::move(cause));
}

std::optional<std::string> guard_failure_cause(uint16_t guard_port, std::string_view url) {
    auto parsed = url::parse_web_url(url);
    auto* u = std::get_if<url::WebUrl>(&parsed);
    if (!u || !u->host) return std::nullopt;
    std::string key;
    if (u->scheme == "http") {
        // The origin form as the browser sends it: the path and query of
        // the normalised text, without its fragment.
        url::WebUrl bare = *u;
        bare.fragment.reset();
        const std::string href = bare.href();
        const size_t path = href.find('/', u->scheme.size() + 3);
        key = request_key(bare_host(*u->host), u->port.value_or(80),
                          path == std::string::npos ? std::string_view("/") : std::string_view(href).substr(path));
    } else if (u->scheme == "https") {
        key = authority_text(bare_host(*u->host), u->port.value_or(443));
    } else {
        return std::nullopt;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.guards.find(guard_port);
    if (found == r.guards.end()) return std::nullopt;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

void forget_guard_failures(uint16_t guard_port) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.guards.erase(guard_port);
}

}  // namespace mendrel::runner
