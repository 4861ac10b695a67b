/*
 * Describes how refusals, readiness states and the outcome of an action are read from JSON and
 * written back to it. Reading is driven by tables: a record table lists a struct's fields, and a
 * tagged table maps the word under a tag key to one alternative of a variant. Writing is done by
 * hand in the `to_value` overloads, so a field or word changed in a table has to be matched there.
 * Both directions share the tag words, since the writers take them from the same tagged tables
 * through `word()`.
 */
#include "desktop/acted.hpp"

namespace mendrel::desktop {

using namespace json;

// Like the other tables here, a function-local static: built on the first call, once even when
// threads race for it, and handed out by reference from then on.
const RecordDesc<Refusal::Kind>& Refusal::Kind::desc() {
    static const RecordDesc<Kind> d{"Refusal::Kind",
                                    {field<&Kind::role, Str>("role", Presence::required),
                                     field<&Kind::class_name, Str>("class_name", Presence::required)},
                                    Unknown::skip};
    return d;
}
const RecordDesc<Refusal::Single>& Refusal::Single::desc() {
    static const RecordDesc<Single> d{
        "Refusal::Single", {field<&Single::combobox, Bool>("combobox", Presence::required)}, Unknown::skip};
    return d;
}
const RecordDesc<Refusal::Missing>& Refusal::Missing::desc() {
    static const RecordDesc<Missing> d{"Refusal::Missing",
                                       {field<&Missing::option, Str>("option", Presence::required),
                                        field<&Missing::options, ListOf<Str>>("options", Presence::required)},
                                       Unknown::skip};
    return d;
}
const RecordDesc<Refusal::OptionDisabled>& Refusal::OptionDisabled::desc() {
    static const RecordDesc<OptionDisabled> d{
        "Refusal::OptionDisabled", {field<&OptionDisabled::option, Str>("option", Presence::required)}, Unknown::skip};
    return d;
}
const RecordDesc<Refusal::Covered>& Refusal::Covered::desc() {
    static const RecordDesc<Covered> d{"Refusal::Covered",
                                       {field<&Covered::option, Str>("option", Presence::required),
                                        field<&Covered::by, Str>("by", Presence::required)},
                                       Unknown::skip};
    return d;
}

// The tag sits beside the alternative's own fields in one object, as in {"refused": "single",
// "combobox": true}. The order of the entries matters too, because `word()` picks them by
// position.
const TaggedDesc<Refusal>& Refusal::tagged() {
    static const TaggedDesc<Refusal> d{
        "Refusal",
        "refused",
        {
            struct_variant<Refusal, Kind>("kind", "Refusal::Kind"),
            unit_variant<Refusal, Radio>("radio"),
            struct_variant<Refusal, Single>("single", "Refusal::Single"),
            struct_variant<Refusal, Missing>("missing", "Refusal::Missing"),
            struct_variant<Refusal, OptionDisabled>("option_disabled", "Refusal::OptionDisabled"),
            struct_variant<Refusal, Covered>("covered", "Refusal::Covered"),
        },
    };
    return d;
}

// Looks the word up by the variant's index, so the entries of `tagged()` must stand in the order
// of the alternatives in `value`: index 2 gives "single". An alternative added to one without the
// other would yield a wrong word or an index past the end.
std::string_view Refusal::word() const { return tagged().variants[value.index()].word; }

const RecordDesc<Readiness::Covered>& Readiness::Covered::desc() {
    static const RecordDesc<Covered> d{
        "Readiness::Covered", {field<&Covered::by, Str>("by", Presence::required)}, Unknown::skip};
    return d;
}

// Only `Covered` carries data; the other states are told by their word alone. The order is bound
// to the variant's index here as well.
const TaggedDesc<Readiness>& Readiness::tagged() {
    static const TaggedDesc<Readiness> d{
        "Readiness",
        "state",
        {
            unit_variant<Readiness, Ready>("ready"),
            unit_variant<Readiness, Offscreen>("offscreen"),
            unit_variant<Readiness, Disabled>("disabled"),
            unit_variant<Readiness, ReadOnly>("read_only"),
            unit_variant<Readiness, Moving>("moving"),
            struct_variant<Readiness, Covered>("covered", "Readiness::Covered"),
        },
    };
    return d;
}

std::string_view Readiness::word() const { return tagged().variants[value.index()].word; }

namespace {

// `refused`: null or absent is none.
struct RefusalRule {
    using value_type = std::optional<Refusal>;
    static constexpr std::string_view expecting = "internally tagged enum Refusal";
    // Parses the value whole before choosing, so reading from text and from a parsed tree share
    // one treatment of null.
    static value_type read(TextReader& r) { return from(r.parse_any()); }
    static value_type from(Json&& v) { return refusal_from_value(std::move(v)); }
};

}  // namespace

// Only `method` must be present. The defaulted fields are the ones `to_value` leaves out when they
// hold nothing, so its shortened output can be read back.
const RecordDesc<Acted>& Acted::desc() {
    static const RecordDesc<Acted> d{
        "Acted",
        {
            field<&Acted::method, Str>("method", Presence::required),
            field<&Acted::refused, RefusalRule>("refused", Presence::defaulted),
            field<&Acted::checked, Opt<Str>>("checked", Presence::defaulted),
            field<&Acted::selected, ListOf<Str>>("selected", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

Readiness readiness_from_value(Json value) { return tagged_from_value(std::move(value), Readiness::tagged()); }

// Null is caught before the tagged reader, which needs an object with a "refused" word to choose
// an alternative.
std::optional<Refusal> refusal_from_value(Json value) {
    if (value.is_null()) return std::nullopt;
    return tagged_from_value(std::move(value), Refusal::tagged());
}

Acted acted_from_value(Json value) { return record_from_value(std::move(value), Acted::desc()); }

Json to_value(const Refusal& r) {
    Json out = Json::object();
    out["refused"] = std::string(r.word());
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The branches are resolved at compile time because `v` has a different type in each,
            // and a plain `if` would not compile. An alternative matching no branch, such as
            // `Radio`, is written as its word alone; a new one with fields needs a branch of its
            // own.
            if constexpr (std::is_same_v<V, Refusal::Kind>) {
                out["role"] = v.role;
                out["class_name"] = v.class_name;
            } else if constexpr (std::is_same_v<V, Refusal::Single>) {
                out["combobox"] = v.combobox;
            } else if constexpr (std::is_same_v<V, Refusal::Missing>) {
                out["option"] = v.option;
                out["options"] = v.options;
            } else if constexpr (std::is_same_v<V, Refusal::OptionDisabled>) {
                out["option"] = v.option;
            } else if constexpr (std::is_same_v<V, Refusal::Covered>) {
                out["option"] = v.option;
                out["by"] = v.by;
            }
        },
        r.value);
    return out;
}

Json to_value(const Readiness& r) {
    Json out = Json::object();
    out["state"] = std::string(r.word());
    if (auto* c = std::get_if<Readiness::Covered>(&r.value)) out["by"] = c->by;
    return out;
}

Json to_value(const Acted& a) {
    Json out = Json::object();
    out["method"] = a.method;
    // The key appears at two levels: a refused radio gives {"method": ..., "refused": {"refused":
    // "radio"}}, the outer one naming the field and the inner one the tag.
    if (a.refused) out["refused"] = to_value(*a.refused);
    if (a.checked) out["checked"] = *a.checked;
    if (!a.selected.empty()) out["selected"] = a.selected;
    return out;
}

}  // namespace mendrel::desktop
