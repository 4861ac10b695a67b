#pragma once
// The live view of a run: its state, its pictures and the records viewers
// receive.

#include "runner/surfaces/live/live_picture.hpp"
#include "runner/surfaces/live/live_records.hpp"
#include "runner/surfaces/live/live_state.hpp"
