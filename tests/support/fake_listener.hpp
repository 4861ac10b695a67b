#pragma once
// A stand-in for the service's agent listener on the tests' HTTP server:
// keep-alive connections over HTTP or HTTPS (optionally requiring a client
// certificate), every exchange recorded (time, method, target, headers in
// order and case, raw body, multipart parts), each endpoint answered from a
// scripted queue first and otherwise played: enrollment by the enrollment
// token, the other calls by the runner token (401 for any other bearer),
// case and exploration polls held until the test lets them go or the
// listener stops. Each request makes the test clock's waits for sleepers
// look again at their condition.

#include <chrono>
#include <condition_variable>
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
std::optional<std::vector<FormPart>> form_parts(const std::string& content_type, const std::string& body);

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

    explicit FakeListener(Options options = {});
    // Lets every held poll go (unanswered) before the server stops.
    ~FakeListener();
    FakeListener(const FakeListener&) = delete;
    FakeListener& operator=(const FakeListener&) = delete;

    std::string url() const { return server_.base(); }
    uint16_t port() const { return server_.port(); }
    HttpServer& server() { return server_; }
    const Options& options() const { return options_; }

    // Queues an answer for the endpoint (the path after
    // "/agent/v1/mendrel-agent/", such as "checkin" or "live/<view>"); the
    // queue is served first, in order.
    void script(const std::string& endpoint, ListenerAnswer a);

    // Answers every request to the endpoint with `handler`, before any
    // scripted answer.
    void route(const std::string& endpoint, HttpServer::Handler handler);
    void route(const std::string& endpoint, HttpReply reply);

    std::vector<HttpRequest> exchanges() { return server_.requests(); }
    // The requests to one endpoint.
    std::vector<HttpRequest> exchanges(const std::string& endpoint);

    // Blocks until the listener has answered at least `n` requests to the
    // endpoint (a held poll counts once its hold began), so whatever an
    // answer records, such as stored() run ids, is there when it returns;
    // false when `limit` passed first.
    bool wait_exchanges(const std::string& endpoint, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(90));

    // A poll the listener holds (one that nothing scripted or routed
    // answers) is held until the test lets it go: the oldest one not let
    // go yet goes with `a`.
    void release_held(const std::string& endpoint, ListenerAnswer a);
    // Blocks until at least `n` polls of the endpoint have been held (a
    // poll is counted once its hold began, so a reply scripted before then
    // could be its); false when `limit` passed first.
    bool wait_held(const std::string& endpoint, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(90));

    // The run ids the listener has stored, in the order they came.
    std::vector<std::string> stored();

    static inline const std::string kPrefix = "/agent/v1/mendrel-agent/";

private:
    static HttpReply build(const ListenerAnswer& a);
    HttpReply serve(const HttpRequest& r);
    // Holds a poll of the endpoint until the test lets it go or the
    // listener stops; counts it as answered once its hold began.
    HttpReply hold(const std::string& endpoint);
    // Counts an answer of the endpoint and gives it.
    HttpReply answered(const std::string& endpoint, HttpReply reply);
    // What a well-behaved listener answers.
    ListenerAnswer play(const std::string& endpoint, const HttpRequest& r);
    // A "stored" receipt for every run id of the results part seen for the
    // first time, "duplicate" for one stored before.
    std::string receipts(const HttpRequest& r);

    Options options_;
    std::mutex mutex_;
    std::map<std::string, std::deque<ListenerAnswer>> scripts_;
    std::map<std::string, HttpServer::Handler> routes_;
    std::vector<std::string> stored_;
    std::map<std::string, size_t> answered_;  // by endpoint
    // By endpoint: the polls held so far, and the answers the test let
    // them go with, oldest first.
    std::map<std::string, size_t> held_;
    std::map<std::string, std::vector<ListenerAnswer>> released_;
    bool stopping_ = false;
    std::condition_variable answered_changed_;
    HttpServer server_;  // last: stopped first, while the scripts still exist
};

}  // namespace mendrel::test
