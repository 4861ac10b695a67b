/*
 * Turns desktop operations into JSON request lines and back, and does the same for their answers.
 * The field tables and the one table that ties wire names to variant alternatives serve both
 * directions, so a changed row changes what is sent and what is accepted. A request written by
 * serialize_desktop_request is read by parse_request; respond_to_line hands it to the caller's
 * `serve` and writes the outcome under the same id, and parse_worker_response reads that line
 * back. The tables are built once, on first use, and the functions keep no other state between
 * calls.
 */
#include "desktop/protocol.hpp"

#include <fmt/format.h>

#include "core/json_write.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "documents/script/script_operations.hpp"

namespace mendrel::desktop {

using namespace json;
namespace ops = documents::script_api;

namespace {

using U8 = Int<uint8_t>;
using I64 = Int<int64_t>;
constexpr auto req = Presence::required;
// A request that leaves such a field out still reads, with the member at its default: a
// `start_app` with nothing but `app` has no context, no profile and no args.
constexpr auto def = Presence::defaulted;

}  // namespace

// ---------------------------------------------------------------------------
// Field tables of the operations: a request's fields are read and written
// by them (a field not required is written unless it holds its default).

#define OP_DESC(S, ...)                                              \
    const RecordDesc<Op::S>& Op::S::desc() {                         \
        using T = Op::S;                                             \
        static const RecordDesc<T> d{#S, {__VA_ARGS__}, Unknown::skip}; \
        return d;                                                    \
    }

// Inside a row, T is the operation's own struct. The quoted names are the wire's, so renaming a
// member is free but renaming its string changes the protocol. Write::always, on Screenshot's
// `jpeg_quality` and ReadText's `element`, is the exception to the rule above: the field is
// written even when it is none.
OP_DESC(Open, field<&T::app, Str>("app", req), field<&T::context, Opt<Str>>("context", def))
OP_DESC(StartApp, field<&T::app, Str>("app", req), field<&T::context, Opt<Str>>("context", def),
        field<&T::profile, Opt<Nested<AppProfile>>>("profile", def), field<&T::args, ListOf<Str>>("args", def))
OP_DESC(SetProfiles, field<&T::profiles, MapOf<Nested<AppProfile>>>("profiles", req))
OP_DESC(Find, field<&T::query, QueryRule>("query", req))
OP_DESC(Ready, field<&T::element, U32>("element", req), field<&T::need, NeedRule>("need", req))
OP_DESC(Click, field<&T::element, U32>("element", req), field<&T::count, U32>("count", req))
OP_DESC(ClickButton, field<&T::element, U32>("element", req), field<&T::count, U32>("count", req),
        field<&T::button, Opt<Str>>("button", def))
OP_DESC(ClickAt, field<&T::x, F64>("x", req), field<&T::y, F64>("y", req), field<&T::count, U32>("count", req))
OP_DESC(ClickAtButton, field<&T::x, F64>("x", req), field<&T::y, F64>("y", req),
        field<&T::count, U32>("count", req), field<&T::button, Opt<Str>>("button", def))
OP_DESC(Drag, field<&T::from, U32>("from", req), field<&T::to, U32>("to", req))
OP_DESC(Fill, field<&T::element, U32>("element", req), field<&T::value, Str>("value", req))
OP_DESC(Clear, field<&T::element, U32>("element", req))
OP_DESC(Hover, field<&T::element, U32>("element", req))
OP_DESC(Check, field<&T::element, U32>("element", req), field<&T::checked, Bool>("checked", req),
        field<&T::click, Bool>("click", req))
OP_DESC(Select, field<&T::element, U32>("element", req), field<&T::options, ListOf<Str>>("options", req))
OP_DESC(Scroll, field<&T::element, Opt<U32>>("element", def), field<&T::x, F64>("x", req),
        field<&T::y, F64>("y", req))
OP_DESC(Press, field<&T::key, Str>("key", req))
OP_DESC(Type, field<&T::text, Str>("text", req))
OP_DESC(Screenshot, field<&T::jpeg_quality, Opt<U8>>("jpeg_quality", def, Write::always))
OP_DESC(Frame, field<&T::max_width, U32>("max_width", req), field<&T::jpeg_quality, U8>("jpeg_quality", req))
OP_DESC(ReadText, field<&T::element, Opt<U32>>("element", def, Write::always))
OP_DESC(ReadTable, field<&T::query, QueryRule>("query", req))
OP_DESC(SetDismissRules, field<&T::rules, ListOf<Nested<DismissRule>>>("rules", req))
OP_DESC(Notice, field<&T::text, Opt<Str>>("text", def))
OP_DESC(Clean, field<&T::since_ms, Opt<I64>>("since_ms", def), field<&T::spare, ListOf<Str>>("spare", def))

#undef OP_DESC

const TaggedDesc<Op>& Op::tagged() {
    // The rows must stand in the order of Op::Variant, because word() takes the variant's index as
    // the position in this list. Click is alternative 9 and ClickButton 10; with their two rows
    // swapped, each would be sent under the other's name.
    static const TaggedDesc<Op> d{
        "Op",
        "op",
        // The requests that carry an operation of the test API go by its name.
        {
            unit_variant<Op, Hello>("hello"),
            unit_variant<Op, Apps>("apps"),
            struct_variant<Op, Open>("open", "Op::Open"),
            struct_variant<Op, StartApp>("start_app", "Op::StartApp"),
            struct_variant<Op, SetProfiles>("set_profiles", "Op::SetProfiles"),
            unit_variant<Op, Close>("close"),
            struct_variant<Op, Find>(ops::kOpFind, "Op::Find"),
            struct_variant<Op, Ready>("ready", "Op::Ready"),
            unit_variant<Op, Windows>("windows"),
            struct_variant<Op, Click>(ops::kOpClick, "Op::Click"),
            struct_variant<Op, ClickButton>("click_button", "Op::ClickButton"),
            struct_variant<Op, ClickAt>("click_at", "Op::ClickAt"),
            struct_variant<Op, ClickAtButton>("click_at_button", "Op::ClickAtButton"),
            struct_variant<Op, Drag>(ops::kOpDrag, "Op::Drag"),
            struct_variant<Op, Fill>(ops::kOpFill, "Op::Fill"),
            struct_variant<Op, Clear>(ops::kOpClear, "Op::Clear"),
            struct_variant<Op, Hover>(ops::kOpHover, "Op::Hover"),
            struct_variant<Op, Check>(ops::kOpCheck, "Op::Check"),
            struct_variant<Op, Select>(ops::kOpSelect, "Op::Select"),
            struct_variant<Op, Scroll>(ops::kOpScroll, "Op::Scroll"),
            struct_variant<Op, Press>(ops::kOpPress, "Op::Press"),
            struct_variant<Op, Type>("type", "Op::Type"),
            struct_variant<Op, Screenshot>(ops::kOpScreenshot, "Op::Screenshot"),
            struct_variant<Op, Frame>("frame", "Op::Frame"),
            unit_variant<Op, Snapshot>(ops::kOpSnapshot),
            struct_variant<Op, ReadText>("read_text", "Op::ReadText"),
            struct_variant<Op, ReadTable>("read_table", "Op::ReadTable"),
            struct_variant<Op, SetDismissRules>("set_dismiss_rules", "Op::SetDismissRules"),
            unit_variant<Op, DetachToConsole>("detach_to_console"),
            unit_variant<Op, State>("state"),
            struct_variant<Op, Notice>("notice", "Op::Notice"),
            struct_variant<Op, Clean>("clean", "Op::Clean"),
        },
        true,
    };
    // Adding an operation to the variant stops the build here until the number is raised, which is
    // the moment to add its row above. It counts the alternatives, not the rows, and says nothing
    // of their order.
    static_assert(std::variant_size_v<Op::Variant> == 32);
    return d;
}

// The list is taken from the table once and kept, so looking up a word for each request written
// costs only an index.
const std::vector<std::string_view>& op_words() {
    static const std::vector<std::string_view> words = Op::tagged().words();
    return words;
}

// Relies on the table's rows and the variant's alternatives having the same order and number.
std::string_view Op::word() const { return op_words()[value.index()]; }

// ---------------------------------------------------------------------------
// Writing a request

void serialize_desktop_request(std::string& out, uint64_t id, const Op& op) {
    // Appends to `out` and leaves what is already there. ClickButton{7, 2} with no button and id 3
    // gives {"id":3,"op":"click_button","element":7,"count":2}; with a button set, "button"
    // follows as the last member.
    ObjectWriter w(out);
    w.member("id", id);
    w.member("op", op.word());
    // The operation's fields from its table; a unit operation has none.
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            // The test is whether the type has a desc() at all, so an operation that gains fields
            // must also gain a table, or its fields would silently stay off the line.
            if constexpr (requires { T::desc(); }) write_record_members(w, o, T::desc());
        },
        op.value);
    w.end();
}

