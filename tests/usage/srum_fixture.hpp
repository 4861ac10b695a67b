#pragma once
// A system root with a live SRUM folder holding a stand-in SRUDB.dat, and
// the bytes of the engine's column types.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/utf16.hpp"
#include "platform/simulated/jet.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::test {

namespace jet = platform::jet;

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
inline std::string le64(int64_t v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}
inline std::string f64(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}
// The OLE date of Unix seconds.
inline std::string ole_date(double unix_seconds) { return f64(unix_seconds / 86400.0 + 25569.0); }
inline std::string wide(std::string_view text) { return utf16::encode_le(text); }

constexpr std::string_view kIdMap = "SruDbIdMapTable";
constexpr std::string_view kTimeline = "{5C8CF1C7-7257-4F13-B223-970EF5939312}";

// Column ids of the two tables as the fixture defines them.
enum : uint32_t { IdIndex = 1, IdType = 2, IdBlob = 3, TimeStamp = 1, AppId = 2, InFocusS = 3, UserInputS = 4 };

class SrumRoot {
public:
    SrumRoot() {
        env.set("MENDREL_SYSTEM_ROOT", root.string());
        live = root / "sru";
        std::filesystem::create_directories(live);
        db = live / "SRUDB.dat";
        jet::create_store(db, true);
        jet::define_table(db, kIdMap, {{"IdType", IdType, 3}, {"IdIndex", IdIndex, 4}, {"IdBlob", IdBlob, 11}});
        jet::define_table(db, kTimeline,
                          {{"AppId", AppId, 4}, {"TimeStamp", TimeStamp, 8}, {"InFocusS", InFocusS, 14},
                           {"UserInputS", UserInputS, 14}});
        work = root / "state" / "srum";
    }
    ~SrumRoot() {
        jet::clear_failures_for_testing();
    }

    void app(int32_t index, std::string_view name, int16_t type = 0) {
        jet::insert_row(db, kIdMap, {{IdIndex, le32(static_cast<uint32_t>(index))}, {IdType, std::string(reinterpret_cast<char*>(&type), 2)}, {IdBlob, wide(name)}});
    }
    void row(int32_t app, double unix_seconds, uint32_t focus, std::optional<uint32_t> input) {
        jet::insert_row(db, kTimeline,
                        {{AppId, le32(static_cast<uint32_t>(app))}, {TimeStamp, ole_date(unix_seconds)},
                         {InFocusS, le32(focus)}, {UserInputS, input ? std::optional(le32(*input)) : std::nullopt}});
    }
    void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    TempFolder folder{"mendrel-srum-"};
    std::filesystem::path root = folder.path, live, db, work;
    test::EnvGuard env;
};

}  // namespace mendrel::test
