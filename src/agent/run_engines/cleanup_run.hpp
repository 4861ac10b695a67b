#pragma once
// The desktop cleanups around a desktop run, as the desktop engine calls
// them: the one before and the one after a run, and the retry between runs.

#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/run_engines/engines.hpp"

namespace mendrel::agent {

// The cleanup before a desktop run: its report lines, or the refusal text.
boost::asio::awaitable<std::variant<std::vector<std::string>, std::string>> clean_before_run(Engines& engines);

// The cleanup after a desktop run: its report lines.
boost::asio::awaitable<std::vector<std::string>> clean_after_run(Engines& engines);

// Between runs, when the last cleanup left the desktop unclean and no run
// holds the desktop: cleans it again (as after a run) and stores the new
// outcome; the cleanup's notes are not kept. A worker that cannot be had
// ends the try without a word.
boost::asio::awaitable<void> retry_desktop_cleanup(Engines& engines);

}  // namespace mendrel::agent