// The reserve is only a first guess at the size; a longer request, such as one with many profiles,
// grows the string as usual.
std::string request_line(uint64_t id, const Op& op) {
    std::string out;
    out.reserve(128);
    serialize_desktop_request(out, id, op);
    return out;
}

// ---------------------------------------------------------------------------
// Reading a request (worker)

RawRequest parse_request(std::string_view line) {
    // The whole line becomes a value first, since `op` may have to be changed and `id` taken out
    // before the operation's table is applied, and the members may come in any order.
    Json v = read_document<Any>(line);
    if (!v.is_object()) throw invalid_type(Unexpected::of(v), "struct RawRequest");
    auto& obj = v.get_ref<Json::object_t&>();
    auto button = obj.find("button");
    auto op = obj.find("op");
    // A plain click that names a button is turned into the operation that has one; the table of
    // Click would skip the key and the button would be lost. So "op":"click" with "button":"right"
    // becomes ClickButton, while a null button leaves it a Click. An empty string still counts as
    // a button here, and parse_mouse_button takes it as left.
    if (button != obj.end() && !button->second.is_null() && op != obj.end() && op->second.is_string()) {
        const auto& word = op->second.get_ref<const std::string&>();
        // `word` refers to the string inside op->second, so it must not be read again once either
        // assignment has replaced that value.
        if (word == "click") op->second = "click_button";
        else if (word == "click_at") op->second = "click_at_button";
    }
    // The id is checked before the operation, so a line wrong in both is reported for its id. It
    // is then removed, which leaves the tagged reader just "op" and the operation's fields.
    auto id = obj.find("id");
    if (id == obj.end()) throw missing_field("id");
    RawRequest out;
    out.id = U64::from(std::move(id->second));
    obj.erase(id);
    out.op = tagged_from_value(std::move(v), Op::tagged());
    return out;
}

