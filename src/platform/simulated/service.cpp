#include "platform/simulated/service.hpp"

#include <mutex>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/record.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {

std::atomic<int> g_open_handles{0};

const json::RecordDesc<ServiceRecord>& record_desc() {
    using json::field;
    using P = json::Presence;
    static const json::RecordDesc<ServiceRecord> desc{
        "ServiceRecord",
        {
            field<&ServiceRecord::state, json::U32>("state", P::defaulted),
            field<&ServiceRecord::start_type, json::Str>("start_type", P::defaulted),
            field<&ServiceRecord::binary_path, json::Str>("binary_path", P::defaulted),
            field<&ServiceRecord::arguments, json::ListOf<json::Str>>("arguments", P::defaulted),
            field<&ServiceRecord::description, json::Str>("description", P::defaulted),
            field<&ServiceRecord::denied_access, json::U32>("denied_access", P::defaulted),
            field<&ServiceRecord::start_failure, json::I32>("start_failure", P::defaulted),
            field<&ServiceRecord::start_count, json::U64>("start_count", P::defaulted),
            field<&ServiceRecord::last_start_args, json::ListOf<json::Str>>("last_start_args", P::defaulted),
            field<&ServiceRecord::service_exit_code, json::U32>("service_exit_code", P::defaulted),
            field<&ServiceRecord::display_name, json::Str>("display_name", P::defaulted),
            field<&ServiceRecord::service_type, json::Str>("service_type", P::defaulted),
            field<&ServiceRecord::error_control, json::Str>("error_control", P::defaulted),
            field<&ServiceRecord::account, json::Str>("account", P::defaulted),
            field<&ServiceRecord::command_line, json::Str>("command_line", P::defaulted),
            field<&ServiceRecord::failure_reset_s, json::U32>("failure_reset_s", P::defaulted),
            field<&ServiceRecord::failure_restart_ms, json::ListOf<json::U32>>("failure_restart_ms", P::defaulted),
            field<&ServiceRecord::failure_actions_on_non_crash, json::Bool>("failure_actions_on_non_crash",
                                                                              P::defaulted),
        },
    };
    return desc;
}

std::string record_text(const ServiceRecord& r) {
    json::Json v = json::Json::object();
    v["state"] = r.state;
    v["start_type"] = r.start_type;
    v["binary_path"] = r.binary_path;
    v["arguments"] = r.arguments;
    v["description"] = r.description;
    v["denied_access"] = r.denied_access;
    v["start_failure"] = r.start_failure;
    v["start_count"] = r.start_count;
    v["last_start_args"] = r.last_start_args;
    v["service_exit_code"] = r.service_exit_code;
    v["display_name"] = r.display_name;
    v["service_type"] = r.service_type;
    v["error_control"] = r.error_control;
    v["account"] = r.account;
    v["command_line"] = r.command_line;
    v["failure_reset_s"] = r.failure_reset_s;
    v["failure_restart_ms"] = r.failure_restart_ms;
    v["failure_actions_on_non_crash"] = r.failure_actions_on_non_crash;
    return json::write(v);
}

bool valid_service_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return name != "." && name != "..";
}

// Starts the service's binary in a session of its own, detached from the
// caller (a grandchild, so nobody has to reap it), its standard streams on
// /dev/null, with the dispatcher connection in its environment.
void spawn_service_process(const std::filesystem::path& services, const std::string& rec_name,
                           const ServiceRecord& rec, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{rec.binary_path};
    argv_text.insert(argv_text.end(), rec.arguments.begin(), rec.arguments.end());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string entry = std::string(env_names::kServiceDispatcher) + "=";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind(entry, 0) != 0) env_text.emplace_back(*e);
    env_text.push_back(entry + services.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The service's pid comes back on this pipe, so that the manager knows
    // the process from its start on.
    int pid_pipe[2];
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) throw os_error(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(pid_pipe[0]);
        ::close(pid_pipe[1]);
        throw os_error(err);
    }
    if (child == 0) {
        ::setsid();
        const pid_t service = ::fork();
        if (service != 0) ::_exit(service < 0 ? 1 : 0);
        const pid_t me = ::getpid();
        if (::write(pid_pipe[1], &me, sizeof me) != static_cast<ssize_t>(sizeof me)) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pid_pipe[1]);
    pid_t service = 0;
    ssize_t got;
    do {
        got = ::read(pid_pipe[0], &service, sizeof service);
    } while (got < 0 && errno == EINTR);
    ::close(pid_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof service) && service > 0)
        write_file_atomic(services / (rec_name + ".pid"), std::to_string(service));
}

