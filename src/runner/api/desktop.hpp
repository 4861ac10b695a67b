#pragma once
// Runs on the desktop: starting a desktop run through a worker, and its
// errors.

#include "runner/desktop/desktop_error.hpp"
#include "runner/desktop/desktop_run_steps.hpp"
