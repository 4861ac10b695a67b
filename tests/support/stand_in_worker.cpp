// A stand-in for the desktop worker: speaks the worker link over its
// standard streams and answers as a script says, so that the agent's client
// can be driven through real pipes.
//
// The script is the JSON text of MENDREL_STAND_IN, else the `worker` member
// of the simulated desktop's description ($MENDREL_SIM_DESKTOP). Without one
// every request is answered with null and "hello" with a protocol-5 Hello.
//
//   {"hello": <ok value> | "none" | "fail",     // the answer to hello
//    "start": [actions],                         // before the first request
//    "ops": {"<op>": [[actions], [actions], ...]}}  // per request of that op,
//                                                   // the last list repeating
// Actions: {"ok": value} {"fail": text} {"error": text} {"echo": true} (the
// request as ok) {"raw": text} ("{id}" replaced by the request id)
// {"stderr": text} {"stall": true} (no answer) {"hold": true} (answered after
// the next request's answer) {"exit": code} {"env": name} (ok: its value)
// {"args": true} (ok: the command line) {"big": n} (n bytes of an answer
// line without its end) {"invalid_utf8": true} (a line that is not UTF-8).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"

using mendrel::json::Json;

namespace {

Json load_script() {
    if (const char* text = std::getenv("MENDREL_STAND_IN")) return mendrel::json::parse(text);
    if (const char* path = std::getenv("MENDREL_SIM_DESKTOP")) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        Json doc = mendrel::json::parse(s.str());
        if (doc.contains("worker")) return doc["worker"];
    }
    return Json::object();
}

void out_line(const std::string& line) {
    std::string l = line + "\n";
    size_t done = 0;
    while (done < l.size()) {
        ssize_t n = ::write(1, l.data() + done, l.size() - done);
        if (n <= 0) std::exit(0);
        done += static_cast<size_t>(n);
    }
}

void err_line(const std::string& line) {
    std::string l = line + "\n";
    if (::write(2, l.data(), l.size()) < 0) std::exit(0);
}

std::string ok_line(uint64_t id, const Json& v) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":" + mendrel::json::write(v) + "}";
}

std::string replace_id(std::string text, uint64_t id) {
    for (size_t p; (p = text.find("{id}")) != std::string::npos;) text.replace(p, 4, std::to_string(id));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Json script = load_script();
    std::vector<std::string> args(argv, argv + argc);
    std::map<std::string, size_t> served;
    std::vector<std::string> held;

    auto run = [&](const Json& actions, uint64_t id, const Json& request) {
        bool answered = false;
        bool hold = false;
        std::vector<std::string> lines;
        for (const auto& a : actions) {
            if (a.contains("stderr")) err_line(a["stderr"].get<std::string>());
            if (a.contains("exit")) std::exit(a["exit"].get<int>());
            if (a.contains("stall")) answered = true;
            if (a.contains("hold")) hold = true;
            if (a.contains("raw")) {
                lines.push_back(replace_id(a["raw"].get<std::string>(), id));
                answered = true;
            }
            if (a.contains("ok")) {
                lines.push_back(ok_line(id, a["ok"]));
                answered = true;
            }
            if (a.contains("echo")) {
                lines.push_back(ok_line(id, request));
                answered = true;
            }
            if (a.contains("env")) {
                const char* v = std::getenv(a["env"].get<std::string>().c_str());
                lines.push_back(ok_line(id, v ? Json(v) : Json()));
                answered = true;
            }
            if (a.contains("big")) {
                // an answer line that never ends
                std::string chunk(1 << 20, 'x');
                for (size_t n = a["big"].get<size_t>(); n > 0;) {
                    size_t k = std::min(n, chunk.size());
                    if (::write(1, chunk.data(), k) <= 0) std::exit(0);
                    n -= k;
                }
                answered = true;
            }
            if (a.contains("invalid_utf8")) {
                lines.push_back("\xff");
                answered = true;
            }
            if (a.contains("args")) {
                lines.push_back(ok_line(id, Json(args)));
                answered = true;
            }
            for (const char* kind : {"fail", "error"}) {
                if (!a.contains(kind)) continue;
                Json err{{"kind", kind}, {"message", a[kind]}};
                lines.push_back("{\"id\":" + std::to_string(id) + ",\"err\":" + mendrel::json::write(err) + "}");
                answered = true;
            }
        }
        if (!answered) lines.push_back(ok_line(id, Json()));
        if (hold) {
            for (auto& l : lines) held.push_back(l);
            return;
        }
        for (const auto& l : lines) out_line(l);
        for (const auto& l : held) out_line(l);
        held.clear();
    };

    if (script.contains("start")) run(script["start"], 0, Json());

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Json request;
        try {
            request = mendrel::json::parse(line);
        } catch (const std::exception&) {
            out_line(R"({"id":0,"err":{"kind":"error","message":"unreadable request"}})");
            continue;
        }
        uint64_t id = request.value("id", uint64_t{0});
        std::string op = request.value("op", std::string());
        if (op == "hello") {
            Json hello = script.contains("hello") ? script["hello"]
                                                  : Json{{"protocol", 5},
                                                         {"version", "1.1.0"},
                                                         {"session", 1},
                                                         {"user", "PC\\tester"},
                                                         {"interactive", true},
                                                         {"screen", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}};
            if (hello == "none") continue;
            if (hello == "fail") {
                out_line("{\"id\":" + std::to_string(id) + R"(,"err":{"kind":"fail","message":"no desktop"}})");
                continue;
            }
            out_line(ok_line(id, hello));
            continue;
        }
        Json actions = Json::array();
        if (script.contains("ops") && script["ops"].contains(op)) {
            const Json& lists = script["ops"][op];
            size_t n = served[op]++;
            actions = lists.at(std::min(n, lists.size() - 1));
        }
        run(actions, id, request);
    }
    return 0;
}
