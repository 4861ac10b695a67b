#include "runner/engines/script/host/host_main.hpp"

#include <algorithm>
#include <clocale>
#include <new>
#include <cstdlib>
#include <thread>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/no_destructor.hpp"
#include "platform/allocator.hpp"
#include "platform/cpus.hpp"
#include "platform/fds.hpp"
#include "platform/machine.hpp"
#include "platform/proc_memory.hpp"
#include "platform/process.hpp"
#include "platform/shared_memory.hpp"
#include "platform/signals.hpp"
#include "runner/engines/script/bridge.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/limits.hpp"

namespace mendrel::runner::host {

namespace {

constexpr const char* kWarmUp =
    "JSON.parse(JSON.stringify([{ a: 1 }])); Object.freeze(Object.defineProperty({}, 'a', { value: 1 }));"
    "Object.getOwnPropertyNames({}); [1].join(); [1].pop(); [].push(1); String(new Error('x').stack);"
    "new TypeError('x'); String(1); Number('1');";

HostFlags* g_flags = nullptr;
// The socket to the agent, on the descriptor the agent handed over. Never
// closed: the host ends by exit_now, with the link open to its last frame.
const platform::UniqueFd& agent_link() {
    static const NoDestructor<platform::UniqueFd> link(kHostSocketFd);
    return *link;
}
uint64_t g_data_limit = 0;
// The script's engine, once made: an answer that finds no room frees the
// script's garbage before it is refused.
EngineContext* g_context = nullptr;

// The bytes of an answer the host holds while it makes it the script's
// value: they are the host's, not the script's, so a collection asked for
// to make room for them does not count them against the script. Both are
// on the script's thread.
uint64_t g_answer_held = 0;

class HeldAnswer {
public:
    explicit HeldAnswer(uint64_t bytes) : bytes_(bytes) { g_answer_held += bytes_; }
    ~HeldAnswer() { g_answer_held -= bytes_; }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

private:
    uint64_t bytes_;
};

void make_room() {
    if (g_context) g_context->collect_garbage();
}

void set_data_limit(uint64_t bytes) { platform::set_own_data_limit(bytes); }

// An allocation the engine cannot refuse gracefully ends the process: leave
// the agent a note of how full the data segment was.
void on_crash(int) {
    if (!g_flags) return;
    g_flags->crash_data.store(data_bytes());
    g_flags->peak_rss_seen.store(platform::own_peak_resident_bytes());
}

void catch_crashes() { platform::on_crash_signals(on_crash); }

std::string done_body(const std::optional<ScriptError>& error) {
    std::string body;
    put_u32(body, error ? 1 : 0);
    put_u32(body, error && error->line ? *error->line : 0);
    put_text(body, error ? error->message : std::string());
    return body;
}

std::string call_body(const ScriptRequest& request) {
    std::string body;
    put_text(body, request.op);
    put_u32(body, request.line ? *request.line : 0);
    json::Json args = json::Json::array();
    for (const auto& a : request.args) args.push_back(a);
    body += json::write(args);
    return body;
}

// Carries one request of the script to the agent and its answer back, on
// the script's own thread: the script waits for the answer anyway, and a
// thread between it and the link would only add two hand-offs per call.
bool forward_request(ScriptRequest request) {
    if (!write_frame(agent_link(), FrameType::Call, call_body(request))) platform::exit_now(3);
    auto reply = read_frame(agent_link(), kMaxAgentFrame, make_room);
    if (reply && reply->type == FrameType::Reply && reply->unheld) {
        request.reply.send(ScriptReply::err(answer_too_large(request.op)));
        return true;
    }
    if (!reply || reply->type != FrameType::Reply || reply->body.empty()) platform::exit_now(3);
    auto kind = ReplyKind(uint8_t(reply->body[0]));
    std::string_view rest = std::string_view(reply->body).substr(1);
    if (kind == ReplyKind::Ok) {
        const HeldAnswer held(reply->body.capacity());
        for (int attempt = 0;; ++attempt) {
            try {
                request.reply.send(ScriptReply::ok(json::parse(rest)));
            } catch (const std::bad_alloc&) {
                if (attempt == 0) {
                    make_room();
                    continue;
                }
                request.reply.send(ScriptReply::err(answer_too_large(request.op)));
            } catch (const std::exception&) {
                request.reply.send(ScriptReply::err("the run sent an unreadable answer"));
            }
            break;
        }
    } else if (kind == ReplyKind::Err) {
        request.reply.send(ScriptReply::err(std::string(rest)));
    }
    // Dropped: the reply slot closes unanswered with the request.
    return true;
}

}  // namespace

int script_host_main() {
    // The answers a script takes run to megabytes each: freed, they go back
    // to the system rather than stay in the heap its limit counts.
    platform::give_back_large_blocks();
    std::setlocale(LC_CTYPE, "C.UTF-8");
    platform::ignore_sigpipe();
    platform::UniqueFd flags_file(kHostFlagsFd);
    void* page = platform::map_shared(flags_file, sizeof(HostFlags));
    if (page == nullptr) return 2;
    g_flags = static_cast<HostFlags*>(page);
    platform::close_fd(std::move(flags_file));
    try {
        engine_init();
    } catch (const std::exception& e) {
        write_frame(agent_link(), FrameType::Done,
                    done_body(ScriptError{std::string("script engine: ") + e.what(), std::nullopt}));
        return 1;
    }
    int status = 0;
    run_with_stack(kScriptThreadStack, [&] {
        EngineOptions options;
        options.memory_limit = kScriptMemoryLimit;
        options.stack_limit = kScriptStackLimit;
        options.measure_memory = false;
        options.interrupt = [] { return g_flags->stop.load() != 0; };
        // The collector needs room to free memory: it gets a little more
        // while it runs. Whatever it left above the limit ends the script.
        bool over = false;
        int collecting = 0;  // a minor collection may run inside a major one
        options.on_collection = [&over, &collecting](bool begins) {
            collecting = std::max(0, collecting + (begins ? 1 : -1));
            set_data_limit(collecting > 0 ? g_data_limit + kCollectorRoom : g_data_limit);
            if (collecting == 0) over = data_bytes() > g_data_limit + g_answer_held;
        };
        options.out_of_memory = [&over] { return over; };
        std::unique_ptr<EngineContext> context;
        try {
            context = std::make_unique<EngineContext>(std::move(options));
        } catch (const Error& e) {
            write_frame(agent_link(), FrameType::Done,
                        done_body(ScriptError{"script engine: " + e.display(), std::nullopt}));
            status = 1;
            return;
        }
        g_context = context.get();
        // The standard objects the prelude uses are made now, while no run
        // waits; the statement leaves nothing behind in the global object.
        context->eval(kWarmUp, EvalOptions{});
        auto sender = RequestSender::direct(forward_request);
        // So are the bridge and the prelude: a run's hand-over is then its
        // params and its script.
        auto prepared = prepare_engine_context(*context, sender);
        if (auto* error = std::get_if<ScriptError>(&prepared)) {
            write_frame(agent_link(), FrameType::Done, done_body(*error));
            status = 1;
            return;
        }
        catch_crashes();

        // From here on the script's memory counts against the limit.
        g_data_limit = data_bytes() + kScriptMemoryLimit;
        g_flags->data_limit.store(g_data_limit);
        g_flags->ready_rss.store(resident_bytes());
        set_data_limit(g_data_limit);
        if (!write_frame(agent_link(), FrameType::Ready, {})) {
            status = 1;
            return;
        }
        auto job = read_frame(agent_link(), kMaxAgentFrame);
        if (!job || job->type != FrameType::Job) {
            status = 1;
            return;
        }
        FieldReader fields(job->body);
        auto script = fields.text();
        auto lines = fields.text();
        std::string_view params = fields.rest();
        std::optional<ScriptError> result;
        if (!script || !lines) {
            result = ScriptError{"script engine: the job was unreadable", std::nullopt};
        } else {
            result = run_prepared_context(*context, std::move(std::get<PreparedBridge>(prepared)), std::move(sender),
                                          params, *script, *lines);
        }
        g_flags->peak_rss_seen.store(platform::own_peak_resident_bytes());
        write_frame(agent_link(), FrameType::Done, done_body(result));
        // Nothing of the run outlives the process: no teardown, which could
        // only fail for want of memory.
        platform::exit_now(0);
    });
    platform::exit_now(status);
}

}  // namespace mendrel::runner::host
