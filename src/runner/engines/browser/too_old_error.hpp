#pragma once
// The launch's refusal of a browser below the minimum major version, as an
// error that still carries the refused browser.

#include <utility>

#include "core/error.hpp"
#include "runner/engines/browser/chromium_path.hpp"

namespace mendrel::runner {

class TooOldError : public Error {
public:
    explicit TooOldError(TooOld too_old) : Error(too_old.message()), too_old_(std::move(too_old)) {}
    const TooOld& too_old() const { return too_old_; }

private:
    TooOld too_old_;
};

}  // namespace mendrel::runner
