#include "desktop/stderr_line.hpp"

#include <string>

#include "core/terminal_text.hpp"
#include "platform/fds.hpp"

namespace mendrel::desktop {

void write_stderr_line(std::string_view line) {
    std::string whole = escape_controls(line, false);
    whole += '\n';
    size_t done = 0;
    while (done < whole.size()) {
        const auto n = platform::write_some(2, whole.data() + done, whole.size() - done);
        if (!n.ok() || n.value() == 0) return;
        done += n.value();
    }
}

}  // namespace mendrel::desktop
