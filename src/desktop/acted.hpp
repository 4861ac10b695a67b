#pragma once
// How the worker acted on a control (`Acted`), why it declined (`Refusal`),
// and whether a control can take an action now (`Readiness`). The last two
// are tagged by a word ("refused", "state") beside their fields.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace mendrel::desktop {

struct Refusal {
    // The control is not of a kind this action works on.
    struct Kind {
        std::string role;
        std::string class_name;
        static const json::RecordDesc<Kind>& desc();
        bool operator==(const Kind&) const = default;
    };
    // A radio button cannot be unchecked.
    struct Radio {
        bool operator==(const Radio&) const = default;
    };
    // Several options asked of a control that selects one.
    struct Single {
        bool combobox = false;
        static const json::RecordDesc<Single>& desc();
        bool operator==(const Single&) const = default;
    };
    struct Missing {
        std::string option;
        std::vector<std::string> options;  // the options there are
        static const json::RecordDesc<Missing>& desc();
        bool operator==(const Missing&) const = default;
    };
    struct OptionDisabled {
        std::string option;
        static const json::RecordDesc<OptionDisabled>& desc();
        bool operator==(const OptionDisabled&) const = default;
    };
    struct Covered {
        std::string option;
        std::string by;
        static const json::RecordDesc<Covered>& desc();
        bool operator==(const Covered&) const = default;
    };

    std::variant<Kind, Radio, Single, Missing, OptionDisabled, Covered> value;

    Refusal() = default;
    template <class V>
        requires(!std::is_same_v<std::decay_t<V>, Refusal>)
    Refusal(V v) : value(std::move(v)) {}
    static const json::TaggedDesc<Refusal>& tagged();
    std::string_view word() const;
    bool operator==(const Refusal&) const = default;
};

struct Readiness {
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Offscreen {
        bool operator==(const Offscreen&) const = default;
    };
    struct Disabled {
        bool operator==(const Disabled&) const = default;
    };
    struct ReadOnly {
        bool operator==(const ReadOnly&) const = default;
    };
    struct Moving {
        bool operator==(const Moving&) const = default;
    };
    struct Covered {
        std::string by;  // what covers the control
        static const json::RecordDesc<Covered>& desc();
        bool operator==(const Covered&) const = default;
    };

    std::variant<Ready, Offscreen, Disabled, ReadOnly, Moving, Covered> value;

    Readiness() = default;
    template <class V>
        requires(!std::is_same_v<std::decay_t<V>, Readiness>)
    Readiness(V v) : value(std::move(v)) {}
    static const json::TaggedDesc<Readiness>& tagged();
    std::string_view word() const;
    bool operator==(const Readiness&) const = default;
};

// The answer of check, select and scroll; click, click_button, fill and
// clear answer its `method` alone.
struct Acted {
    std::string method;
    std::optional<Refusal> refused;
    std::optional<std::string> checked;  // "true", "false" or "mixed"
    std::vector<std::string> selected;

    static const json::RecordDesc<Acted>& desc();
    bool operator==(const Acted&) const = default;
};

Readiness readiness_from_value(json::Json value);
// Null gives none.
std::optional<Refusal> refusal_from_value(json::Json value);
Acted acted_from_value(json::Json value);

json::Json to_value(const Refusal& r);
json::Json to_value(const Readiness& r);
json::Json to_value(const Acted& a);

}  // namespace mendrel::desktop
