#pragma once
// A stand-in for the service's agent listener on the tests' HTTP server:
// keep-alive connections over HTTP or HTTPS (optionally requiring a client
// certificate), every exchange recorded (time, method, target, headers in
// order and case, raw body, multipart parts), each endpoint answered from a
// scripted queue first and otherwise played: enrollment by the enrollment
// token, the other calls by the runner token (401 for any other bearer),
// case and exploration polls held until the listener stops.

#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace mendrel::test {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string content_type;
    std::string data;
};

// The parts of a multipart body, or none when it is not one.
inline std::optional<std::vector<FormPart>> form_parts(const std::string& content_type, const std::string& body) {
    auto at = content_type.find("boundary=");
    if (content_type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) return std::nullopt;
    std::string boundary = content_type.substr(at + 9);
    if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    const std::string delim = "--" + boundary;
    std::vector<FormPart> parts;
    size_t pos = body.find(delim);
    if (pos == std::string::npos) return std::nullopt;
    for (;;) {
        pos += delim.size();
        if (body.compare(pos, 2, "--") == 0) break;
        if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return std::nullopt;
        std::string head = body.substr(pos, head_end - pos);
        size_t next = body.find("\r\n" + delim, head_end + 4);
        if (next == std::string::npos) return std::nullopt;
        FormPart part;
        part.data = body.substr(head_end + 4, next - head_end - 4);
        size_t line_start = 0;
        while (line_start <= head.size()) {
            size_t line_end = head.find("\r\n", line_start);
            if (line_end == std::string::npos) line_end = head.size();
            std::string line = head.substr(line_start, line_end - line_start);
            std::string lower = line;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto quoted = [&](const std::string& key) -> std::optional<std::string> {
                auto k = line.find(key + "=\"");
                if (k == std::string::npos) return std::nullopt;
                k += key.size() + 2;
                return line.substr(k, line.find('"', k) - k);
            };
            if (lower.rfind("content-disposition:", 0) == 0) {
                if (auto n = quoted("name")) part.name = *n;
                part.file_name = quoted("filename");
            } else if (lower.rfind("content-type:", 0) == 0) {
                part.content_type = line.substr(13);
                while (!part.content_type.empty() && part.content_type.front() == ' ')
                    part.content_type.erase(part.content_type.begin());
            }
            line_start = line_end + 2;
        }
        parts.push_back(std::move(part));
        pos = next + 2;
    }
    return parts;
}

// A scripted answer of one endpoint.
struct ListenerAnswer {
    unsigned status = 200;
    HttpHeaders headers;  // sent as given, before the length
    std::string body;
    std::chrono::milliseconds delay{0};
    bool hold = false;              // never answered while the listener runs
    bool close_unanswered = false;  // the connection is closed with nothing sent
    bool endless = false;           // a body without end
    bool keep_open = true;          // false: "Connection: close" after the answer
};

