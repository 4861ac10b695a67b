/*
 * Turns the agent's status, poll, answer and live records into JSON by appending to one string
 * that the caller owns. Each write_json overload opens an ObjectWriter on that string, adds its
 * members in order and finishes with end(). A record inside a record is written by its own
 * overload straight after the parent's key, into the same string. The helpers in the unnamed
 * namespace settle how nulls, lists and nested records look, and the word functions give the enums
 * the spelling that is sent. The debug_form functions at the end make log text, which is not JSON.
 */
#include "agent/api/reports.hpp"

#include <fmt/format.h>

#include "core/json_write.hpp"
#include "core/quote.hpp"
#include "core/rfc3339.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

using json::ObjectWriter;

namespace {

void uuid_member(ObjectWriter& w, std::string_view key, const Uuid& u) { w.member(key, u.text()); }

// For members that stay in the object as null when there is no value. Members that may be absent
// are guarded by an `if` at the call instead, so swapping one way for the other changes the JSON's
// shape. A present but empty string is still written as a string, not as null.
void text_or_null(ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) w.member(key, *v);
    else w.key(key) += "null";
}

// Widening keeps every uint32_t value as it is and lets these counts share the member overload of
// 64-bit ones such as results_dropped.
void u32(ObjectWriter& w, std::string_view key, uint32_t v) { w.member(key, static_cast<uint64_t>(v)); }

// Writes a list of strings, masked or plain: an empty list gives [], and the two texts a and b
// give ["a","b"].
template <class Text>
void texts(ObjectWriter& w, std::string_view key, const std::vector<Text>& list) {
    // key() hands back the output string itself, so the array is appended by hand right after the
    // key. The closing bracket has to be in before `w` is used again, or the next member would
    // land inside the array.
    std::string& out = w.key(key);
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        // The branch is constexpr because str() must compile for MaskedText only: std::string has
        // no such member.
        if constexpr (std::is_same_v<Text, MaskedText>)
            json::write_string(out, list[i].str());
        else
            json::write_string(out, list[i]);
    }
    out += ']';
}

void uuids(ObjectWriter& w, std::string_view key, const std::vector<Uuid>& list) {
    std::string& out = w.key(key);
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        json::write_string(out, list[i].text());
    }
    out += ']';
}

// The overload called here opens and ends its own object before it returns, so the parent writer
// can go on with its next member.
template <class T>
void nested(ObjectWriter& w, std::string_view key, const T& v) {
    write_json(w.key(key), v);
}

// The elements are whole objects, each ended by its own writer, so only the commas and brackets
// are added here. An empty list is written as [], never left out.
template <class T>
void nested_list(ObjectWriter& w, std::string_view key, const std::vector<T>& list) {
    std::string& out = w.key(key);
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        write_json(out, list[i]);
    }
    out += ']';
}

}  // namespace

