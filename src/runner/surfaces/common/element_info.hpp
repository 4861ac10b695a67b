#pragma once
// Reads of a located element: a short description a test author can read,
// and its text (or the whole page's text).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/common/surface.hpp"

namespace mendrel::runner {

// The page expression that reads the whole page's text.
inline constexpr const char* kBodyTextExpression = "document.body ? document.body.innerText : ''";

// {selector, tag, role, name, text, visible[, frame]} of a page element, the
// match record of an image match, or the desktop's description of its
// element. `selector` is the JSON form of the selector that found it. A
// page element's text is its first kDescribedTextUnits UTF-16 code units,
// masked across the cut; the caller masks the rest.
boost::asio::awaitable<StepResult<json::Json>> describe_element(const Surface& surface, const Located& located,
                                                                json::Json selector, const Secrets& secrets);

inline constexpr size_t kDescribedTextUnits = 200;

// What a read keeps of a page element's shown text: its first 65536 UTF-16
// code units. The page hands twice that (more where padding past the cut
// takes up more), so that a secret's form the cut runs through is masked on
// the kept side before the cut is made.
inline constexpr size_t kElementTextUnits = 65536;

// The element's text (an input's value; nothing of a password field), or
// the main frame's body text without an element. A page element's shown
// text longer than kElementTextUnits comes back cut, masked across its cut.
boost::asio::awaitable<StepResult<std::string>> read_element_text(const Surface& surface, const Located* located,
                                                                  const Secrets& secrets);

// The first kElementTextUnits UTF-16 code units of a page element's text,
// masked across the cut; a shorter text as it is, for the caller to mask.
std::string kept_element_text(const Secrets& secrets, std::string text);

}  // namespace mendrel::runner
