/*
 * Plays the service's side of the agent protocol: the HttpServer calls serve on its connection
 * threads, and serve picks a route, else the next scripted answer, else what play gives. A
 * ListenerAnswer becomes raw bytes in build. Connection threads and the test share the maps and
 * stored_ under mutex_, and one condition variable reports answers, holds, releases and the stop.
 * Uploaded results pass through form_parts into receipts.
 */
#include "support/fake_listener.hpp"

#include <algorithm>
#include <cctype>

#include <boost/beast/http/status.hpp>

#include "core/clock.hpp"

namespace mendrel::test {

// The parts of a multipart body, or none when it is not one.
std::optional<std::vector<FormPart>> form_parts(const std::string& content_type, const std::string& body) {
    auto at = content_type.find("boundary=");
    if (content_type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) return std::nullopt;
    std::string boundary = content_type.substr(at + 9);
    if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    const std::string delim = "--" + boundary;
    std::vector<FormPart> parts;
    size_t pos = body.find(delim);
    if (pos == std::string::npos) return std::nullopt;
    // At the top of each turn pos is at a delimiter. What follows it decides: "--" ends the body,
    // a line break opens a part, and anything else makes the whole result none.
    for (;;) {
        pos += delim.size();
        if (body.compare(pos, 2, "--") == 0) break;
        if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return std::nullopt;
        std::string head = body.substr(pos, head_end - pos);
        // The line break before a delimiter belongs to the delimiter, so both are searched for as
        // one string and stay out of the data. With the boundary B, "hi\r\n--B--" gives the data
        // "hi".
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

// server_ is declared last and so is built last: its threads may call serve as soon as it exists,
// and by then the mutex and maps do too. The settings are read from options_, since the parameter
// has been moved from.
FakeListener::FakeListener(Options options)
    : options_(std::move(options)),
      server_([this](const HttpRequest& r) { return serve(r); },
              HttpServerOptions{.host = "127.0.0.1",
                                .port = options_.port,
                                .tls = options_.tls,
                                .client_auth = options_.client_auth,
                                .keep_alive = true}) {}

// A thread waiting in hold listens to answered_changed_, which the server's own stop does not
// notify. Without stopping_, the join of the connection threads in server_'s destructor would wait
// forever.
FakeListener::~FakeListener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    answered_changed_.notify_all();
}

void FakeListener::script(const std::string& endpoint, ListenerAnswer a) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint].push_back(std::move(a));
}

void FakeListener::route(const std::string& endpoint, HttpServer::Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[endpoint] = std::move(handler);
}

void FakeListener::route(const std::string& endpoint, HttpReply reply) {
    route(endpoint, [reply = std::move(reply)](const HttpRequest&) { return reply; });
}

std::vector<HttpRequest> FakeListener::exchanges(const std::string& endpoint) {
    std::vector<HttpRequest> out;
    // The match is on the exact path. The server records a request before it calls the handler, so
    // one may show here that wait_exchanges does not count yet.
    for (auto& r : server_.requests())
        if (r.path() == kPrefix + endpoint) out.push_back(r);
    return out;
}

bool FakeListener::wait_exchanges(const std::string& endpoint, size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return answered_changed_.wait_for(lock, limit, [&] { return answered_[endpoint] >= n; });
}

void FakeListener::release_held(const std::string& endpoint, ListenerAnswer a) {
    {
        std::lock_guard lock(mutex_);
        // Answers stay in the list after use, since hold finds its own by position. One given
        // before its poll arrives waits here and lets that poll go at once.
        released_[endpoint].push_back(std::move(a));
    }
    answered_changed_.notify_all();
}

bool FakeListener::wait_held(const std::string& endpoint, size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return answered_changed_.wait_for(lock, limit, [&] { return held_[endpoint] >= n; });
}

