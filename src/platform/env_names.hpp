#pragma once
// The names of the environment variables the agent reads, in one place, each
// with what it does. The command line's own variables (one per option) are
// declared with their options in the agent's command table; those named
// here are read elsewhere too.

#include "core/log.hpp"

namespace mendrel::platform::env_names {

// --- The agent's settings and credentials ---

// The log's filter (directives such as "info,mdr_runner=debug"); read by
// the log itself, below this layer.
inline constexpr const char* kLog = log::kLogVariable;
// Set and not empty: the log on a terminal has no colours; read by the log.
inline constexpr const char* kNoColor = log::kNoColorVariable;
// The runner token the service uses when it has no stored state, with
// `kInstanceId`; never passed on to a child.
inline constexpr const char* kAgentToken = "MENDREL_AGENT_TOKEN";
// The instance id that goes with `kAgentToken`.
inline constexpr const char* kInstanceId = "MENDREL_INSTANCE_ID";
// The enrollment token, for `install` and `enroll` instead of asking for
// it; never passed on to a child.
inline constexpr const char* kEnrollmentToken = "MENDREL_ENROLLMENT_TOKEN";
// The desktop account's password for the autologon `install` sets up,
// instead of asking for it; never passed on to a child.
inline constexpr const char* kDesktopPassword = "MENDREL_DESKTOP_PASSWORD";
// Set: `install` keeps the autologon of an existing configuration.
inline constexpr const char* kKeepAutologon = "MENDREL_KEEP_AUTOLOGON";
// The prefix of a local run's secret values: the Secret's name follows, a
// to z in capitals; never passed on to a child.
inline constexpr const char* kSecretPrefix = "MENDREL_SECRET_";
// The Chromium executable, before any other place it is looked for.
inline constexpr const char* kChromium = "MENDREL_CHROMIUM";
// The Chromium executable, after `kChromium`.
inline constexpr const char* kChromePath = "CHROME_PATH";

// --- The machine this platform stands in for ---

// The folder that stands for the machine's system (its services, registry
// and the desktop's description); default: "system" in the state folder.
inline constexpr const char* kSystemRoot = "MENDREL_SYSTEM_ROOT";
// The simulated desktop's description file; default: "desktop.json" in the
// system folder.
inline constexpr const char* kSimDesktop = "MENDREL_SIM_DESKTOP";
// The simulated session a process belongs to: this process's own (default
// 1), and, read from another process's environment, its session (none
// without it).
inline constexpr const char* kSimSession = "MENDREL_SIM_SESSION";
// The processors the process may use, instead of its affinity and cgroup
// quota.
inline constexpr const char* kSimCores = "MENDREL_SIM_CORES";
// The folder of the service records, through which the manager hands a
// service it started its connection.
inline constexpr const char* kServiceDispatcher = "MENDREL_SERVICE_DISPATCHER";

// --- The operating system's and the user's ---

// The folders searched for programs.
inline constexpr const char* kPath = "PATH";
// The temporary folder (read by the standard library); a browser is handed
// its own.
inline constexpr const char* kTmpDir = "TMPDIR";
// The Windows folder (its System32 tools, the service account's profile).
inline constexpr const char* kWindowsRoot = "SystemRoot";
// The machine's folder of programs' data (the agent's state under it).
inline constexpr const char* kProgramData = "ProgramData";
// The machine's folder of installed programs.
inline constexpr const char* kProgramFiles = "ProgramFiles";
// The account's name.
inline constexpr const char* kUser = "USER";
// The account's name, as Windows gives it.
inline constexpr const char* kUserName = "USERNAME";
// The account's domain, as Windows gives it.
inline constexpr const char* kUserDomain = "USERDOMAIN";
// The account's profile folder (the system account's tells the service).
inline constexpr const char* kUserProfile = "USERPROFILE";
// The proxies: each read in capitals, then in small letters.
inline constexpr const char* kHttpsProxy = "HTTPS_PROXY";
inline constexpr const char* kHttpsProxyLower = "https_proxy";
inline constexpr const char* kHttpProxy = "HTTP_PROXY";
inline constexpr const char* kHttpProxyLower = "http_proxy";
inline constexpr const char* kAllProxy = "ALL_PROXY";
inline constexpr const char* kAllProxyLower = "all_proxy";
// The hosts reached without a proxy.
inline constexpr const char* kNoProxy = "NO_PROXY";
inline constexpr const char* kNoProxyLower = "no_proxy";

}  // namespace mendrel::platform::env_names
