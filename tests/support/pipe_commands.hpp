#pragma once
// What a test playing the browser reads from the agent's end of a DevTools
// pipe.

#include <unistd.h>

#include <string>

namespace mendrel::test {

// Reads one NUL-ended command text from the connection's write pipe;
// "<eof>" follows what was read when the pipe ended first.
inline std::string read_command(int fd) {
    std::string out;
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\0') return out;
        out += c;
    }
    return out + "<eof>";
}

}  // namespace mendrel::test
