#pragma once
// The script engine as the executable sets it up: the engine, the script
// hosts and their pool, and the check of a script before it runs.

#include "runner/orchestration/run_setup.hpp"
#include "runner/engines/script/check/checker.hpp"
#include "runner/engines/script/check/known_modules.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/host_main.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/pool.hpp"
