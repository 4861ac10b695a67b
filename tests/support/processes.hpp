#pragma once
// The machine's processes as /proc shows them, for tests that look for a
// program's children or a group's members.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace mendrel::test {

struct ProcessEntry {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Every process still listed; one that ended meanwhile is left out.
inline std::vector<ProcessEntry> process_entries() {
    std::vector<ProcessEntry> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        try {
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // it ended between the listing and the read ("No such process"): it runs no more
        }
        // pid (comm) state ppid pgrp ...
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        ProcessEntry e;
        e.pid = static_cast<pid_t>(std::stol(name));
        long parent = 0, group = 0;
        if (!(rest >> e.state >> parent >> group)) continue;
        e.parent = static_cast<pid_t>(parent);
        e.group = static_cast<pid_t>(group);
        out.push_back(e);
    }
    return out;
}

// The process's arguments joined by NUL bytes; empty once it ended.
inline std::string process_command_line(pid_t pid) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
}

// Every process descended from `root` now, by parent links.
inline std::vector<pid_t> process_descendants(pid_t root) {
    const auto all = process_entries();
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (const auto& e : all)
            if (e.parent == pid) {
                out.push_back(e.pid);
                todo.push_back(e.pid);
            }
    }
    return out;
}

}  // namespace mendrel::test
