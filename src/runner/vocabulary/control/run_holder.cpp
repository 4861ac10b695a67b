/*
 * Turns a run's kind into the words messages use and joins them to its name; a value outside the
 * enumeration gets past the switch and reads "run".
 */
#include "runner/vocabulary/control/run_holder.hpp"

namespace mendrel::runner {

const char* run_kind_words(RunKind kind) {
    switch (kind) {
        case RunKind::monitor: return "monitor";
        case RunKind::manual: return "manual run of";
        case RunKind::case_run: return "case";
        case RunKind::session: return "exploration session of";
        case RunKind::trial: return "trial run of";
    }
    return "run";
}

std::string RunHolder::label() const { return std::string(run_kind_words(kind)) + " " + name; }

}  // namespace mendrel::runner
