#pragma once
// The worker link's lines: a request ({"id", "op", fields...}) on the
// worker's standard input and an answer ({"id", "ok"} or {"id", "err"}) on
// its standard output, one JSON object a line.
//
// The agent writes requests (serialize_desktop_request) and reads answers
// (parse_worker_response); the worker reads requests (parse_request, or
// respond_to_line for its whole per-line step) and writes answers
// (write_response).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "desktop/profiles.hpp"
#include "desktop/query.hpp"
#include "desktop/words.hpp"

namespace mendrel::desktop {

// The protocol number both ends speak; the agent refuses any other.
inline constexpr uint32_t kProtocol = 5;

// One request, tagged by "op" with its fields beside it.
struct Op {
    struct Hello {
        bool operator==(const Hello&) const = default;
    };
    struct Apps {
        bool operator==(const Apps&) const = default;
    };
    struct Open {
        std::string app;
        std::optional<std::string> context;
        static const json::RecordDesc<Open>& desc();
        bool operator==(const Open&) const = default;
    };
    struct StartApp {
        std::string app;
        std::optional<std::string> context;
        std::optional<AppProfile> profile;
        std::vector<std::string> args;
        static const json::RecordDesc<StartApp>& desc();
        bool operator==(const StartApp&) const = default;
    };
    struct SetProfiles {
        ProfileMap profiles;
        static const json::RecordDesc<SetProfiles>& desc();
        bool operator==(const SetProfiles&) const = default;
    };
    struct Close {
        bool operator==(const Close&) const = default;
    };
    struct Find {
        Query query;
        static const json::RecordDesc<Find>& desc();
        bool operator==(const Find&) const = default;
    };
    struct Ready {
        uint32_t element = 0;
        Need need;
        static const json::RecordDesc<Ready>& desc();
        bool operator==(const Ready&) const = default;
    };
    struct Windows {
        bool operator==(const Windows&) const = default;
    };
    struct Click {
        uint32_t element = 0;
        uint32_t count = 0;
        static const json::RecordDesc<Click>& desc();
        bool operator==(const Click&) const = default;
    };
    struct ClickButton {
        uint32_t element = 0;
        uint32_t count = 0;
        std::optional<std::string> button;
        static const json::RecordDesc<ClickButton>& desc();
        bool operator==(const ClickButton&) const = default;
    };
    struct ClickAt {
        double x = 0;
        double y = 0;
        uint32_t count = 0;
        static const json::RecordDesc<ClickAt>& desc();
        bool operator==(const ClickAt&) const = default;
    };
    struct ClickAtButton {
        double x = 0;
        double y = 0;
        uint32_t count = 0;
        std::optional<std::string> button;
        static const json::RecordDesc<ClickAtButton>& desc();
        bool operator==(const ClickAtButton&) const = default;
    };
    struct Drag {
        uint32_t from = 0;
        uint32_t to = 0;
        static const json::RecordDesc<Drag>& desc();
        bool operator==(const Drag&) const = default;
    };
    struct Fill {
        uint32_t element = 0;
        std::string value;
        static const json::RecordDesc<Fill>& desc();
        bool operator==(const Fill&) const = default;
    };
    struct Clear {
        uint32_t element = 0;
        static const json::RecordDesc<Clear>& desc();
        bool operator==(const Clear&) const = default;
    };
    struct Hover {
        uint32_t element = 0;
        static const json::RecordDesc<Hover>& desc();
        bool operator==(const Hover&) const = default;
    };
    struct Check {
        uint32_t element = 0;
        bool checked = false;
        bool click = false;
        static const json::RecordDesc<Check>& desc();
        bool operator==(const Check&) const = default;
    };
    struct Select {
        uint32_t element = 0;
        std::vector<std::string> options;
        static const json::RecordDesc<Select>& desc();
        bool operator==(const Select&) const = default;
    };
    struct Scroll {
        std::optional<uint32_t> element;
        double x = 0;
        double y = 0;
        static const json::RecordDesc<Scroll>& desc();
        bool operator==(const Scroll&) const = default;
    };
    struct Press {
        std::string key;
        static const json::RecordDesc<Press>& desc();
        bool operator==(const Press&) const = default;
    };
    struct Type {
        std::string text;
        static const json::RecordDesc<Type>& desc();
        bool operator==(const Type&) const = default;
    };
    struct Screenshot {
        std::optional<uint8_t> jpeg_quality;  // none: PNG
        static const json::RecordDesc<Screenshot>& desc();
        bool operator==(const Screenshot&) const = default;
    };
    struct Frame {
        uint32_t max_width = 0;  // 0: no limit
        uint8_t jpeg_quality = 0;
        static const json::RecordDesc<Frame>& desc();
        bool operator==(const Frame&) const = default;
    };
    struct Snapshot {
        bool operator==(const Snapshot&) const = default;
    };
    struct ReadText {
        std::optional<uint32_t> element;  // none: the foreground window
        static const json::RecordDesc<ReadText>& desc();
        bool operator==(const ReadText&) const = default;
    };
    struct ReadTable {
        Query query;
        static const json::RecordDesc<ReadTable>& desc();
        bool operator==(const ReadTable&) const = default;
    };
    struct SetDismissRules {
        std::vector<DismissRule> rules;
        static const json::RecordDesc<SetDismissRules>& desc();
        bool operator==(const SetDismissRules&) const = default;
    };
    struct DetachToConsole {
        bool operator==(const DetachToConsole&) const = default;
    };
    struct State {
        bool operator==(const State&) const = default;
    };
    struct Notice {
        std::optional<std::string> text;  // none clears the notice
        static const json::RecordDesc<Notice>& desc();
        bool operator==(const Notice&) const = default;
    };
    struct Clean {
        std::optional<int64_t> since_ms;
        std::vector<std::string> spare;
        static const json::RecordDesc<Clean>& desc();
        bool operator==(const Clean&) const = default;
    };

