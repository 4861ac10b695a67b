#include "desktop/worker/stderr_line.hpp"

#include <unistd.h>

#include <cstdio>

namespace mendrel::desktop {

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

void write_stderr_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(2, whole.data() + done, whole.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace mendrel::desktop
