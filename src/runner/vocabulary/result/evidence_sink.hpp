#pragma once
// Where a run's kept evidence goes as it is taken. Without one, every item
// holds its bytes in memory until the run's result has been handed on; a
// run with unbounded evidence (full evidence has no budget) gives each item
// to its sink instead, and the item keeps only its record.

#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

class EvidenceSink {
public:
    virtual ~EvidenceSink() = default;
    // Called on the run's task once per kept item, in the order of the run's
    // evidence list; the item's bytes are released after the call. A
    // failure is the sink's to keep and to report when the run is over: the
    // run goes on whatever happens here.
    virtual void put(const Evidence& item) noexcept = 0;
};

}  // namespace mendrel::runner
