/*
 * Carries typed frames over a file descriptor and reads the process's memory figures from /proc. A
 * frame is a four-byte length in the machine's own byte order, one type byte and the body;
 * write_frame and frame_bytes build the same layout, which read_frame takes apart. Inside a body,
 * put_u32 and put_text append fields that FieldReader must read back in the same order.
 */
#include "runner/script/host/link.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace mendrel::runner::host {

namespace {

// A write may take only part of the bytes, so the loop goes on from where the last one stopped; a
// signal's interruption is retried and other errors give false.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool read_all(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The stream ended before n bytes came, so a cut-off frame is never taken for a whole one.
        if (r == 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Field `index` (0-based) of /proc/self/statm, in bytes; no allocation.
uint64_t statm_field(int index) {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* p = buf;
    // Each round skips one number and the spaces after it: in "500 120 30", index 1 stops at 120,
    // which with 4096-byte pages gives 491520 bytes.
    for (int i = 0; i < index; ++i) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    uint64_t pages = 0;
    while (*p >= '0' && *p <= '9') pages = pages * 10 + uint64_t(*p++ - '0');
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// A frame's head: the body's length, then its type.
void put_head(char (&head)[5], FrameType type, size_t body_size) {
    const uint32_t len = uint32_t(body_size);
    std::memcpy(head, &len, 4);
    head[4] = char(type);
}

}  // namespace

bool write_frame(int fd, FrameType type, std::string_view body) {
    char head[5];
    put_head(head, type, body.size());
    // Head and body in one call, so the reader wakes once per frame.
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(body.data()), body.size()}};
    ssize_t w;
    do {
        w = ::writev(fd, parts, 2);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return false;
    size_t sent = size_t(w);
    // A short write may end inside the head or the body. With a 10-byte body, 3 bytes sent leave 2
    // of the head and the whole body; 9 sent leave 6 of the body.
    if (sent < sizeof head) return write_all(fd, head + sent, sizeof head - sent) && write_all(fd, body.data(), body.size());
    sent -= sizeof head;
    return write_all(fd, body.data() + sent, body.size() - sent);
}

std::string frame_bytes(FrameType type, std::string_view body) {
    char head[5];
    put_head(head, type, body.size());
    std::string out(head, sizeof head);
    out.append(body);
    return out;
}

size_t write_some_now(int fd, std::string_view bytes) {
    ssize_t w;
    do {
        // Needs a socket. A closed peer gives an error instead of SIGPIPE, and a full buffer
        // returns at once.
        w = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    // 0 stands for a full buffer as well as an error; after a partial send the caller still holds
    // the unsent rest.
    return w > 0 ? size_t(w) : 0;
}

bool write_bytes(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }

std::optional<Frame> read_frame(int fd, size_t max_body) {
    char head[5];
    if (!read_all(fd, head, sizeof head)) return std::nullopt;
    uint32_t len = 0;
    std::memcpy(&len, head, 4);
    // Checked before the body is allocated, so a huge length costs no memory. The body stays
    // unread, so the descriptor no longer stands at a frame's start.
    if (len > max_body) return std::nullopt;
    Frame f{FrameType(uint8_t(head[4])), std::string(len, '\0')};
    if (!read_all(fd, f.body.data(), len)) return std::nullopt;
    return f;
}

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void put_text(std::string& out, std::string_view text) {
    put_u32(out, uint32_t(text.size()));
    out.append(text);
}

std::optional<uint32_t> FieldReader::u32() {
    // pos_ never passes the body's end, so the subtraction cannot wrap.
    if (body_.size() - pos_ < 4) return std::nullopt;
    uint32_t v = 0;
    std::memcpy(&v, body_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

std::optional<std::string_view> FieldReader::text() {
    auto len = u32();
    // When the text is cut short, its four length bytes have already been consumed.
    if (!len || body_.size() - pos_ < *len) return std::nullopt;
    auto out = body_.substr(pos_, *len);
    pos_ += *len;
    return out;
}

uint64_t peak_resident_bytes(const char* status_path) {
    int fd = ::open(status_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    size_t got = 0;
    for (;;) {
        // One byte is held back for the terminator that the scan below relies on.
        ssize_t n = ::read(fd, buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
        if (got == sizeof buf - 1) break;
    }
    ::close(fd);
    buf[got] = '\0';
    static const char kKey[] = "VmHWM:";
    for (const char* p = buf; *p; ++p) {
        // The key counts only at the start of a line. A line "VmHWM: 2048 kB" gives 2048 * 1024 =
        // 2097152 bytes; without such a line the result is 0.
        if ((p == buf || p[-1] == '\n') && std::strncmp(p, kKey, sizeof kKey - 1) == 0) {
            p += sizeof kKey - 1;
            while (*p == ' ' || *p == '\t') ++p;
            uint64_t kib = 0;
            while (*p >= '0' && *p <= '9') kib = kib * 10 + uint64_t(*p++ - '0');
            return kib * 1024;
        }
    }
    return 0;
}

// Field 5 of statm counts data and stack pages together; field 1 counts resident pages.
uint64_t data_bytes() { return statm_field(5); }
uint64_t resident_bytes() { return statm_field(1); }

}  // namespace mendrel::runner::host
