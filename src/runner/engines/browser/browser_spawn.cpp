#include "runner/engines/browser/browser_spawn.hpp"
#include "platform/env_names.hpp"
#include "platform/path.hpp"

#include <system_error>

namespace mendrel::runner {

ChromiumSpawn spawn_chromium_with_pipes(const std::string& executable, const std::vector<std::string>& args,
                                        bool local_service, const std::optional<platform::Path>& working_dir,
                                        const std::optional<std::string>& temp_dir) {
    platform::SpawnOptions options;
    options.program = executable;
    if (working_dir) options.working_dir = working_dir->string();
    if (temp_dir) options.env_overrides.emplace_back(platform::env_names::kTmpDir, *temp_dir);
    if (local_service) {
        auto account = platform::local_service_account();
        if (!account)
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "the account nobody");
        options.run_as = account;
    }
    options.die_with_parent = true;
    // The browser's processes are scheduled as a group of their own, as a
    // browser started from a desktop is: the agent's neighbours in its own
    // session do not slow every one of the browser's threads.
    options.own_session = true;
    options.raise_file_size_limit = true;
    options.stdout_to_null = true;
    auto commands = platform::make_pipe();
    auto messages = platform::make_pipe();
    options.args.push_back("--remote-debugging-pipe");
    options.args.push_back("--remote-debugging-io-pipes=" + std::to_string(kBrowserCommandFd) + "," +
                           std::to_string(kBrowserMessageFd));
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.inherit = {{kBrowserCommandFd, commands.read.get()}, {kBrowserMessageFd, messages.write.get()}};

    auto spawned = platform::spawn_with_pipes(options);
    // The browser's ends now live only in the browser, so its exit ends our
    // reads; its standard input reads end of file.
    commands.read.reset();
    messages.write.reset();
    spawned.stdin_write.reset();
    spawned.stdout_read.reset();
    return ChromiumSpawn{std::move(spawned.process), std::move(spawned.stderr_read), std::move(messages.read),
                         std::move(commands.write)};
}

}  // namespace mendrel::runner
