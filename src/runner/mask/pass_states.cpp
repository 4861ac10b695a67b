// The states of the pass kept from one pass of a thread to the next, and
// left clean by each pass that reads its whole text.

#include "runner/mask/pass_states.hpp"

namespace mendrel::spelling {

SpellingStates::SpellingStates(std::string_view text, const SpellingTrie& trie, Findings& findings)
    : t_(text), trie_(trie), findings_(findings), work_(workspace()), ring_(work_.ring), far_(work_.far) {
    if (work_.dirty) {
        for (auto& states : ring_) states.clear();
        far_.clear();
    }
    work_.dirty = true;
}

void SpellingStates::finish() {
    if (pending_ == 0 && far_.empty()) work_.dirty = false;
}

SpellingStates::Workspace& SpellingStates::workspace() {
    thread_local Workspace work = [] {
        Workspace w;
        w.ring.resize(kRing);
        return w;
    }();
    return work;
}

}  // namespace mendrel::spelling