// ---------------------------------------------------------------------------
// Answers

namespace {

void write_failure(std::string& out, const Failure& f) {
    ObjectWriter w(out);
    w.member("kind", word_of(f.kind));
    w.member("message", f.message);
    w.end();
}

// An empty line is blank. Bytes that do not decode as UTF-8 make the line not blank, so it goes on
// to the parser and gets an answer instead of being dropped.
bool blank(std::string_view line) {
    size_t pos = 0;
    while (pos < line.size()) {
        auto c = utf8::decode(line, pos);
        if (!c || !unicode::is_white_space(*c)) return false;
    }
    return true;
}

}  // namespace

// A null value is still written, as {"id":5,"ok":null}, so the waiting request gets its answer
// line even when the operation has nothing to tell.
std::string write_response(uint64_t id, const Json& ok) {
    std::string out;
    out.reserve(128);
    ObjectWriter w(out);
    w.member("id", id);
    w.value("ok", ok);
    w.end();
    return out;
}

std::string write_response(uint64_t id, const Failure& err) {
    std::string out;
    out.reserve(128);
    ObjectWriter w(out);
    w.member("id", id);
    // The failure's object is written in place as the value of "err" and closed by write_failure,
    // before the end() below closes the answer around it.
    write_failure(w.key("err"), err);
    w.end();
    return out;
}

std::optional<std::string> respond_to_line(std::string_view line, const std::function<Outcome(Op&&)>& serve) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank(line)) return std::nullopt;
    // Declared outside the try so that it outlives it. It starts as id 0 with a Hello, the
    // variant's first alternative, but the catch returns, so this default never reaches `serve`.
    RawRequest request;
    try {
        request = parse_request(line);
    } catch (const ReadError& e) {
        // parse_request throws without giving back an id it may already have read, so
        // {"id":9,"op":"nonsense"} is answered under id 0, not 9.
        return write_response(0, Failure::error("unreadable request: " + e.display()));
    }
    // Stands outside the try: an exception thrown by `serve` is not turned into an answer but
    // passes to the caller. Failures meant for the other end have to come back as a Failure.
    Outcome outcome = serve(std::move(request.op));
    if (auto* f = std::get_if<Failure>(&outcome)) return write_response(request.id, *f);
    return write_response(request.id, std::get<Json>(outcome));
}