inline ListenerAnswer answer(unsigned status, std::string body, HttpHeaders headers = {}) {
    ListenerAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

struct FakeListenerOptions {
    bool tls = false;
    bool client_auth = false;
    uint16_t port = 0;
    std::string enrollment_token = "enroll-secret";
    std::string runner_token = "runner-secret";
    std::string instance_id = "instance-1";
};

class FakeListener {
public:
    using Options = FakeListenerOptions;

    explicit FakeListener(Options options = {})
        : options_(std::move(options)),
          server_([this](const HttpRequest& r) { return serve(r); },
                  HttpServerOptions{.host = "127.0.0.1",
                                    .port = options_.port,
                                    .tls = options_.tls,
                                    .client_auth = options_.client_auth,
                                    .keep_alive = true}) {}

    std::string url() const { return server_.base(); }
    uint16_t port() const { return server_.port(); }
    HttpServer& server() { return server_; }
    const Options& options() const { return options_; }

    // Queues an answer for the endpoint (the path after
    // "/agent/v1/mendrel-agent/", such as "checkin" or "live/<view>"); the
    // queue is served first, in order.
    void script(const std::string& endpoint, ListenerAnswer a) {
        std::lock_guard lock(mutex_);
        scripts_[endpoint].push_back(std::move(a));
    }

    std::vector<HttpRequest> exchanges() { return server_.requests(); }
    // The requests to one endpoint.
    std::vector<HttpRequest> exchanges(const std::string& endpoint) {
        std::vector<HttpRequest> out;
        for (auto& r : server_.requests())
            if (r.path() == kPrefix + endpoint) out.push_back(r);
        return out;
    }

    // Blocks until the endpoint has had at least `n` exchanges, woken by
    // each request the listener records; false when `limit` passed first.
    bool wait_exchanges(const std::string& endpoint, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(90)) {
        const std::string path = kPrefix + endpoint;
        return server_.wait_requests(
            [&](const std::vector<HttpRequest>& seen) {
                return static_cast<size_t>(std::count_if(seen.begin(), seen.end(),
                                                         [&](const HttpRequest& r) { return r.path() == path; })) >= n;
            },
            limit);
    }

    static inline const std::string kPrefix = "/agent/v1/mendrel-agent/";

private:
    static HttpReply build(const ListenerAnswer& a) {
        HttpReply r;
        auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(a.status));
        std::string raw = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason) + "\r\n";
        for (const auto& [k, v] : a.headers) raw += k + ": " + v + "\r\n";
        if (a.endless) {
            raw += "Connection: close\r\n\r\n";
        } else {
            raw += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
            if (!a.keep_open) raw += "Connection: close\r\n";
            raw += "\r\n" + a.body;
        }
        r.raw = std::move(raw);
        r.delay = a.delay;
        r.hang = a.hold;
        r.close_unanswered = a.close_unanswered;
        r.endless = a.endless;
        return r;
    }

    HttpReply serve(const HttpRequest& r) {
        std::string path = r.path();
        if (path.rfind(kPrefix, 0) != 0) return build(answer(404, "not found"));
        std::string endpoint = path.substr(kPrefix.size());
        {
            std::lock_guard lock(mutex_);
            auto it = scripts_.find(endpoint);
            if (it != scripts_.end() && !it->second.empty()) {
                auto a = std::move(it->second.front());
                it->second.pop_front();
                return build(a);
            }
        }
        return build(play(endpoint, r));
    }

    // What a well-behaved listener answers.
    ListenerAnswer play(const std::string& endpoint, const HttpRequest& r) {
        auto bearer = r.headers.count("authorization") ? r.headers.at("authorization") : std::string();
        const std::string json = "application/json";
        if (endpoint == "enroll") {
            if (bearer != "Bearer " + options_.enrollment_token) return answer(401, "invalid enrollment token");
            return answer(200,
                          R"({"instance_id":")" + options_.instance_id + R"(","token":")" + options_.runner_token +
                              R"("})",
                          {{"Content-Type", json}});
        }
        if (bearer != "Bearer " + options_.runner_token) return answer(401, "invalid runner token");
        if (endpoint == "checkin") return answer(200, R"({"next_checkin_s":60})", {{"Content-Type", json}});
        if (endpoint == "config") return answer(200, R"({"abi":1,"revision":1,"monitors":[]})", {{"Content-Type", json}});
        if (endpoint == "cases/poll" || endpoint == "explore/poll") {
            ListenerAnswer held;
            held.hold = true;
            return held;
        }
        if (endpoint == "results") return answer(200, receipts(r), {{"Content-Type", json}});
        if (endpoint == "explore/answers" || endpoint == "unpair") return answer(204, "");
        if (endpoint.rfind("live/", 0) == 0) return answer(200, R"({"watching":true})", {{"Content-Type", json}});
        return answer(404, "not found");
    }

public:
    // The run ids the listener has stored, in the order they came.
    std::vector<std::string> stored() {
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    // A "stored" receipt for every run id of the results part seen for the
    // first time, "duplicate" for one stored before.
    std::string receipts(const HttpRequest& r) {
        std::string items;
        auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
        if (auto parts = form_parts(ct, r.body)) {
            for (const auto& p : *parts) {
                if (p.name != "results") continue;
                size_t at = 0;
                while ((at = p.data.find("\"run_id\":\"", at)) != std::string::npos) {
                    at += 10;
                    std::string id = p.data.substr(at, 36);
                    bool again;
                    {
                        std::lock_guard lock(mutex_);
                        again = std::find(stored_.begin(), stored_.end(), id) != stored_.end();
                        if (!again) stored_.push_back(id);
                    }
                    if (!items.empty()) items += ",";
                    items += R"({"run_id":")" + id + R"(","status":")" + (again ? "duplicate" : "stored") + R"("})";
                }
            }
        }
        return R"({"items":[)" + items + "]}";
    }

    Options options_;
    std::mutex mutex_;
    std::map<std::string, std::deque<ListenerAnswer>> scripts_;
    std::vector<std::string> stored_;
    HttpServer server_;  // last: stopped first, while the scripts still exist
};

}  // namespace mendrel::test
