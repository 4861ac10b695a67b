#include "agent/install/install_support.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/lsa.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/simulated/registry.hpp"
#include "platform/simulated/service.hpp"
#include "platform/terminal.hpp"
#include "platform/paths.hpp"

namespace mendrel::agent {

namespace reg = platform::registry;

namespace {

Error system_error(int code) { return Error(platform::system_error_text(code)); }

}  // namespace

bool process_is_elevated() { return platform::effective_user_id() == 0; }

std::string prompt_hidden(std::string_view prompt, const platform::UniqueFd& in) {
    const bool console = platform::is_terminal(in.get());
    std::string line;
    std::optional<platform::OsError> failed;
    {
        std::optional<platform::TerminalEchoOff> quiet;
        if (console) {
            std::fwrite(prompt.data(), 1, prompt.size(), stderr);
            if (const auto flushed = platform::flush_standard_error(); !flushed.ok()) throw flushed.error().error();
            quiet.emplace(in.get());
        }
        // One byte at a time, so nothing after the line is taken from the
        // input.
        for (;;) {
            char c = 0;
            const auto n = platform::read_some(in, &c, 1);
            if (!n.ok()) {
                failed = n.error();
                break;
            }
            if (n.value() == 0) break;
            line.push_back(c);
            if (c == '\n') break;
        }
    }
    if (console) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (failed) throw failed->error();
    if (!utf8::valid(line)) throw Error("stream did not contain valid UTF-8");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string prompt_hidden(std::string_view prompt) {
    auto in = platform::dup_standard(platform::StandardStream::input);
    if (!in.ok()) throw in.error().error();
    return prompt_hidden(prompt, in.value());
}

platform::Path install_dir() {
    return platform::programs_dir() / "Mendrel";
}

bool same_file_path(const platform::Path& a, const platform::Path& b) {
    const auto ca = platform::canonical_path(a);
    if (!ca.ok()) return false;
    const auto cb = platform::canonical_path(b);
    if (!cb.ok()) return false;
    return ca.value() == cb.value();
}

void protect_state_dir(const platform::Path& dir) {
    if (const auto made = platform::make_private_to_owner(dir); !made.ok())
        throw made.error().error().with_context(fmt::format("access control of {}", dir.string()));
}

void set_winlogon_value(std::string_view name, std::string_view text) {
    if (int c = reg::reg_set_key_value(reg::hkey_local_machine, kWinlogonKey, name, reg::reg_sz, text))
        throw system_error(c).with_context(fmt::format("registry {}", name));
}

void store_autologon_password(const std::optional<std::string>& password) {
    std::optional<platform::lsa::Policy> policy;
    if (int c = platform::lsa::Policy::open(platform::lsa::policy_create_secret, policy))
        throw system_error(c).with_context("LSA policy");
    if (int c = policy->store_private_data(kDefaultPassword, password))
        throw system_error(c).with_context("LSA secret");
}

void delete_plain_default_password() {
    reg::reg_delete_key_value(reg::hkey_local_machine, kWinlogonKey, kDefaultPassword);
}

void add_to_machine_path(const platform::Path& dir) {
    const std::string folder = utf8::lossy(dir.string());
    std::string wanted = folder;
    while (!wanted.empty() && wanted.back() == '\\') wanted.pop_back();

    std::string current;
    reg::Hkey root = 0;
    uint32_t size = 0;
    const uint32_t flags = reg::rrf_rt_reg_sz | reg::rrf_rt_reg_expand_sz;
    if (reg::reg_open_key_ex(reg::hkey_local_machine, "", 0, reg::key_read, &root) == reg::error_success) {
        uint32_t type = 0;
        if (reg::reg_get_value(root, kEnvironmentKey, "Path", flags, &type, nullptr, &size) == reg::error_success &&
            size >= 2) {
            std::string bytes(size, '\0');
            if (reg::reg_get_value(root, kEnvironmentKey, "Path", flags, &type, bytes.data(), &size) ==
                reg::error_success) {
                bytes.resize(size);
                current = utf16::decode_le_lossy(bytes);
                if (auto nul = current.find('\0'); nul != std::string::npos) current.resize(nul);
            }
        }
        reg::reg_close_key(root);
    }

    for (size_t start = 0; start <= current.size();) {
        size_t end = current.find(';', start);
        if (end == std::string::npos) end = current.size();
        std::string e(trim_unicode_space(std::string_view(current).substr(start, end - start)));
        start = end + 1;
        while (!e.empty() && e.back() == '\\') e.pop_back();
        if (e.size() == wanted.size() && ascii_lower(e) == ascii_lower(wanted)) return;
    }
    std::string next;
    if (current.empty())
        next = folder;
    else if (current.back() == ';')
        next = current + folder;
    else
        next = current + ";" + folder;

    reg::Hkey key = 0;
    if (reg::reg_open_key_ex(reg::hkey_local_machine, kEnvironmentKey, 0, reg::key_set_value, &key) !=
        reg::error_success)
        return;
    reg::reg_set_value_ex(key, "Path", reg::reg_expand_sz, next);
    reg::reg_close_key(key);
    // Nothing here listens for WM_SETTINGCHANGE: new processes read the
    // value when they start.
}

}  // namespace mendrel::agent
