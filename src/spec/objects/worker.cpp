/*
 * Reads JSON values into the records and enums of the header. Each plain record has a desc() that
 * ties member names to struct fields, and its reader passes that description to record_from_value.
 * Readiness and Refusal are tagged values instead: tagged_content splits the tag from the other
 * members, tag_word turns the tag into an enum, and a small local record reads what belongs to
 * that variant. Bad shapes found here are thrown as errors, so a caller gets either a whole record
 * or an exception.
 */
#include "spec/objects/worker.hpp"

namespace mendrel::spec {

using namespace json;

// The template argument picks the word list, which is the MENDREL_WORDS entry for that enum in the
// header.
ReceiptReason match_reject_reason(std::string_view text) { return word_or_fail<ReceiptReason>(text); }
// Takes the word straight from a text reader, whereas usable_from_value below takes an already
// parsed value.
FailureKind deserialize_failure_kind(TextReader& reader) { return Word<FailureKind>::read(reader); }
Usable match_usable_word(std::string_view text) { return word_or_fail<Usable>(text); }
Usable usable_from_value(Json&& value) { return Word<Usable>::from(std::move(value)); }
Interrupt match_interrupt_word(std::string_view text) { return word_or_fail<Interrupt>(text); }

const RecordDesc<Screen>& Screen::desc() {
    // The description is built on the first call and shared from then on, so the returned
    // reference stays valid for later callers. C++ makes this first initialisation run once even
    // with several threads. The other desc() functions follow the same pattern.
    static const RecordDesc<Screen> d{"Screen",
                                      {
                                          field<&Screen::width, U32>("width", Presence::required),
                                          field<&Screen::height, U32>("height", Presence::required),
                                          field<&Screen::scale, U32>("scale", Presence::required),
                                      },
                                      Unknown::skip};
    return d;
}

const RecordDesc<DesktopNow>& DesktopNow::desc() {
    using T = DesktopNow;
    // The screen member is read through Screen's own description, so its three members are
    // required here as well.
    static const RecordDesc<T> d{"DesktopNow",
                                 {
                                     field<&T::usable, Word<Usable>>("usable", Presence::required),
                                     field<&T::session, U32>("session", Presence::required),
                                     field<&T::user, Str>("user", Presence::required),
                                     field<&T::screen, Nested<Screen>>("screen", Presence::required),
                                 },
                                 Unknown::skip};
    return d;
}

const RecordDesc<Rect>& Rect::desc() {
    // The numbers are signed, unlike those of Screen, so a position such as x = -1920 can be held.
    // Width and height are signed too, and their sign is not checked in this description.
    static const RecordDesc<Rect> d{"Rect",
                                    {
                                        field<&Rect::x, I32>("x", Presence::required),
                                        field<&Rect::y, I32>("y", Presence::required),
                                        field<&Rect::width, I32>("width", Presence::required),
                                        field<&Rect::height, I32>("height", Presence::required),
                                    },
                                    Unknown::skip};
    return d;
}

const RecordDesc<App>& App::desc() {
    // The aliases are required like the rest, so an app without any has to send an empty list.
    static const RecordDesc<App> d{"App",
                                   {
                                       field<&App::name, Str>("name", Presence::required),
                                       field<&App::title, Str>("title", Presence::required),
                                       field<&App::aliases, ListOf<Str>>("aliases", Presence::required),
                                       field<&App::kind, Str>("kind", Presence::required),
                                       field<&App::target, Str>("target", Presence::required),
                                   },
                                   Unknown::skip};
    return d;
}

const RecordDesc<TableData>& TableData::desc() {
    // Each row is its own list of strings. Nothing here ties the length of a row to the number of
    // headers.
    static const RecordDesc<TableData> d{"TableData",
                                         {
                                             field<&TableData::headers, ListOf<Str>>("headers", Presence::required),
                                             field<&TableData::rows, ListOf<ListOf<Str>>>("rows", Presence::required),
                                         },
                                         Unknown::skip};
    return d;
}

const RecordDesc<Cleaned>& Cleaned::desc() {
    using T = Cleaned;
    // No member is required, so an object with only "ms": 12 is a valid answer: the lists stay
    // empty, the flags false and layout unset.
    static const RecordDesc<T> d{"Cleaned",
                                 {
                                     field<&T::ended, ListOf<Str>>("ended", Presence::defaulted),
                                     field<&T::closed, ListOf<Str>>("closed", Presence::defaulted),
                                     field<&T::clipboard, Bool>("clipboard", Presence::defaulted),
                                     field<&T::history, Bool>("history", Presence::defaulted),
                                     field<&T::released, ListOf<Str>>("released", Presence::defaulted),
                                     field<&T::toggled, ListOf<Str>>("toggled", Presence::defaulted),
                                     field<&T::layout, Opt<Str>>("layout", Presence::optional),
                                     field<&T::unloaded, ListOf<Str>>("unloaded", Presence::defaulted),
                                     field<&T::left, ListOf<Str>>("left", Presence::defaulted),
                                     field<&T::kept, ListOf<Str>>("kept", Presence::defaulted),
                                     field<&T::ms, U64>("ms", Presence::defaulted),
                                 },
                                 Unknown::skip};
    return d;
}

const RecordDesc<OpenOptions>& OpenOptions::desc() {
    using T = OpenOptions;
    // Defaulted and optional members differ in what an absence leaves behind. Without start_url
    // the string is empty, the same as if an empty one had been sent; without app the optional is
    // unset, which can be told from an empty string.
    static const RecordDesc<T> d{"OpenOptions",
                                 {
                                     field<&T::start_url, Str>("start_url", Presence::defaulted),
                                     field<&T::app, Opt<Str>>("app", Presence::optional),
                                     field<&T::args, ListOf<Str>>("args", Presence::defaulted),
                                     field<&T::allow_hosts, ListOf<Str>>("allow_hosts", Presence::defaulted),
                                     field<&T::viewport, Opt<Nested<Viewport>>>("viewport", Presence::optional),
                                     field<&T::browser, Opt<Nested<Browser>>>("browser", Presence::optional),
                                     field<&T::secret_values, MapOf<Str>>("secret_values", Presence::defaulted),
                                     field<&T::secrets_withheld, MapOf<Str>>("secrets_withheld", Presence::defaulted),
                                     field<&T::screenshot, Bool>("screenshot", Presence::defaulted),
                                 },
                                 Unknown::skip};
    return d;
}

const RecordDesc<Hello>& Hello::desc() {
    using T = Hello;
    // The order of these fields must stay equal to the order of HelloField, because
    // hello_field_from_str turns a position in this list into the enum.
    static const RecordDesc<T> d{"Hello",
                                 {
                                     field<&T::protocol, U32>("protocol", Presence::required),
                                     field<&T::version, Str>("version", Presence::required),
                                     field<&T::session, U32>("session", Presence::required),
                                     field<&T::user, Str>("user", Presence::required),
                                     field<&T::interactive, Bool>("interactive", Presence::required),
                                     field<&T::screen, Nested<Rect>>("screen", Presence::required),
                                 },
                                 Unknown::skip};
    return d;
}

std::optional<HelloField> hello_field_from_str(std::string_view key) {
    // The lookup gives a position, or a negative number for an unknown key. "user" is the fourth
    // field, so it gives 3, which is HelloField::user.
    int i = Hello::desc().find(key);
    if (i < 0) return std::nullopt;
    return static_cast<HelloField>(i);
}

// These readers take the value by rvalue reference and move it on, so the caller must not count on
// its content afterwards.
Screen screen_from_value(Json&& v) { return record_from_value(std::move(v), Screen::desc()); }
DesktopNow desktop_now_from_value(Json&& v) { return record_from_value(std::move(v), DesktopNow::desc()); }
Rect rect_from_value(Json&& v) { return record_from_value(std::move(v), Rect::desc()); }
Hello hello_from_value(Json&& v) { return record_from_value(std::move(v), Hello::desc()); }
TableData table_data_from_value(Json&& v) { return record_from_value(std::move(v), TableData::desc()); }
Cleaned cleaned_from_value(Json&& v) { return record_from_value(std::move(v), Cleaned::desc()); }
OpenOptions open_options_from_value(Json&& v) { return record_from_value(std::move(v), OpenOptions::desc()); }

App app_from_object(Json&& object) { return record_from_value(std::move(object), App::desc()); }

// Each element is read through App's description, the same one app_from_object uses.
std::vector<App> read_app_list(Json&& array) { return ListOf<Nested<App>>::from(std::move(array)); }

// Splits a tagged value into the tag's word and the rest, moving the members out of the input.
// With tag "state", {"state": "covered", "by": "Dialog"} gives the word "covered" and the rest
// {"by": "Dialog"}; the array ["covered", "Dialog"] gives the same word and the rest ["Dialog"].
TaggedContent tagged_content(Json&& value, std::string_view tag) {
    if (value.is_object()) {
        TaggedContent out{Json(), Json::object()};
        // The word alone can't tell a missing tag from a null one, since it starts as null. The
        // flag keeps them apart: a missing tag is reported here, a null one later by tag_word as a
        // wrong type.
        bool found = false;
        for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
            if (key == tag) {
                out.word = std::move(member);
                found = true;
            } else {
                out.rest[key] = std::move(member);
            }
        }
        // Can be decided only after the loop, as the tag may stand anywhere among the members.
        if (!found) throw missing_field(tag);
        return out;
    }
    if (value.is_array()) {
        auto& arr = value.get_ref<Json::array_t&>();
        // An empty array has no first element to take, so it gets the same error as an object
        // without the tag.
        if (arr.empty()) throw missing_field(tag);
        TaggedContent out{std::move(arr.front()), Json::array()};
        // Starts at 1 because element 0 is the tag and has already been moved out.
        for (size_t i = 1; i < arr.size(); ++i) out.rest.push_back(std::move(arr[i]));
        return out;
    }
    // Reached by null, strings, numbers and booleans, which have no room for a tag beside other
    // members.
    throw invalid_type(Unexpected::of(value), "internally tagged enum");
}