// Whether the process still runs: an ended one that nobody reaped yet (the
// service's parent is whoever adopted it) counts as ended.
bool process_lives(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

ServiceRecord read_record_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        int code = errno == ENOENT ? win::service_does_not_exist : win::access_denied;
        throw SystemError(code);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return json::record_from_value(json::parse(ss.str()), record_desc());
    } catch (const Error& e) {
        throw Error(e.display()).context(fmt::format("service record {}", file.string()));
    }
}

}  // namespace

std::string system_error_text(int code) {
    std::string_view text;
    switch (code) {
        case win::access_denied: text = "Access is denied."; break;
        case win::invalid_parameter: text = "The parameter is incorrect."; break;
        case win::service_already_running: text = "An instance of the service is already running."; break;
        case win::service_disabled:
            text = "The service cannot be started, either because it is disabled or because it has no "
                   "enabled devices associated with it.";
            break;
        case win::service_does_not_exist: text = "The specified service does not exist as an installed service."; break;
        case win::service_cannot_accept_ctrl: text = "The service cannot accept control messages at this time."; break;
        case win::service_exists: text = "The specified service already exists."; break;
        case 1063: text = "The service process could not connect to the service controller."; break;
        case 2: text = "The system cannot find the file specified."; break;
        case win::service_not_active: text = "The service has not been started."; break;
        case 1326: text = "The user name or password is incorrect."; break;
        case 1332: text = "No mapping between account names and security IDs was done."; break;
        default: return fmt::format("Unknown error {} (os error {})", code, code);
    }
    return fmt::format("{} (os error {})", text, code);
}

SystemError::SystemError(int code) : Error(system_error_text(code)), code_(code) {}

namespace {

std::mutex g_state_folder_mutex;
std::optional<std::filesystem::path> g_state_folder;

}  // namespace

void use_state_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(g_state_folder_mutex);
    g_state_folder = std::move(folder);
}

std::filesystem::path system_root() {
    if (auto v = env_bytes(env_names::kSystemRoot); v && !v->empty()) return *v;
    {
        std::lock_guard lock(g_state_folder_mutex);
        if (g_state_folder) return *g_state_folder / "system";
    }
    return default_state_dir() / "system";
}

ServiceManager::ServiceManager(std::filesystem::path root) : root_(std::move(root)), open_(true) {
    ++g_open_handles;
}

ServiceManager::ServiceManager(ServiceManager&& other) noexcept : root_(std::move(other.root_)), open_(other.open_) {
    other.open_ = false;
}

ServiceManager::~ServiceManager() {
    if (open_) --g_open_handles;
}

int ServiceManager::open_handles_for_testing() { return g_open_handles.load(); }

ServiceManager ServiceManager::open(uint32_t access) { return open_at(system_root(), access); }

// The store is created with its first service; a missing store holds none.
ServiceManager ServiceManager::open_at(std::filesystem::path root, uint32_t /*access*/) {
    std::error_code ec;
    auto st = std::filesystem::status(root, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw SystemError(win::access_denied);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) throw SystemError(win::access_denied);
    return ServiceManager(std::move(root));
}

ServiceHandle ServiceManager::open_service(std::string_view name, uint32_t access) const {
    if (!valid_service_name(name)) throw SystemError(win::invalid_parameter);
    auto file = root_ / "services" / (std::string(name) + ".json");
    ServiceRecord rec = read_record_file(file);
    if ((rec.denied_access & access) != 0) throw SystemError(win::access_denied);
    return ServiceHandle(std::move(file), access);
}

