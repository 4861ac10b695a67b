#pragma once
// Exploration sessions over runs: the sessions, their request and answer
// records, the exploration run entry, and script values as one-line texts.

#include "runner/orchestration/exploration_entry.hpp"
#include "runner/explore/explore_session.hpp"
#include "runner/explore/explore_records.hpp"
#include "runner/engines/script/console_value.hpp"
