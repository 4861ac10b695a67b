#pragma once
// A test's say over the engines' published statuses: each edit waits until
// the engine next takes its status lock, and lands there in order, as if
// made at once.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/run_engines/engines.hpp"
#include "agent/run_engines/status_edits.hpp"

namespace mendrel::test {

template <class Status>
class PendingEdits : public agent::StatusEdits<Status> {
public:
    void edit(std::function<void(Status&)> change) {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(change));
    }
    void land(Status& status) override {
        std::lock_guard lock(mutex_);
        for (auto& change : pending_) change(status);
        pending_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void(Status&)>> pending_;
};

// The edits of both statuses, and engines built to take them.
struct StatusEditors {
    std::shared_ptr<PendingEdits<agent::BrowserStatus>> browser = std::make_shared<PendingEdits<agent::BrowserStatus>>();
    std::shared_ptr<PendingEdits<agent::DesktopStatus>> desktop = std::make_shared<PendingEdits<agent::DesktopStatus>>();

    std::shared_ptr<agent::Engines> engines(agent::EnginesSettings settings = {}) const {
        settings.browser_status_edits = browser;
        settings.desktop_status_edits = desktop;
        return agent::Engines::create(std::move(settings));
    }
};

}  // namespace mendrel::test