// Each word by a switch over its enum with no default: a value added to an
// enum without its word does not compile (-Wswitch, warnings as errors).
std::string_view word(BrowserKind v) {
    switch (v) {
        case BrowserKind::chromium: return "chromium";
        case BrowserKind::chrome: return "chrome";
        case BrowserKind::edge: return "edge";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast, since the
    // function still has to return a word. The other switches end the same way, each with a
    // fallback word of its own.
    return "chromium";
}
std::string_view word(DesktopState v) {
    switch (v) {
        case DesktopState::active: return "active";
        case DesktopState::locked: return "locked";
        case DesktopState::disconnected: return "disconnected";
        // The words sent use a hyphen where the enumerators have an underscore, here and in
        // secure-desktop.
        case DesktopState::logged_off: return "logged-off";
        case DesktopState::secure_desktop: return "secure-desktop";
        case DesktopState::paused: return "paused";
        case DesktopState::failed: return "failed";
        case DesktopState::other: return "other";
    }
    return "other";
}
std::string_view word(RunKind v) {
    switch (v) {
        case RunKind::monitor: return "monitor";
        case RunKind::manual: return "manual";
        // `case` is a C++ keyword and cannot name an enumerator, so the word sent is shorter than
        // the name.
        case RunKind::case_run: return "case";
        case RunKind::session: return "session";
        case RunKind::trial: return "trial";
    }
    return "monitor";
}
std::string_view word(Health v) {
    switch (v) {
        case Health::healthy: return "healthy";
        case Health::degraded: return "degraded";
        case Health::failed: return "failed";
    }
    return "failed";
}
// A two-way choice and not a switch, so the compiler's check on missing enumerators does not cover
// it: whatever is not browser is written as desktop.
std::string_view word(EngineKind v) { return v == EngineKind::browser ? "browser" : "desktop"; }
std::string_view word(runner::RunOutcome v) { return runner::outcome_word(v); }
std::string_view word(runner::StepOutcome v) { return runner::step_outcome_word(v); }

// Product and version are left out when unset, but message is written as null: a default record
// gives {"available":false,"concurrency":0,"message":null}.
void write_json(std::string& out, const BrowserStatus& v) {
    ObjectWriter w(out);
    w.member("available", v.available);
    if (v.product) w.member("product", word(*v.product));
    if (v.version) w.member("version", *v.version);
    u32(w, "concurrency", v.concurrency);
    text_or_null(w, "message", v.message);
    w.end();
}

void write_json(std::string& out, const desktop::Screen& v) {
    ObjectWriter w(out);
    u32(w, "width", v.width);
    u32(w, "height", v.height);
    u32(w, "scale", v.scale);
    w.end();
}

// The three ids are tested independently, so a holder may carry none of them and consist of kind
// and name alone. The field case_id goes out under the key "case".
void write_json(std::string& out, const DesktopHolder& v) {
    ObjectWriter w(out);
    w.member("kind", word(v.kind));
    w.member("name", v.name);
    if (v.case_id) uuid_member(w, "case", *v.case_id);
    if (v.session) uuid_member(w, "session", *v.session);
    if (v.suite_run) uuid_member(w, "suite_run", *v.suite_run);
    w.end();
}

// Absence has a meaning here: admin appears only as true, so a missing one stands for false, while
// enabled and available are always written. An empty apps list is sent as [], an empty app_names
// is left out.
void write_json(std::string& out, const DesktopStatus& v) {
    ObjectWriter w(out);
    w.member("enabled", v.enabled);
    w.member("available", v.available);
    if (v.user) w.member("user", *v.user);
    if (v.session) u32(w, "session", *v.session);
    if (v.state) w.member("state", word(*v.state));
    texts(w, "apps", v.apps);
    if (!v.app_names.empty()) texts(w, "app_names", v.app_names);
    if (v.admin) w.member("admin", true);
    if (v.screen) nested(w, "screen", *v.screen);
    if (v.holder) nested(w, "holder", *v.holder);
    if (v.reconnected_at) w.member("reconnected_at", format_rfc3339(*v.reconnected_at));
    text_or_null(w, "message", v.message);
    w.end();
}

void write_json(std::string& out, const HostFacts& v) {
    ObjectWriter w(out);
    w.member("hostname", v.hostname);
    w.member("os", v.os);
    w.member("arch", v.arch);
    w.member("version", v.version);
    if (v.browser) nested(w, "browser", *v.browser);
    if (v.desktop) nested(w, "desktop", *v.desktop);
    w.end();
}

void write_json(std::string& out, const SlotLoad& v) {
    ObjectWriter w(out);
    u32(w, "busy", v.busy);
    u32(w, "total", v.total);
    w.end();
}

void write_json(std::string& out, const RunLoad& v) {
    ObjectWriter w(out);
    nested(w, "monitors", v.monitors);
    nested(w, "cases", v.cases);
    nested(w, "sessions", v.sessions);
    w.end();
}

// As with admin above, desktop is written only when true; a default record is just {"sessions":0}.
void write_json(std::string& out, const ExploreStatus& v) {
    ObjectWriter w(out);
    u32(w, "sessions", v.sessions);
    if (v.desktop) w.member("desktop", true);
    w.end();
}

void write_json(std::string& out, const UsageStatus& v) {
    ObjectWriter w(out);
    if (v.last_collection) w.member("last_collection", *v.last_collection);
    if (v.error) w.member("error", *v.error);
    u32(w, "products", v.products);
    w.end();
}

// An unset applied_artifact or message is sent as null, while the other optional members vanish.
// live is an optional bool: a set false is written as false and so differs from an absent one.
void write_json(std::string& out, const StatusReport& v) {
    ObjectWriter w(out);
    w.member("version", v.version);
    text_or_null(w, "applied_artifact", v.applied_artifact);
    w.member("health", word(v.health));
    text_or_null(w, "message", v.message);
    if (v.browser) nested(w, "browser", *v.browser);
    if (v.desktop) nested(w, "desktop", *v.desktop);
    w.member("results_dropped", v.results_dropped);
    if (v.explore) nested(w, "explore", *v.explore);
    if (v.usage) nested(w, "usage", *v.usage);
    u32(w, "test_api", v.test_api);
    if (v.load) nested(w, "load", *v.load);
    if (v.live) w.member("live", *v.live);
    w.end();
}

void write_json(std::string& out, const CaseCapacity& v) {
    ObjectWriter w(out);
    u32(w, "browser", v.browser);
    w.member("desktop", v.desktop);
    w.end();
}

void write_json(std::string& out, const HeldCase& v) {
    ObjectWriter w(out);
    uuid_member(w, "case", v.case_id);
    u32(w, "attempt", v.attempt);
    w.member("started", v.started);
    if (v.note) w.member("note", *v.note);
    w.end();
}

void write_json(std::string& out, const CasePollRequest& v) {
    ObjectWriter w(out);
    nested(w, "capacity", v.capacity);
    nested_list(w, "held", v.held);
    w.end();
}

// An unset live is left out, but a set and empty one is written as "live":[], so a reader can tell
// the two apart.
void write_json(std::string& out, const ExplorePollBody& v) {
    ObjectWriter w(out);
    uuids(w, "sessions", v.sessions);
    u32(w, "capacity", v.capacity);
    if (v.live) uuids(w, "live", *v.live);
    w.end();
}

// The answer is a JSON value already and goes in as such, not as quoted text. A default
// MaskedAnswer gives "answer":null.
void write_json(std::string& out, const ExploreAnswerBody& v) {
    ObjectWriter w(out);
    uuid_member(w, "id", v.id);
    w.value("answer", v.answer.value());
    w.end();
}

void write_json(std::string& out, const LiveStep& v) {
    ObjectWriter w(out);
    w.member("name", v.name.str());
    if (v.result) w.member("result", word(*v.result));
    w.member("duration_ms", v.duration_ms);
    w.end();
}

// selector and arg go in as JSON values through value(), as the answer above does, whereas op is
// written as text.
void write_json(std::string& out, const LiveAction& v) {
    ObjectWriter w(out);
    w.member("op", v.op.str());
    if (v.selector) w.value("selector", *v.selector);
    if (v.arg) w.value("arg", *v.arg);
    if (v.line) u32(w, "line", *v.line);
    w.member("since_ms", v.since_ms);
    w.end();
}

void write_json(std::string& out, const LiveEnded& v) {
    ObjectWriter w(out);
    w.member("result", word(v.result));
    if (v.message) w.member("message", v.message->str());
    w.end();
}

// steps and output are written even when empty, as [], and their companion counts steps_more and
// output_dropped even when 0. The optional members show up only once they are set.
void write_json(std::string& out, const LiveStateRecord& v) {
    ObjectWriter w(out);
    uuid_member(w, "run_id", v.run_id);
    w.member("test", v.test.str());
    w.member("kind", word(v.kind));
    w.member("engine", word(v.engine));
    w.member("started_at", format_rfc3339(v.started_at));
    nested_list(w, "steps", v.steps);
    u32(w, "steps_more", v.steps_more);
    if (v.action) nested(w, "action", *v.action);
    texts(w, "output", v.output);
    u32(w, "output_dropped", v.output_dropped);
    if (v.location) w.member("location", v.location->str());
    if (v.page) u32(w, "page", *v.page);
    if (v.pages) u32(w, "pages", *v.pages);
    if (v.note) w.member("note", v.note->str());
    if (v.ended) nested(w, "ended", *v.ended);
    w.end();
}

// data is written as the record holds it, so any encoding must be done before the record gets
// here.
void write_json(std::string& out, const FramePicture& v) {
    ObjectWriter w(out);
    w.member("media_type", v.media_type);
    u32(w, "width", v.width);
    u32(w, "height", v.height);
    w.member("data", v.data);
    w.end();
}

// state and frame are independent: a frame may carry either, both or neither, and with neither and
// seq 7 the text is {"seq":7}.
void write_json(std::string& out, const LiveFrame& v) {
    ObjectWriter w(out);
    w.member("seq", v.seq);
    if (v.state) nested(w, "state", *v.state);
    if (v.frame) nested(w, "frame", *v.frame);
    w.end();
}

// Doubled braces are fmt's escape for a literal one: browser 2 with desktop true gives
// CaseCapacity { browser: 2, desktop: true }.
std::string debug_form(const CaseCapacity& v) {
    return fmt::format("CaseCapacity {{ browser: {}, desktop: {} }}", v.browser, v.desktop);
}

// An absent note reads None and a present one Some(...) around its quoted text, so an empty note
// still differs from no note.
std::string debug_form(const HeldCase& v) {
    std::string note = v.note ? fmt::format("Some({})", quote_text(*v.note)) : "None";
    return fmt::format("HeldCase {{ case: {}, attempt: {}, started: {}, note: {} }}", v.case_id.text(), v.attempt,
                       v.started, note);
}

// Elements are parted by a comma and a space, unlike the compact JSON lists; an empty list gives
// [].
std::string debug_form(const std::vector<HeldCase>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += debug_form(v[i]);
    }
    return out + "]";
}

// Capitalised names for the logs; the words that go into the JSON come from
// word(runner::RunOutcome).
std::string_view debug_form(runner::RunOutcome v) {
    switch (v) {
        case runner::RunOutcome::Passed: return "Passed";
        case runner::RunOutcome::Failed: return "Failed";
        case runner::RunOutcome::Error: return "Error";
    }
    return "Error";
}

}  // namespace mendrel::agent
