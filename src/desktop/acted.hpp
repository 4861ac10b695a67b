#pragma once
// The worker's answer to an act on a control: how it acted, or why it
// declined, and the control's check and selection state afterwards.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mendrel::desktop {

// Why the worker declined to act; the word under `refused` names the case.
struct Refusal {
    // "kind": the control is not of a kind this action works on.
    struct Kind {
        std::string role;
        std::string class_name;
        bool operator==(const Kind&) const = default;
    };
    // "radio": a radio button cannot be unchecked.
    struct Radio {
        bool operator==(const Radio&) const = default;
    };
    // "single": several options asked of a single-selection control.
    struct Single {
        bool combobox = false;
        bool operator==(const Single&) const = default;
    };
    // "missing": the option is not among the control's `options`.
    struct Missing {
        std::string option;
        std::vector<std::string> options;
        bool operator==(const Missing&) const = default;
    };
    // "option_disabled"
    struct OptionDisabled {
        std::string option;
        bool operator==(const OptionDisabled&) const = default;
    };
    // "covered": the option is covered by `by`.
    struct Covered {
        std::string option;
        std::string by;
        bool operator==(const Covered&) const = default;
    };
    std::variant<Kind, Radio, Single, Missing, OptionDisabled, Covered> value;
    bool operator==(const Refusal&) const = default;
};

struct Acted {
    std::string method;              // the method word, "none" with a refusal
    std::optional<Refusal> refused;  // present when the worker declined
    std::optional<std::string> checked;  // "true", "false" or "mixed"
    std::vector<std::string> selected;   // options selected afterwards
    bool operator==(const Acted&) const = default;
};

}  // namespace mendrel::desktop
