/*
 * Declares the receipt reasons, the open request's options and the macro that ties an enum to its
 * JSON words. The word list feeds the generic word matching, so the enum and its list have to
 * change together.
 */
#pragma once
// Records the agent reads from its peers' answers that are not the desktop
// worker's: the server's receipt reasons and the exploration open request's
// options.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::documents {

// The order here is the same as in the word list at the end; a reason added to one needs its word
// at the same place in the other.
enum class ReceiptReason { evidence_too_large, evidence_invalid, expired, not_assigned, unknown_request, unknown_case };

ReceiptReason match_reject_reason(std::string_view text);

struct OpenOptions {
    // Stays an empty string when the request leaves it out, whereas `app` can tell absent from
    // empty.
    std::string start_url;
    std::optional<std::string> app;
    std::vector<std::string> args;
    std::vector<std::string> allow_hosts;
    std::optional<Viewport> viewport;
    std::optional<Browser> browser;
    std::map<std::string, std::string> secret_values;
    std::map<std::string, std::string> secrets_withheld;
    bool screenshot = false;

    static const json::RecordDesc<OpenOptions>& desc();
    friend bool operator==(const OpenOptions&, const OpenOptions&) = default;
};

OpenOptions open_options_from_value(json::Json&& value);

}  // namespace mendrel::documents

// Use it at global scope, because it specialises a template of another namespace by its qualified
// name. The views point at string literals, which live as long as the program.
#define MENDREL_WORDS(E, ...)                                                      \
    template <>                                                                    \
    struct mendrel::json::Words<E> {                                               \
        static const std::vector<std::string_view>& list() {                      \
            static const std::vector<std::string_view> w{__VA_ARGS__};            \
            return w;                                                              \
        }                                                                          \
    };

// "expired" is third here and third in the enum; the other words line up the same way.
MENDREL_WORDS(mendrel::documents::ReceiptReason, "evidence_too_large", "evidence_invalid", "expired", "not_assigned",
              "unknown_request", "unknown_case")
