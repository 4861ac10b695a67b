/*
 * Maps the words an answer carries to the sentences shown for them, reads an element that may be
 * null, and formats a failure as text; the functions share no state.
 */
#include "desktop/answer_words.hpp"

#include "core/quote.hpp"

namespace mendrel::desktop {

std::optional<std::string> usable_refusal(Usable usable) {
    switch (usable) {
        case Usable::active: return std::nullopt;
        case Usable::locked: return "the session is locked";
        case Usable::disconnected: return "the session is disconnected (no client is connected; nothing renders)";
        case Usable::secure_desktop:
            return "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)";
        case Usable::paused: return "tests are paused on this desktop (its Mendrel tray icon)";
    }
    // Reached only when the value matches no case above; it then counts like active, with no
    // refusal.
    return std::nullopt;
}

std::string interrupt_text(Interrupt what) {
    switch (what) {
        case Interrupt::locked: return "the session was locked";
        case Interrupt::disconnected: return "the session was disconnected";
        case Interrupt::secure_desktop: return "the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen) took the input";
        case Interrupt::paused: return "tests were paused on this desktop";
        case Interrupt::human_input: return "someone used the keyboard or mouse of the runner's session";
    }
    return {};
}

std::optional<Element> optional_element_from_value(json::Json value) {
    if (value.is_null()) return std::nullopt;
    return element_from_value(std::move(value));
}

// Any kind other than fail prints as Error, and quote_text puts the message in quotes, so a fail
// saying no window becomes Fail("no window").
std::string debug_text(const Failure& failure) {
    return std::string(failure.kind == FailureKind::fail ? "Fail" : "Error") + "(" + quote_text(failure.message) + ")";
}

}  // namespace mendrel::desktop