    using Variant = std::variant<Hello, Apps, Open, StartApp, SetProfiles, Close, Find, Ready, Windows, Click,
                                 ClickButton, ClickAt, ClickAtButton, Drag, Fill, Clear, Hover, Check, Select, Scroll,
                                 Press, Type, Screenshot, Frame, Snapshot, ReadText, ReadTable, SetDismissRules,
                                 DetachToConsole, State, Notice, Clean>;
    Variant value;

    Op() = default;
    template <class V>
        requires(!std::is_same_v<std::decay_t<V>, Op>)
    Op(V v) : value(std::move(v)) {}

    // The wire name ("click_at_button").
    std::string_view word() const;
    static const json::TaggedDesc<Op>& tagged();
    bool operator==(const Op&) const = default;
};

// The 32 wire names in variant order.
const std::vector<std::string_view>& op_words();

// A request as the worker read it.
struct RawRequest {
    uint64_t id = 0;
    Op op;
    bool operator==(const RawRequest&) const = default;
};

enum class FailureKind { fail, error };

// The error of an answer: "fail" when the worker could not do it on the
// desktop, "error" when the request or a system interface failed.
struct Failure {
    FailureKind kind = FailureKind::error;
    std::string message;

    static Failure fail(std::string m) { return {FailureKind::fail, std::move(m)}; }
    static Failure error(std::string m) { return {FailureKind::error, std::move(m)}; }
    bool operator==(const Failure&) const = default;
};

// `err` on the answer line's text: {"kind","message"} in any order, or
// [kind, message]; null is none.
struct FailureRule {
    using value_type = Failure;
    static constexpr std::string_view expecting = "adjacently tagged enum Failure";
    static Failure read(json::TextReader& r);
    static Failure from(json::Json&& v);
};

// One answer line. The worker writes `ok` or `err`; the agent reads both
// (null counting as absent) and lets `err` win.
struct Response {
    uint64_t id = 0;
    std::optional<json::Json> ok;
    std::optional<Failure> err;

    static const json::RecordDesc<Response>& desc();
    bool operator==(const Response&) const = default;
};

// The request line without its line feed: "id", "op", then the operation's
// fields in declared order, compact, left out as each field's rule says.
void serialize_desktop_request(std::string& out, uint64_t id, const Op& op);
std::string request_line(uint64_t id, const Op& op);

// One request line (without its LF, CR allowed) to a request; throws the
// reader's json::ReadError (with " at line L column C" where it has one).
RawRequest parse_request(std::string_view line);

// {"id":N,"ok":value} or {"id":N,"err":{"kind":..,"message":..}}.
std::string write_response(uint64_t id, const json::Json& ok);
std::string write_response(uint64_t id, const Failure& err);

// What serving one operation gives: its answer value or a failure.
using Outcome = std::variant<json::Json, Failure>;

// The worker's step for one line (LF removed): none for a blank line, the
// id-0 "unreadable request: {}" answer for a line that does not read, else
// the answer of `serve`. The text is the answer line without its LF.
std::optional<std::string> respond_to_line(std::string_view line, const std::function<Outcome(Op&&)>& serve);

// An answer line (LF removed, CR allowed); throws json::ReadError.
Response parse_worker_response(std::string_view line);

enum class MouseButton { Left, Right, Middle };

// The `button` of click_button and click_at_button: none, empty or "left"
// is the left button; words compare ignoring ASCII case after trimming.
// Any other word gives the "unknown mouse button" text.
std::variant<MouseButton, std::string> parse_mouse_button(const std::optional<std::string>& button);

}  // namespace mendrel::desktop

DESKTOP_WORDS(mendrel::desktop::FailureKind, "fail", "error")
