/*
 * Reads memory figures from text files in /proc: the file is copied into a stack buffer, ended
 * with a zero byte and handed to a parser that works on text alone. A result of 0 also stands for
 * a file that would not open or a field that is not there.
 */
#include "platform/proc_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace mendrel::platform {

namespace {

// Field `index` of /proc/self/statm, in bytes; no allocation.
uint64_t own_statm_field(int index) {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return statm_field_bytes(buf, index, uint64_t(::sysconf(_SC_PAGESIZE)));
}

}  // namespace

// Skips `index` space-separated fields, counting from 0: for "10 7 3", index 1 and pages of 4096
// bytes it gives 7 * 4096 = 28672.
uint64_t statm_field_bytes(const char* text, int index, uint64_t page_size) {
    const char* p = text;
    for (int i = 0; i < index; ++i) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    uint64_t pages = 0;
    while (*p >= '0' && *p <= '9') pages = pages * 10 + uint64_t(*p++ - '0');
    return pages * page_size;
}

uint64_t own_data_bytes() { return own_statm_field(5); }
uint64_t own_resident_bytes() { return own_statm_field(1); }

uint64_t peak_resident_bytes(const char* status_path) {
    int fd = ::open(status_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    size_t got = 0;
    // One read may return only part of the file, so reading goes on until the end, an error or a
    // full buffer, with one byte kept for the terminator.
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
        if (got == sizeof buf - 1) break;
    }
    ::close(fd);
    buf[got] = '\0';
    return status_peak_bytes(buf);
}

uint64_t own_peak_resident_bytes() { return peak_resident_bytes("/proc/self/status"); }

uint64_t process_peak_resident_bytes(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    return peak_resident_bytes(path.c_str());
}

uint64_t status_peak_bytes(const char* text) {
    static const char kKey[] = "VmHWM:";
    for (const char* p = text; *p; ++p) {
        // The key counts only at the start of a line; testing `p == text` first keeps p[-1] from
        // reaching before the buffer.
        if ((p == text || p[-1] == '\n') && std::strncmp(p, kKey, sizeof kKey - 1) == 0) {
            p += sizeof kKey - 1;
            while (*p == ' ' || *p == '\t') ++p;
            uint64_t kib = 0;
            while (*p >= '0' && *p <= '9') kib = kib * 10 + uint64_t(*p++ - '0');
            // The kernel gives this figure in units of 1024 bytes: 2048 becomes 2097152.
            return kib * 1024;
        }
    }
    return 0;
}

}  // namespace mendrel::platform
