#pragma once
// The capacity of a poll with room for every case a test hands out.

#include "agent/api/reports.hpp"

namespace mendrel::agent::test_support {

inline const CaseCapacity kRoomForAll{16, true};

}  // namespace mendrel::agent::test_support
