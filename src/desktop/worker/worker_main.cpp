#include "desktop/worker/worker_main.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "platform/fds.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "desktop/apps/apps.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/worker/request_serve.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/stderr_line.hpp"
#include "platform/simulated_desktop/open_desktop.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

std::variant<std::string, EndOfInput, std::string*> read_request_line(const platform::UniqueFd& in, std::string& buffer) {
    for (;;) {
        const size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (!utf8::valid(line)) return static_cast<std::string*>(nullptr);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char chunk[4096];
        const auto read = platform::read_some(in, chunk, sizeof chunk);
        if (!read.ok()) return static_cast<std::string*>(nullptr);
        const size_t n = read.value();
        if (n == 0) {
            if (buffer.empty()) return EndOfInput{};
            // The last line without its line feed.
            std::string line = std::move(buffer);
            buffer.clear();
            if (!utf8::valid(line)) return static_cast<std::string*>(nullptr);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        buffer.append(chunk, n);
    }
}

namespace {

bool write_all(const platform::UniqueFd& out, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto n = platform::write_some(out, bytes.data() + done, bytes.size() - done);
        if (!n.ok() || n.value() == 0) return false;
        done += n.value();
    }
    return true;
}

}  // namespace

int desktop_worker_main(bool paired) {
    platform::ignore_sigpipe();
    std::unique_ptr<pd::Desktop> desktop;
    try {
        desktop = pd::open_desktop();
    } catch (const Error& e) {
        write_stderr_line("desktop worker: " + e.display());
        return 1;
    }
    auto client = init_ui_automation(*desktop);
    if (auto* message = std::get_if<std::string>(&client)) {
        write_stderr_line("desktop worker: " + *message);
        return 1;
    }
    worker_tray().start(*desktop, paired);
    WorkerState state{.uia = std::move(std::get<UiaClient>(client))};

    // The requests come on standard input and the answers go to standard
    // output; a stream that cannot be had reads or writes as a broken one.
    auto in = platform::dup_standard(platform::StandardStream::input);
    auto out = platform::dup_standard(platform::StandardStream::output);
    const platform::UniqueFd requests_in = in.ok() ? std::move(in).value() : platform::UniqueFd();
    const platform::UniqueFd answers_out = out.ok() ? std::move(out).value() : platform::UniqueFd();
    std::string buffer;
    uint64_t requests = 0;
    for (;;) {
        auto read = read_request_line(requests_in, buffer);
        if (!std::holds_alternative<std::string>(read)) break;
        const std::string& line = std::get<std::string>(read);
        desktop->refresh();
        const auto& faults = desktop->description().faults;
        if (line.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
            ++requests;
            if (faults.exit_at && requests >= *faults.exit_at) platform::exit_now(3);
        }
        auto answer = respond_to_line(line, [&](Op&& op) -> Outcome {
            if (faults.hang && op.word() == *faults.hang)
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            return serve_request(state, std::move(op));
        });
        if (!answer) continue;
        answer->reserve(std::max<size_t>(answer->size() + 1, 128));
        *answer += '\n';
        if (!write_all(answers_out, *answer)) break;
    }
    close_app(state);
    worker_tray().stop();
    return 0;
}

}  // namespace mendrel::desktop
