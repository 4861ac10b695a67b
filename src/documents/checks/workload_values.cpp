#include "documents/checks/workload_values.hpp"

#include <array>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "documents/checks/text_rules.hpp"

namespace mendrel::documents {

namespace {

bool is_letter(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

// The product's own annotation-key domain, followed by "/".
constexpr std::string_view kOwnAnnotationPrefix = "mendrel.io/";

}  // namespace

bool is_dns_label(std::string_view text, size_t max_len) {
    if (text.empty() || text.size() > max_len) return false;
    for (char c : text)
        if (!is_ascii_lower(c) && !is_ascii_digit(c) && c != '-') return false;
    return text.front() != '-' && text.back() != '-';
}

bool is_dns_name(std::string_view text) {
    if (text.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_dns_label(piece, 63)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_quantity(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && is_letter(text[end - 1])) --end;
    std::string_view number = text.substr(0, end);
    std::string_view suffix = text.substr(end);
    if (number.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    size_t digits = 0;
    bool nonzero = false;
    while (i < number.size() && is_ascii_digit(number[i])) nonzero |= number[i++] != '0', ++digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && is_ascii_digit(number[i])) nonzero |= number[i++] != '0', ++digits;
    }
    if (digits == 0) return false;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < number.size() && is_ascii_digit(number[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != number.size()) return false;
    if (negative && nonzero) return false;  // a negative zero passes
    static constexpr std::array<std::string_view, 10> kSuffixes = {"", "m", "k", "M", "G", "T", "Ki", "Mi", "Gi", "Ti"};
    for (auto s : kSuffixes)
        if (suffix == s) return true;
    return false;
}

bool is_short_duration(std::string_view text) {
    if (text.empty()) return false;
    size_t i = 0;
    while (i < text.size()) {
        size_t digits = 0;
        while (i < text.size() && is_ascii_digit(text[i])) ++i, ++digits;
        if (digits == 0) return false;
        if (text.substr(i, 2) == "ms") {
            i += 2;
        } else if (i < text.size() && (text[i] == 'h' || text[i] == 'm' || text[i] == 's')) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool is_object_key(std::string_view text) {
    if (text.empty() || text.size() > 253 || text == "." || text == "..") return false;
    for (char c : text)
        if (!is_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool is_relative_path(std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    size_t start = 0;
    while (true) {
        size_t slash = text.find('/', start);
        std::string_view piece =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool is_pod_field(std::string_view text) {
    static constexpr std::array<std::string_view, 9> kFields = {
        "metadata.name", "metadata.namespace", "metadata.uid",  "spec.nodeName", "spec.serviceAccountName",
        "status.hostIP", "status.hostIPs",     "status.podIP", "status.podIPs"};
    for (auto f : kFields)
        if (text == f) return true;
    for (std::string_view head : {std::string_view("metadata.labels['"), std::string_view("metadata.annotations['")}) {
        if (text.size() < head.size() + 2 || !text.starts_with(head) || !text.ends_with("']")) continue;
        std::string_view key = text.substr(head.size(), text.size() - head.size() - 2);
        if (!key.empty() && key.find('\'') == std::string_view::npos) return true;
    }
    return false;
}

bool is_projected_pod_field(std::string_view text) {
    if (text == "metadata.labels" || text == "metadata.annotations") return true;
    return text.starts_with("metadata.") && is_pod_field(text);
}

bool is_container_resource(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kResources = {
        "limits.cpu",   "limits.memory",   "limits.ephemeral-storage",
        "requests.cpu", "requests.memory", "requests.ephemeral-storage"};
    for (auto r : kResources)
        if (text == r) return true;
    return false;
}

bool is_reserved_annotation(std::string_view text) {
    if (text.starts_with(kOwnAnnotationPrefix)) return true;
    for (std::string_view prefix : {std::string_view("container.apparmor.security.beta.kubernetes.io/"),
                                    std::string_view("seccomp.security.alpha.kubernetes.io/"),
                                    std::string_view("container.seccomp.security.alpha.kubernetes.io/")})
        if (text.starts_with(prefix)) return true;
    return text == "openshift.io/required-scc";
}

bool is_env_name(std::string_view text) {
    if (text.empty() || !(is_letter(text.front()) || text.front() == '_')) return false;
    for (char c : text)
        if (!is_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    return true;
}

bool has_whitespace(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        auto c = utf8::decode(text, pos);
        if (!c) {
            ++pos;  // an invalid byte is no white space
            continue;
        }
        if (unicode::is_white_space(*c)) return true;
    }
    return false;
}

}  // namespace mendrel::documents
