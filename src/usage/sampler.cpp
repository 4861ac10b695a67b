#include "usage/sampler.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::usage {

Sampler Sampler::create(Duration idle_after, std::shared_ptr<DesktopView> desktop) {
    if (!desktop) throw Error("no desktop to sample");
    Sampler s(std::move(desktop));
    const uint64_t ms = idle_after.secs > 4294967 ? 4294967295ULL : idle_after.secs * 1000;
    s.idle_limit_ms_ = static_cast<uint32_t>(std::min<uint64_t>(ms, 4294967295ULL));
    return s;
}

std::optional<std::string> Sampler::process_image(uint32_t pid) {
    if (auto it = images_.find(pid); it != images_.end()) return it->second;
    auto path = desktop_->process_image(pid);
    if (!path) return std::nullopt;
    if (images_.size() > 512) images_.clear();
    images_[pid] = *path;
    return path;
}

Sample Sampler::sample() {
    if (auto input = desktop_->last_input_tick()) {
        if (static_cast<uint32_t>(desktop_->tick_count() - *input) >= idle_limit_ms_) {
            last_address_.reset();
            return SampleIdle{};
        }
    }
    auto window = desktop_->foreground_window();
    if (!window) return SampleElsewhere{};
    const uint32_t pid = desktop_->window_process(*window);
    auto image = process_image(pid);
    if (!image) return SampleElsewhere{};
    const std::string lower = ascii_lower(*image);
    if (lower.size() >= 25 && lower.ends_with("\\applicationframehost.exe")) {
        for (const auto& [child, child_pid] : desktop_->child_windows(*window)) {
            if (child_pid == pid) continue;
            image = process_image(child_pid);
            if (!image) return SampleElsewhere{};
            break;
        }
    }
    const std::string exe = ascii_lower(image->substr(image->rfind('\\') == std::string::npos ? 0 : image->rfind('\\') + 1));
    if (!is_browser(exe)) return SampleElsewhere{};
    const auto now = Clock::now();
    if (last_address_ && *window == last_window_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - last_read_).count() <= 4)
        return SampleAddress{*last_address_};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto bar = bars_.find(*window);
        if (bar == bars_.end()) {
            auto element = desktop_->find_address_bar(*window);
            if (!element) {
                last_address_.reset();
                return SampleElsewhere{};
            }
            bar = bars_.emplace(*window, *element).first;
        }
        auto focus = desktop_->has_keyboard_focus(bar->second);
        if (focus && *focus) {
            last_address_.reset();
            return SampleEditing{};
        }
        std::optional<std::string> text;
        if (focus) text = desktop_->value(bar->second);
        if (!text) {
            if (attempt == 0) {
                bars_.erase(*window);
                if (bars_.size() > 64) bars_.clear();
                continue;
            }
            last_address_.reset();
            return SampleElsewhere{};
        }
        last_read_ = now;
        last_window_ = *window;
        last_address_ = *text;
        return SampleAddress{*text};
    }
    return SampleElsewhere{};
}

bool is_browser(std::string_view exe) {
    const std::string lower = ascii_lower(exe);
    return lower == "chrome.exe" || lower == "msedge.exe";
}

std::optional<std::string> host_from_address(std::string_view address) {
    std::string_view t = trim_unicode_space(address);
    if (t.empty()) return std::nullopt;
    for (size_t pos = 0; pos < t.size();) {
        auto c = utf8::decode(t, pos);
        if (!c) {
            ++pos;
            continue;
        }
        if (unicode::is_white_space(*c)) return std::nullopt;
    }
    if (auto scheme_end = t.find("://"); scheme_end != std::string_view::npos) {
        const std::string scheme = ascii_lower(t.substr(0, scheme_end));
        if (scheme != "http" && scheme != "https") return std::nullopt;
        t = t.substr(scheme_end + 3);
    } else if (t.find(':') != std::string_view::npos && t.find('/') == std::string_view::npos) {
        return std::nullopt;
    }
    t = t.substr(0, t.find_first_of("/?#"));
    if (auto at = t.rfind('@'); at != std::string_view::npos) t = t.substr(at + 1);
    t = t.substr(0, t.find(':'));
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    return ascii_lower(t);
}

std::vector<DomainRule> compile_domain_rules(const std::vector<std::string>& domains) {
    std::vector<DomainRule> rules;
    for (auto& [pattern, name] : compile_web_domains(domains)) rules.push_back({std::move(pattern), std::move(name)});
    return rules;
}

std::optional<std::string> match_domain(const std::vector<DomainRule>& rules, std::string_view host) {
    const std::string h = ascii_lower(trim_unicode_space(host));
    for (const auto& r : rules)
        if (glob_is_match(r.pattern, h)) return r.name;
    return std::nullopt;
}

void count_sample(std::map<std::string, uint64_t>& counts, const Sample& sample, const std::vector<DomainRule>& rules) {
    auto* address = std::get_if<SampleAddress>(&sample);
    if (!address) return;
    auto host = host_from_address(address->text);
    if (!host) return;
    auto name = match_domain(rules, *host);
    if (name) ++counts[*name];
}

std::string window_line(const std::map<std::string, uint64_t>& counts) {
    std::string out = "{\"domains\":{";
    bool first = true;
    for (const auto& [name, n] : counts) {
        if (!first) out += ',';
        first = false;
        json::write_string(out, name);
        out += ':' + std::to_string(n);
    }
    return out + "}}\n";
}

}  // namespace mendrel::usage
