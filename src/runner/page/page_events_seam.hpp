#pragma once
// The page layer's writes into the run's page event log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runner/page.hpp"

namespace mendrel::runner {

struct DialogAnswerRule {
    bool accept = true;
    std::optional<std::string> text;
};

DialogAnswerRule current_dialog_rule(const std::shared_ptr<PageEvents>& events);
void push_dialog_event(const std::shared_ptr<PageEvents>& events, std::string type, std::string message,
                       uint64_t page, bool accepted, bool with_text);
void push_download_event(const std::shared_ptr<PageEvents>& events, std::string guid, std::string name,
                         std::string url, uint64_t page);

}  // namespace mendrel::runner

namespace mendrel::runner {
// A run's empty event log (answering dialogs with { accept: true }).
std::shared_ptr<PageEvents> make_page_events();
}  // namespace mendrel::runner