ServiceHandle ServiceManager::create_service(std::string_view name, const ServiceRecord& record) const {
    if (!valid_service_name(name)) throw SystemError(win::invalid_parameter);
    auto file = root_ / "services" / (std::string(name) + ".json");
    if (std::filesystem::exists(file)) throw SystemError(win::service_exists);
    create_private_dirs(root_ / "services");
    write_file_atomic(file, record_text(record));
    return ServiceHandle(std::move(file), ~0u);
}

ServiceHandle::ServiceHandle(std::filesystem::path file, uint32_t access)
    : file_(std::move(file)), access_(access), open_(true) {
    ++g_open_handles;
}

ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept
    : file_(std::move(other.file_)), access_(other.access_), open_(other.open_) {
    other.open_ = false;
}

ServiceHandle::~ServiceHandle() {
    if (open_) --g_open_handles;
}

uint32_t ServiceHandle::query_state() const {
    if ((access_ & win::service_query_status) == 0) throw SystemError(win::access_denied);
    ServiceRecord rec = read_record_file(file_);
    if (rec.state == static_cast<uint32_t>(ServiceState::stopped)) return rec.state;
    // A service whose process is gone has stopped, whether or not it said
    // so (the manager sees its process end).
    const auto pid_file = file_.parent_path() / (file_.stem().string() + ".pid");
    long pid = 0;
    try {
        pid = std::stol(read_file(pid_file));
    } catch (...) {
        return rec.state;
    }
    if (pid > 0 && !process_lives(static_cast<pid_t>(pid))) {
        rec.state = static_cast<uint32_t>(ServiceState::stopped);
        update(rec);
        std::error_code ec;
        std::filesystem::remove(pid_file, ec);
    }
    return rec.state;
}

ServiceRecord ServiceHandle::record() const { return read_record_file(file_); }

void ServiceHandle::update(const ServiceRecord& record) const { write_file_atomic(file_, record_text(record)); }

void ServiceHandle::remove() const {
    if ((access_ & win::service_delete) == 0) throw SystemError(win::access_denied);
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) throw os_error(ec.value());
}

void ServiceHandle::start(const std::vector<std::string>& args) const {
    if ((access_ & win::service_start) == 0) throw SystemError(win::access_denied);
    ServiceRecord rec = read_record_file(file_);
    if (rec.start_type == "disabled") throw SystemError(win::service_disabled);
    switch (rec.state) {
        case static_cast<uint32_t>(ServiceState::stopped): break;
        case static_cast<uint32_t>(ServiceState::stop_pending):
            throw SystemError(win::service_cannot_accept_ctrl);
        default: throw SystemError(win::service_already_running);
    }
    if (rec.start_failure != 0) throw SystemError(rec.start_failure);
    rec.state = static_cast<uint32_t>(ServiceState::start_pending);
    rec.start_count += 1;
    rec.last_start_args = args;
    update(rec);
    if (::access(rec.binary_path.c_str(), X_OK) == 0) spawn_service_process(file_.parent_path(), file_.stem().string(), rec, args);
}

void ServiceHandle::stop() const {
    if ((access_ & win::service_stop) == 0) throw SystemError(win::access_denied);
    ServiceRecord rec = read_record_file(file_);
    if (rec.state == static_cast<uint32_t>(ServiceState::stopped)) throw SystemError(win::service_not_active);
    // The process the service runs in, as the start recorded it.
    bool signalled = false;
    try {
        const std::string text = read_file(file_.parent_path() / (file_.stem().string() + ".pid"));
        const long pid = std::stol(text);
        signalled = pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
    } catch (...) {
    }
    if (signalled) {
        if (rec.state != static_cast<uint32_t>(ServiceState::stop_pending)) {
            rec.state = static_cast<uint32_t>(ServiceState::stop_pending);
            update(rec);
        }
        return;
    }
    // No process answers for it: nothing is left to stop.
    rec.state = static_cast<uint32_t>(ServiceState::stopped);
    update(rec);
}

}  // namespace mendrel::platform
