#pragma once
// A process's memory as /proc tells it. Every reader here allocates nothing
// and is async-signal-safe: a crash handler may call them.

#include <sys/types.h>

#include <cstdint>

namespace mendrel::platform {

// This process's data segment (private writable memory, as RLIMIT_DATA
// counts it), from /proc/self/statm; 0 when unknown.
uint64_t own_data_bytes();
// This process's resident memory, from /proc/self/statm; 0 when unknown.
uint64_t own_resident_bytes();
// Field `index` (0-based, in pages) of a statm text, in bytes.
uint64_t statm_field_bytes(const char* text, int index, uint64_t page_size);

// The peak resident memory (VmHWM) of the process whose status file is at
// `status_path` ("/proc/self/status", "/proc/<pid>/status"); 0 when unknown.
uint64_t peak_resident_bytes(const char* status_path);
// The same of this process.
uint64_t own_peak_resident_bytes();
// The same of the process `pid` (this one allocates).
uint64_t process_peak_resident_bytes(pid_t pid);
// The VmHWM line of a status text, in bytes; 0 when it has none.
uint64_t status_peak_bytes(const char* text);

}  // namespace mendrel::platform