namespace {

// Turns the split-off tag into its enum. The type is tested first because the string reference
// below may be taken only from a string value.
template <class E>
E tag_word(const Json& word) {
    if (!word.is_string()) throw invalid_type(Unexpected::of(word), "variant identifier");
    return word_or_fail<E>(word.get_ref<const std::string&>());
}

// The fields of one variant, read from the members beside the tag.
struct CoveredBy {
    std::string by;
    static const RecordDesc<CoveredBy>& desc() {
        // Used for a covered Readiness, which names only what covers the control. The covered
        // Refusal has its own record further down, as it also carries an option.
        static const RecordDesc<CoveredBy> d{"Covered", {field<&CoveredBy::by, Str>("by", Presence::required)},
                                             Unknown::skip};
        return d;
    }
};

// Both members are required, so a "kind" refusal that lacks class_name is an error and does not
// pass with an empty string.
struct KindFields {
    std::string role, class_name;
    static const RecordDesc<KindFields>& desc() {
        static const RecordDesc<KindFields> d{"Kind",
                                              {field<&KindFields::role, Str>("role", Presence::required),
                                               field<&KindFields::class_name, Str>("class_name", Presence::required)},
                                              Unknown::skip};
        return d;
    }
};

// The member is required, so the false set here never stands in for a missing combobox.
struct SingleFields {
    bool combobox = false;
    static const RecordDesc<SingleFields>& desc() {
        static const RecordDesc<SingleFields> d{
            "Single", {field<&SingleFields::combobox, Bool>("combobox", Presence::required)}, Unknown::skip};
        return d;
    }
};

// Holds the option that was asked for together with a list of options; an empty list has to be
// sent as such, since both members are required.
struct MissingFields {
    std::string option;
    std::vector<std::string> options;
    static const RecordDesc<MissingFields>& desc() {
        static const RecordDesc<MissingFields> d{
            "Missing",
            {field<&MissingFields::option, Str>("option", Presence::required),
             field<&MissingFields::options, ListOf<Str>>("options", Presence::required)},
            Unknown::skip};
        return d;
    }
};

// Reads the one member that an option_disabled refusal carries.
struct OptionFields {
    std::string option;
    static const RecordDesc<OptionFields>& desc() {
        static const RecordDesc<OptionFields> d{
            "OptionDisabled", {field<&OptionFields::option, Str>("option", Presence::required)}, Unknown::skip};
        return d;
    }
};

// Shares the label "Covered" with CoveredBy, but requires two members, option and by.
struct CoveredOptionFields {
    std::string option, by;
    static const RecordDesc<CoveredOptionFields>& desc() {
        static const RecordDesc<CoveredOptionFields> d{
            "Covered",
            {field<&CoveredOptionFields::option, Str>("option", Presence::required),
             field<&CoveredOptionFields::by, Str>("by", Presence::required)},
            Unknown::skip};
        return d;
    }
};

}  // namespace

