#include "runner/page/page_events_seam.hpp"

namespace mendrel::runner {

// The event log is not in this build yet: dialogs are answered by the
// default rule and nothing is recorded.
DialogAnswerRule current_dialog_rule(const std::shared_ptr<PageEvents>&) { return {}; }
void push_dialog_event(const std::shared_ptr<PageEvents>&, std::string, std::string, uint64_t, bool, bool) {}
void push_download_event(const std::shared_ptr<PageEvents>&, std::string, std::string, std::string, uint64_t) {}
std::shared_ptr<PageEvents> make_page_events() { return nullptr; }

}  // namespace mendrel::runner
