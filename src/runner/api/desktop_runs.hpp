#pragma once
// Runs on the desktop: starting a desktop run through a worker, and its
// errors.

#include "runner/surfaces/desktop/desktop_error.hpp"
#include "runner/surfaces/desktop/desktop_run_steps.hpp"