Readiness::State match_readiness_word(std::string_view text) { return word_or_fail<Readiness::State>(text); }
Refusal::Kind match_refusal_word(std::string_view text) { return word_or_fail<Refusal::Kind>(text); }

// The tag is read before anything else, because it decides whether the rest matters. Only the
// covered state reads it; {"state": "ready", "by": "x"} gives ready with an empty by, and the
// extra member is dropped without an error.
Readiness readiness_from_value(Json&& value) {
    auto content = tagged_content(std::move(value), "state");
    Readiness r;
    r.state = tag_word<Readiness::State>(content.word);
    if (r.state == Readiness::State::covered)
        r.by = record_from_value(std::move(content.rest), CoveredBy::desc()).by;
    return r;
}

std::optional<Refusal> refusal_from_value(Json&& value) {
    // Has to come before the split, since tagged_content throws on null.
    if (value.is_null()) return std::nullopt;
    auto content = tagged_content(std::move(value), "refused");
    Refusal r;
    r.refused = tag_word<Refusal::Kind>(content.word);
    // Each case fills only the fields of its own kind, and the others keep their initial values.
    // There is no default case, so a compiler with switch warnings on can point out a kind added
    // later.
    switch (r.refused) {
        case Refusal::Kind::kind: {
            auto f = record_from_value(std::move(content.rest), KindFields::desc());
            r.role = std::move(f.role);
            r.class_name = std::move(f.class_name);
            break;
        }
        case Refusal::Kind::single:
            r.combobox = record_from_value(std::move(content.rest), SingleFields::desc()).combobox;
            break;
        // For example {"refused": "missing", "option": "Red", "options": ["Blue"]} ends with
        // option "Red", options holding "Blue", and role, class_name and by empty.
        case Refusal::Kind::missing: {
            auto f = record_from_value(std::move(content.rest), MissingFields::desc());
            r.option = std::move(f.option);
            r.options = std::move(f.options);
            break;
        }
        case Refusal::Kind::option_disabled:
            r.option = record_from_value(std::move(content.rest), OptionFields::desc()).option;
            break;
        case Refusal::Kind::covered: {
            auto f = record_from_value(std::move(content.rest), CoveredOptionFields::desc());
            r.option = std::move(f.option);
            r.by = std::move(f.by);
            break;
        }
        // This kind has no fields of its own, so whatever came beside the tag is ignored.
        case Refusal::Kind::radio: break;
    }
    return r;
}

}  // namespace mendrel::spec