HttpReply FakeListener::hold(const std::string& endpoint) {
    std::unique_lock lock(mutex_);
    // The ticket is the number of polls held before this one, and the poll takes the release at
    // that index. Tickets 0 and 1 thus get the first and second release, whichever thread wakes
    // first.
    const size_t ticket = held_[endpoint]++;
    ++answered_[endpoint];
    answered_changed_.notify_all();
    // The clock is called without mutex_. A release or stop that comes in between is not lost, as
    // the wait below checks its condition before it sleeps.
    lock.unlock();
    Clock::wake_sleeper_waits();
    lock.lock();
    auto& released = released_[endpoint];
    answered_changed_.wait(lock, [&] { return stopping_ || released.size() > ticket; });
    // A release wins over the stop when both have come. Otherwise a hanging reply is returned,
    // which the server drops unsent once it stops too.
    if (released.size() > ticket) return build(released[ticket]);
    ListenerAnswer held;
    held.hold = true;
    return build(held);
}

std::vector<std::string> FakeListener::stored() {
    std::lock_guard lock(mutex_);
    return stored_;
}

HttpReply FakeListener::build(const ListenerAnswer& a) {
    HttpReply r;
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(a.status));
    std::string raw = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason) + "\r\n";
    for (const auto& [k, v] : a.headers) raw += k + ": " + v + "\r\n";
    // An endless answer gives no length and leaves a.body out; the server supplies the bytes after
    // the head.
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

HttpReply FakeListener::serve(const HttpRequest& r) {
    std::string path = r.path();
    if (path.rfind(kPrefix, 0) != 0) return build(answer(404, "not found"));
    std::string endpoint = path.substr(kPrefix.size());
    HttpServer::Handler routed;
    std::optional<ListenerAnswer> scripted;
    {
        // The choice is made under the lock, so two requests at once cannot take the same scripted
        // answer. The handler runs after the lock is released, since it may call script or stored,
        // which take the same mutex.
        std::lock_guard lock(mutex_);
        if (auto route = routes_.find(endpoint); route != routes_.end()) {
            routed = route->second;
        } else if (auto it = scripts_.find(endpoint); it != scripts_.end() && !it->second.empty()) {
            scripted = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    if (routed) return answered(endpoint, routed(r));
    // A scripted answer with hold set does not pass through hold(): it counts as answered, not as
    // held, and release_held has no effect on it.
    if (scripted) return answered(endpoint, build(*scripted));
    const ListenerAnswer played = play(endpoint, r);
    if (played.hold) return hold(endpoint);
    return answered(endpoint, build(played));
}

HttpReply FakeListener::answered(const std::string& endpoint, HttpReply reply) {
    {
        std::lock_guard lock(mutex_);
        ++answered_[endpoint];
    }
    answered_changed_.notify_all();
    // A test waiting for the agent's loops to sleep looks again at what it
    // waits for: a loop that never sleeps is seen by its requests.
    Clock::wake_sleeper_waits();
    return reply;
}

ListenerAnswer FakeListener::play(const std::string& endpoint, const HttpRequest& r) {
    auto bearer = r.headers.count("authorization") ? r.headers.at("authorization") : std::string();
    const std::string json = "application/json";
    if (endpoint == "enroll") {
        if (bearer != "Bearer " + options_.enrollment_token) return answer(401, "invalid enrollment token");
        return answer(200,
                      R"({"instance_id":")" + options_.instance_id + R"(","token":")" + options_.runner_token +
                          R"("})",
                      {{"Content-Type", json}});
    }
    // The bearer is checked before the endpoint, so an unknown endpoint with a wrong token gives
    // 401, not 404.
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

std::string FakeListener::receipts(const HttpRequest& r) {
    std::string items;
    auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
    if (auto parts = form_parts(ct, r.body)) {
        for (const auto& p : *parts) {
            if (p.name != "results") continue;
            size_t at = 0;
            // This is a text search, not a JSON parse: the key must stand with no space around the
            // colon. It is 10 characters long, and the 36 after it are taken as the id.
            while ((at = p.data.find("\"run_id\":\"", at)) != std::string::npos) {
                at += 10;
                std::string id = p.data.substr(at, 36);
                bool again;
                {
                    // Lookup and insertion share one lock, so when two requests bring the same id
                    // at once, one gets "stored" and the other "duplicate".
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

}  // namespace mendrel::test
