#include "usage/srum/esentutl_call.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/process_exit.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::usage {

platform::Path esentutl_path() { return platform::current_exe().parent_path() / "mendrel-esentutl"; }

namespace {

// What the utility prints is short; a run that prints more keeps this much.
constexpr size_t kMaxToolOutput = 64 * 1024;

}  // namespace

void run_esentutl(const std::vector<std::string>& args, std::optional<Deadline> deadline) {
    platform::Path program;
    try {
        program = esentutl_path();
    } catch (const std::system_error& e) {
        throw Error(platform::os_error_text(e.code()));
    }
    run_esentutl_at(program, args, deadline);
}

void run_esentutl_at(const platform::Path& program, const std::vector<std::string>& args,
                     std::optional<Deadline> deadline) {
    platform::SpawnOptions options;
    options.program = program.string();
    options.args = args;
    platform::SpawnedProcess p;
    try {
        p = platform::spawn_with_pipes(options);
    } catch (const std::system_error& e) {
        // The system's own text alone does not say which program is missing.
        const std::error_code code = e.code();
        if (e.code() == std::errc::no_such_file_or_directory)
            throw Error(fmt::format("{} was not found at {} (it is installed beside the agent's executable): {}",
                                    program.filename().string(), program.string(), platform::os_error_text(code)));
        throw Error(fmt::format("starting {}: {}", program.string(), platform::os_error_text(code)));
    }
    auto [out, err, status, timed_out] =
        platform::finish_tool_by(p, deadline.value_or(Deadline::max()), kMaxToolOutput);
    std::string exit;
    const platform::ProcessEnd end = platform::decode_wait_status(status);
    if (timed_out) {
        exit = "ended at the collection's deadline";
    } else if (end.kind == platform::ProcessEnd::Kind::exited) {
        int code = end.value;
        if (code == 0) return;
        exit = fmt::format("exit code: {}", code);
    } else {
        exit = fmt::format("signal: {}", end.value);
    }
    std::string output(trim_unicode_space(utf8::lossy(out)));
    std::string suffix =
        output.find("-1032") != std::string::npos ? " \u2014 the live database can only be copied as LocalSystem" : "";
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    throw Error(fmt::format("esentutl {}: {}{}\n{}", joined, exit, suffix, output));
}

}  // namespace mendrel::usage
