#include "runner/engines/proxy/guard_answer.hpp"

#include <utility>

namespace mendrel::runner {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const std::string* header(const json::Json& headers, std::string_view name) {
    if (!headers.is_object()) return nullptr;
    for (const auto& [key, value] : headers.items())
        if (same_name(key, name) && value.is_string()) return &value.get_ref<const std::string&>();
    return nullptr;
}

constexpr size_t kCauseLimit = 200;

}  // namespace

std::optional<GuardAnswer> guard_answer_of_headers(const json::Json& headers) {
    const std::string* mark = header(headers, kGuardMarkHeader);
    if (!mark) return std::nullopt;
    if (*mark == kGuardBlocked) return GuardAnswer{GuardAnswer::Kind::Blocked, {}};
    if (*mark != kGuardUnreachable) return std::nullopt;
    const std::string* cause = header(headers, kGuardCauseHeader);
    return GuardAnswer{GuardAnswer::Kind::Unreachable, cause ? *cause : std::string()};
}

std::string guard_cause_header_value(std::string_view cause) {
    std::string out;
    for (unsigned char c : cause) {
        if (out.size() >= kCauseLimit) break;
        out.push_back(c >= 0x20 && c < 0x7F ? char(c) : '?');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

uint64_t GuardTunnelNotes::next_seq() const {
    return state_.with([](const State& s) { return s.next; });
}

void GuardTunnelNotes::note(std::string host, uint16_t port, GuardAnswer answer) {
    state_.with([&](State& s) {
        s.notes.push_back(Note{s.next++, std::move(host), port, std::move(answer)});
        while (s.notes.size() > kKept) s.notes.pop_front();
    });
}

std::optional<GuardAnswer> GuardTunnelNotes::since(uint64_t since, std::string_view host, uint16_t port) const {
    return state_.with([&](const State& s) -> std::optional<GuardAnswer> {
        for (auto it = s.notes.rbegin(); it != s.notes.rend() && it->seq >= since; ++it)
            if (it->port == port && it->host == host) return it->answer;
        return std::nullopt;
    });
}

}  // namespace mendrel::runner