// Reads straight from the text, in one pass. An object may hold its two members in either order
// and may have others, which are ignored; an array must have the kind first.
Failure FailureRule::read(TextReader& r) {
    constexpr std::string_view kExpecting = "adjacently tagged enum Failure";
    auto c = r.parse_whitespace();
    if (!c) throw r.peek_error(Code::EofWhileParsingValue);
    if (*c == '{') {
        return within(r, false, [&] {
            std::optional<FailureKind> kind;
            std::optional<std::string> message;
            std::optional<Json> held;  // a message that came before the kind
            bool first = true;
            while (auto key = r.map_next_key(first)) {
                if (*key == "kind") {
                    if (kind) throw duplicate_field("kind");
                    r.parse_object_colon();
                    kind = Word<FailureKind>::read(r);
                } else if (*key == "message") {
                    if (message || held) throw duplicate_field("message");
                    r.parse_object_colon();
                    // With the kind known, the message is read as a string at once. Before that it
                    // is held as a plain value: for {"message":"no window","kind":"fail"} it waits
                    // in `held` until the object ends. The duplicate check above therefore looks
                    // at both places.
                    if (kind) message = Str::read(r);
                    else held = r.parse_any();
                } else {
                    r.parse_object_colon();
                    r.ignore_value();
                }
            }
            // The kind is checked before the held message is converted, so an object with a
            // numeric message and no kind is reported for the missing kind.
            if (!kind) throw missing_field("kind");
            if (held) message = Str::from(std::move(*held));
            if (!message) throw missing_field("message");
            return Failure{*kind, std::move(*message)};
        });
    }
    if (*c == '[') {
        return within(r, true, [&] {
            bool first = true;
            // An empty array fails with length 0, and one with just the kind fails with length 1
            // further down.
            if (!r.seq_next(first)) throw invalid_length(0, kExpecting);
            auto k = r.parse_whitespace();
            if (!k) throw r.peek_error(Code::EofWhileParsingValue);
            // Looks at the character without taking it; eat() then consumes the opening quote, as
            // parse_str starts behind it.
            if (*k != '"') throw r.peek_invalid_type("variant identifier");
            r.eat();
            std::string word = r.parse_str();
            FailureKind kind = positioned(r, [&] { return word_or_fail<FailureKind>(word); });
            if (!r.seq_next(first)) throw invalid_length(1, kExpecting);
            std::string message = Str::read(r);
            return Failure{kind, std::move(message)};
        });
    }
    throw r.peek_invalid_type(kExpecting);
}

// The same two shapes as read(), for a value already parsed. Nothing has to be held back here,
// since the members are looked up by name and not met in text order.
Failure FailureRule::from(Json&& v) {
    constexpr std::string_view kExpecting = "adjacently tagged enum Failure";
    if (v.is_object()) {
        auto& obj = v.get_ref<Json::object_t&>();
        auto kind = obj.find("kind");
        if (kind == obj.end()) throw missing_field("kind");
        FailureKind k = Word<FailureKind>::from(std::move(kind->second));
        auto message = obj.find("message");
        if (message == obj.end()) throw missing_field("message");
        return Failure{k, Str::from(std::move(message->second))};
    }
    if (v.is_array()) {
        auto& arr = v.get_ref<Json::array_t&>();
        if (arr.size() < 2) throw invalid_length(arr.size(), kExpecting);
        if (!arr[0].is_string()) throw invalid_type(Unexpected::of(arr[0]), "variant identifier");
        FailureKind k = word_or_fail<FailureKind>(arr[0].get_ref<const std::string&>());
        // Checked after the kind, so ["fail","a","b"] is refused for its length, but three
        // elements with an unknown kind are refused for the kind.
        if (arr.size() > 2) throw invalid_length(arr.size(), "2 elements in sequence");
        return Failure{k, Str::from(std::move(arr[1]))};
    }
    throw invalid_type(Unexpected::of(v), kExpecting);
}

// Only the id is required. A line with both `ok` and `err`, or with neither, reads as it stands,
// and what that means is left to the caller.
const RecordDesc<Response>& Response::desc() {
    static const RecordDesc<Response> d{
        "Response",
        {
            field<&Response::id, U64>("id", req),
            field<&Response::ok, Opt<Any>>("ok", def),
            field<&Response::err, Opt<FailureRule>>("err", def),
        },
        Unknown::skip,
    };
    return d;
}

// Unlike respond_to_line, this has no special case for blank lines and catches nothing: whoever
// reads the worker's output has to handle the ReadError.
Response parse_worker_response(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return read_document<Nested<Response>>(line);
}

// ---------------------------------------------------------------------------

std::variant<MouseButton, std::string> parse_mouse_button(const std::optional<std::string>& button) {
    if (!button) return MouseButton::Left;
    std::string_view trimmed = trim_unicode_space(*button);
    std::string word = ascii_lower(trimmed);
    // Trimming comes first, so a button of spaces alone is also the left one, and " RIGHT "
    // becomes "right" and matches below.
    if (word.empty() || word == "left") return MouseButton::Left;
    if (word == "right") return MouseButton::Right;
    if (word == "middle") return MouseButton::Middle;
    // Quotes the trimmed word in the case it was given, not the lowered copy: " Back " is reported
    // as Back. Callers must check which alternative they hold, as this text comes back as a value
    // and not as an exception.
    return fmt::format("unknown mouse button {}; expected \"left\", \"right\", or \"middle\"", quote_text(trimmed));
}

}  // namespace mendrel::desktop
