#pragma once
// What the usage readers hand to the collection.

#include <cstdint>
#include <string>

namespace mendrel::usage {

// Seconds of one product in one hour of the SRUM application timeline.
struct HourRecord {
    std::string product;
    int64_t hour = 0;  // Unix seconds of the hour's start
    double foreground_s = 0;
    double active_s = 0;
    friend bool operator==(const HourRecord&, const HourRecord&) = default;
};

struct InstalledProduct {
    std::string product;
    std::string version;
    friend bool operator==(const InstalledProduct&, const InstalledProduct&) = default;
    friend auto operator<=>(const InstalledProduct&, const InstalledProduct&) = default;
};

}  // namespace mendrel::usage
