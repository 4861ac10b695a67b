#include "agent/api/stored.hpp"

#include "core/json_write.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

using namespace json;

const RecordDesc<State>& State::desc() {
    using T = State;
    static const RecordDesc<T> d{"State",
                                 {
                                     field<&T::server_url, Str>("server_url", Presence::required),
                                     field<&T::instance_id, Str>("instance_id", Presence::required),
                                     field<&T::token, Str>("token", Presence::required),
                                 }};
    return d;
}

const RecordDesc<Applied>& Applied::desc() {
    using T = Applied;
    static const RecordDesc<T> d{"Applied",
                                 {
                                     field<&T::artifact, Str>("artifact", Presence::required),
                                     field<&T::config, Nested<MendrelAgentConfig>>("config", Presence::required),
                                 }};
    return d;
}

const RecordDesc<LockedFile>& LockedFile::desc() {
    using T = LockedFile;
    static const RecordDesc<T> d{"LockedFile",
                                 {
                                     field<&T::session, U32>("session", Presence::required),
                                     field<&T::logon_ms, Opt<Int<int64_t>>>("logon_ms", Presence::optional),
                                 }};
    return d;
}

const RecordDesc<RunFile>& RunFile::desc() {
    using T = RunFile;
    static const RecordDesc<T> d{"RunFile",
                                 {
                                     field<&T::session, U32>("session", Presence::required),
                                     field<&T::logon_ms, Opt<Int<int64_t>>>("logon_ms", Presence::optional),
                                     field<&T::since_ms, Int<int64_t>>("since_ms", Presence::required),
                                 }};
    return d;
}

State parse_state(std::string_view text) { return read_document<Nested<State>>(text); }
Applied parse_applied(std::string_view text) { return read_document<Nested<Applied>>(text); }
LockedFile parse_locked_file(std::string_view text) { return read_document<Nested<LockedFile>>(text); }
RunFile parse_run_file(std::string_view text) { return read_document<Nested<RunFile>>(text); }

namespace {

void texts(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        write_string(out, list[i]);
    }
    out += ']';
}

void write_usage(std::string& out, const documents::UsageConfig& u) {
    ObjectWriter w(out);
    w.member("object", u.object);
    w.member("interval", u.interval);
    w.member("port", static_cast<uint64_t>(u.port));
    w.member("unmapped", word_of(u.unmapped));
    std::string& products = w.key("products");
    products += '[';
    for (size_t i = 0; i < u.products.size(); ++i) {
        if (i) products += ',';
        ObjectWriter p(products);
        p.member("name", u.products[i].name);
        texts(p.key("match"), u.products[i].match);
        p.end();
    }
    products += ']';
    if (u.web) {
        ObjectWriter web(w.key("web"));
        texts(web.key("domains"), u.web->domains);
        web.member("idle_threshold", u.web->idle_threshold);
        web.end();
    }
    w.end();
}

}  // namespace

void write_json(std::string& out, const MendrelAgentConfig& c) {
    ObjectWriter w(out);
    w.member("abi", static_cast<uint64_t>(c.abi));
    w.member("revision", c.revision);
    std::string& monitors = w.key("monitors");
    monitors += '[';
    for (size_t i = 0; i < c.monitors.size(); ++i) {
        if (i) monitors += ',';
        const auto& m = c.monitors[i];
        ObjectWriter mw(monitors);
        mw.member("name", m.name);
        mw.member("interval", m.interval);
        mw.member("timeout", m.timeout);
        documents::write_agent_test(mw.key("test"), m.test);
        mw.end();
    }
    monitors += ']';
    if (c.usage) write_usage(w.key("usage"), *c.usage);
    w.end();
}

std::string write_applied_json(const Applied& a) {
    std::string out;
    ObjectWriter w(out);
    w.member("artifact", a.artifact);
    write_json(w.key("config"), a.config);
    w.end();
    return runner::indent_json_text(out);
}

}  // namespace mendrel::agent
