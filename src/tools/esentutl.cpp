// mendrel-esentutl: this platform's stand-in for the system's database
// utility, installed beside the agent. It does the two things the usage
// collection asks of it:
//   /y <source> /d <target>                 copy one file
//   /r <base> /i /l <dir> /s <dir> /d <dir> apply the logs "<base>*.log" of
//                                           <dir> to <dir>/SRUDB.dat
// Like the real tool it reports on standard output and exits non-zero on
// failure. A copy reads and writes in pieces, keeps the source's holes,
// and refuses a source that is no regular file or is larger than a SRUM
// file may be (platform::jet::max_srum_file_bytes). Failures can be injected through "esentutl.json" in the system
// root: {"copy": {"<file name>": {"exit": N, "stdout": "...", "stderr": "..."}},
//        "recover": {"exit": N, "stdout": "...", "stderr": "..."}}.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_copy.hpp"
#include "platform/simulated/jet.hpp"
#include "platform/simulated/service.hpp"

namespace {

using namespace mendrel;

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The injected outcome of an operation, when one is configured.
std::optional<int> injected(const std::string& op, const std::optional<std::string>& file) {
    auto path = platform::system_root() / "esentutl.json";
    if (const auto there = platform::exists_at(path); !there.ok() || !there.value()) return std::nullopt;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(platform::read_file(path));
    } catch (...) {
        return std::nullopt;
    }
    if (!j.is_object() || !j.contains(op)) return std::nullopt;
    nlohmann::json rule = j[op];
    if (file) {
        if (!rule.is_object() || !rule.contains(*file)) return std::nullopt;
        rule = rule[*file];
    }
    if (!rule.is_object()) return std::nullopt;
    if (rule.contains("stdout") && rule["stdout"].is_string()) out(rule["stdout"].get<std::string>());
    if (rule.contains("stderr") && rule["stderr"].is_string()) {
        auto e = rule["stderr"].get<std::string>();
        std::fwrite(e.data(), 1, e.size(), stderr);
    }
    return rule.value("exit", 1);
}

// A copy of its own that is still going after this long ends: the
// collection that started it has its own, shorter, deadline too.
constexpr std::chrono::seconds kCopyTime{120};

int copy(const platform::Path& source, const platform::Path& target) {
    if (auto code = injected("copy", source.filename().string())) return *code;
    const auto copied = platform::copy_file_bounded(source, target, platform::jet::max_srum_file_bytes,
                                                    std::chrono::steady_clock::now() + kCopyTime);
    using Kind = platform::BoundedCopy::Kind;
    switch (copied.kind) {
    case Kind::copied: out("Operation completed successfully in 0.0 seconds.\n"); return 0;
    case Kind::not_regular:
        out(fmt::format("Operation terminated: {} is not a regular file (a device, a pipe, a folder or a link); "
                        "nothing was copied.\n",
                        source.string()));
        return 1;
    case Kind::too_large:
        out(fmt::format("Operation terminated: {} is {} bytes, more than the {} bytes a SRUM file may be; nothing "
                        "was copied.\n",
                        source.string(), copied.size, platform::jet::max_srum_file_bytes));
        return 1;
    case Kind::too_slow:
        out(fmt::format("Operation terminated: the copy of {} did not end within {} seconds; nothing was kept.\n",
                        source.string(), kCopyTime.count()));
        return 1;
    case Kind::failed: break;
    }
    if (copied.error.not_found()) {
        out("Operation terminated with error -1811 (JET_errFileNotFound, File not found) after 0.0 seconds.\n");
        return 1;
    }
    out("Operation terminated with error -1032 (JET_errFileAccessDenied, Cannot access file, the file is locked "
        "or in use) after 0.0 seconds.\n");
    return 1;
}

int recover(const std::string& base, const platform::Path& dir) {
    if (auto code = injected("recover", std::nullopt)) return *code;
    std::vector<platform::Path> logs;
    platform::visit_folder(dir, [&](const platform::FolderEntry& e) {
        auto name = e.path.filename().string();
        if (name.starts_with(base) && name.ends_with(".log")) logs.push_back(e.path);
        return platform::Visit::more;
    });
    std::sort(logs.begin(), logs.end());
    try {
        platform::jet::recover(dir / "SRUDB.dat", logs);
    } catch (const Error& e) {
        out("Operation terminated with error -1206 (JET_errDatabaseCorrupted, " + e.display() + ") after 0.0 seconds.\n");
        return 1;
    }
    out("Operation completed successfully in 0.0 seconds.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "/y" && args[2] == "/d") return copy(args[1], args[3]);
    if (args.size() == 9 && args[0] == "/r" && args[2] == "/i" && args[3] == "/l" && args[5] == "/s" &&
        args[7] == "/d" && args[4] == args[6] && args[6] == args[8])
        return recover(args[1], args[8]);
    std::fputs("usage: mendrel-esentutl /y <source> /d <target> | /r <base> /i /l <dir> /s <dir> /d <dir>\n", stderr);
    return 2;
}
