#pragma once
// The SRUM application timeline: the live database is copied into a working
// folder with the system's utility, the copy is opened read-only through the
// storage engine (recovered once when it cannot be opened as copied), and
// the focus seconds of each application are summed per hour and product.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/path.hpp"
#include "platform/simulated/jet.hpp"
#include "usage/products.hpp"
#include "usage/srum/esentutl_call.hpp"
#include "usage/usage_records.hpp"

namespace mendrel::usage {

// The folder of the live database: "sru" under the system root.
platform::Path srum_live_folder();

// Copies the files "SRU*" of the live folder into `work`; returns the path
// of the copied "SRUDB.dat". Throws mendrel::Error.
// A copy still going at `deadline` is ended.
platform::Path copy_srum_database(const platform::Path& work, std::optional<Deadline> deadline = std::nullopt);

// The records of the copy: one per hour and product, by hour, then product.
// Throws mendrel::Error.
std::vector<HourRecord> read_srum_timeline(const platform::Path& database, const platform::Path& work,
                                           const ProductMap& products, std::optional<Deadline> deadline = std::nullopt);

// The pieces of the reading, for tests.
struct ColumnValue {
    struct Null {
        friend bool operator==(const Null&, const Null&) = default;
    };
    struct Date {
        double days = 0;
        friend bool operator==(const Date&, const Date&) = default;
    };
    struct Bytes {
        std::string bytes;
        friend bool operator==(const Bytes&, const Bytes&) = default;
    };
    std::variant<Null, int64_t, double, Date, std::string, Bytes> v;
    friend bool operator==(const ColumnValue&, const ColumnValue&) = default;
};

// Converts raw column bytes by the engine's column type.
ColumnValue convert_column(const std::string& bytes, uint32_t coltyp);
// Even lengths of at least 2 are UTF-16LE, others UTF-8; trailing NULs go.
std::string decode_text(const std::string& bytes);

struct TimelineRow {
    double in_focus = 0;
    std::optional<double> user_input;
    std::string app;
    double time = 0;  // Unix seconds
};
std::vector<HourRecord> group_by_hour(const std::vector<TimelineRow>& rows, const ProductMap& products);

}  // namespace mendrel::usage
