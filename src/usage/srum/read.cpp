#include "usage/srum/read.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/simulated/service.hpp"
#include "usage/app_keys.hpp"
#include "usage/srum/esentutl_call.hpp"

namespace mendrel::usage {

namespace jet = platform::jet;

namespace {

constexpr std::string_view kTarget = "mdr_usage::srum::read";
constexpr std::string_view kIdMapTable = "SruDbIdMapTable";
constexpr std::string_view kTimelineTable = "{5C8CF1C7-7257-4F13-B223-970EF5939312}";

Error jet_error(std::string_view step, int code) { return Error(fmt::format("{}: JET error {}", step, code)); }

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

struct ColumnSlot {
    bool found = false;
    uint32_t id = 0;
    uint32_t coltyp = 0;
};

// An open copy; closing it closes the database, ends the session and
// terminates the instance, ignoring their results.
class SrumDatabase {
public:
    SrumDatabase(jet::Handle instance, jet::Handle session, jet::Handle dbid)
        : instance_(instance), session_(session), dbid_(dbid) {}
    SrumDatabase(const SrumDatabase&) = delete;
    SrumDatabase& operator=(const SrumDatabase&) = delete;
    ~SrumDatabase() {
        jet::close_database(session_, dbid_, 0);
        jet::end_session(session_, 0);
        jet::term(instance_);
    }
    jet::Handle session() const { return session_; }
    jet::Handle dbid() const { return dbid_; }

private:
    jet::Handle instance_, session_, dbid_;
};

std::unique_ptr<SrumDatabase> open_srum_database(const platform::Path& database, const platform::Path& work) {
    jet::Handle instance = 0;
    if (int rc = jet::create_instance(&instance, "mdr-usage"); rc < 0) throw jet_error("JetCreateInstance", rc);
    auto fail_instance = [&](std::string_view step, int rc) {
        jet::term(instance);
        return jet_error(step, rc);
    };
    const std::string folder = work.string() + "/";
    for (uint32_t param : {jet::param_system_path, jet::param_temp_path, jet::param_log_file_path}) {
        if (int rc = jet::set_system_parameter(instance, 0, param, 0, folder); rc < 0)
            throw fail_instance("JetSetSystemParameter path", rc);
    }
    if (int rc = jet::set_system_parameter(instance, 0, jet::param_recovery, 0, "Off"); rc < 0)
        throw fail_instance("JetSetSystemParameter recovery", rc);
    if (int rc = jet::set_system_parameter(instance, 0, jet::param_database_page_size, 4096, {}); rc < 0)
        throw fail_instance("JetSetSystemParameter page size", rc);
    if (int rc = jet::init(instance); rc < 0) throw fail_instance("JetInit", rc);
    jet::Handle session = 0;
    if (int rc = jet::begin_session(instance, &session, {}, {}); rc < 0) throw fail_instance("JetBeginSession", rc);
    auto fail_session = [&](std::string_view step, int rc) {
        jet::end_session(session, 0);
        jet::term(instance);
        return jet_error(step, rc);
    };
    const std::string path = database.string();
    if (int rc = jet::attach_database(session, path, jet::bit_db_read_only); rc < 0)
        throw fail_session("JetAttachDatabase", rc);
    jet::Handle dbid = 0;
    if (int rc = jet::open_database(session, path, {}, &dbid, jet::bit_db_read_only); rc < 0)
        throw fail_session("JetOpenDatabase", rc);
    return std::make_unique<SrumDatabase>(instance, session, dbid);
}

// A table open while it is walked; closed on every path.
class OpenTable {
public:
    OpenTable(const SrumDatabase& db, std::string_view name) : session_(db.session()) {
        if (int rc = jet::open_table(session_, db.dbid(), name, &id_, jet::bit_table_read_only); rc < 0)
            throw jet_error(fmt::format("JetOpenTable {}", name), rc);
    }
    OpenTable(jet::Handle session, jet::Handle id) : session_(session), id_(id) {}
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;
    ~OpenTable() { jet::close_table(session_, id_); }
    jet::Handle id() const { return id_; }

private:
    jet::Handle session_;
    jet::Handle id_ = 0;
};

ColumnValue read_column(jet::Handle session, jet::Handle table, uint32_t column, uint32_t coltyp) {
    uint32_t size = 0;
    if (int rc = jet::retrieve_column(session, table, column, nullptr, 0, &size, 0); rc < 0)
        throw jet_error("JetRetrieveColumn size", rc);
    if (size == 0) return {ColumnValue::Null{}};
    std::string buf(size, '\0');
    uint32_t actual = 0;
    if (int rc = jet::retrieve_column(session, table, column, buf.data(), size, &actual, 0); rc < 0)
        throw jet_error("JetRetrieveColumn", rc);
    buf.resize(std::min(size, actual));
    return convert_column(buf, coltyp);
}

// A whole number of a value: Int as it is, Float truncated (saturating,
// NaN giving 0).
std::optional<int64_t> whole_number(const ColumnValue& v) {
    if (auto* i = std::get_if<int64_t>(&v.v)) return *i;
    if (auto* f = std::get_if<double>(&v.v)) {
        if (std::isnan(*f)) return 0;
        if (*f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (*f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(*f);
    }
    return std::nullopt;
}

std::optional<double> float_number(const ColumnValue& v) {
    if (auto* i = std::get_if<int64_t>(&v.v)) return static_cast<double>(*i);
    if (auto* f = std::get_if<double>(&v.v)) return *f;
    return std::nullopt;
}

std::optional<std::string> text_of(const ColumnValue& v) {
    if (auto* s = std::get_if<std::string>(&v.v)) return *s;
    if (auto* b = std::get_if<ColumnValue::Bytes>(&v.v)) return decode_text(b->bytes);
    return std::nullopt;
}

std::vector<ColumnSlot> table_columns(const SrumDatabase& db, std::string_view table,
                                      const std::vector<std::string_view>& wanted) {
    std::vector<ColumnSlot> slots(wanted.size());
    OpenTable t(db, table);
    jet::ColumnList list;
    if (int rc = jet::get_table_column_info(db.session(), t.id(), {}, &list, jet::col_info_list); rc < 0)
        throw jet_error("JetGetTableColumnInfo", rc);
    OpenTable columns(db.session(), list.tableid);
    for (int32_t how = jet::move_first;; how = jet::move_next) {
        if (int rc = jet::move(db.session(), columns.id(), how, 0); rc < 0) {
            if (rc == jet::err_no_current_record) return slots;
            throw jet_error("JetMove over columns", rc);
        }
        auto name = text_of(read_column(db.session(), columns.id(), list.columnidcolumnname, 10));
        if (!name) continue;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (!ascii_iequal(*name, wanted[i])) continue;
            auto id = whole_number(read_column(db.session(), columns.id(), list.columnidcolumnid, 14));
            auto type = whole_number(read_column(db.session(), columns.id(), list.columnidcoltyp, 14));
            if (id && type) slots[i] = {true, static_cast<uint32_t>(*id), static_cast<uint32_t>(*type)};
            break;
        }
    }
}

// Walks the rows of an open table, calling `fn` for each.
template <class Fn>
void walk_rows(const SrumDatabase& db, const OpenTable& t, Fn&& fn) {
    for (int32_t how = jet::move_first;; how = jet::move_next) {
        if (int rc = jet::move(db.session(), t.id(), how, 0); rc < 0) {
            if (rc == jet::err_no_current_record) return;
            throw jet_error("JetMove over rows", rc);
        }
        fn();
    }
}

std::map<int64_t, std::string> read_id_map(const SrumDatabase& db, const std::vector<ColumnSlot>& slots) {
    std::map<int64_t, std::string> map;
    OpenTable t(db, kIdMapTable);
    walk_rows(db, t, [&] {
        auto index = read_column(db.session(), t.id(), slots[0].id, slots[0].coltyp);
        auto type = read_column(db.session(), t.id(), slots[1].id, slots[1].coltyp);
        auto blob = read_column(db.session(), t.id(), slots[2].id, slots[2].coltyp);
        auto idx = whole_number(index);
        if (!idx) return;
        if (whole_number(type) == 3) return;
        auto name = text_of(blob);
        if (!name || name->empty()) return;
        map[*idx] = std::move(*name);
    });
    return map;
}

std::vector<TimelineRow> read_timeline(const SrumDatabase& db, const std::vector<ColumnSlot>& slots,
                                       const std::map<int64_t, std::string>& map) {
    std::vector<TimelineRow> rows;
    OpenTable t(db, kTimelineTable);
    walk_rows(db, t, [&] {
        ColumnValue v[4];
        for (int i = 0; i < 4; ++i) v[i] = read_column(db.session(), t.id(), slots[i].id, slots[i].coltyp);
        auto* stamp = std::get_if<ColumnValue::Date>(&v[0].v);
        auto app = whole_number(v[1]);
        auto focus = float_number(v[2]);
        if (!stamp || !app || !focus) return;
        auto name = map.find(*app);
        if (name == map.end()) return;
        rows.push_back({*focus, float_number(v[3]), name->second, (stamp->days - 25569.0) * 86400.0});
    });
    return rows;
}

}  // namespace

platform::Path srum_live_folder() { return platform::system_root() / "sru"; }

platform::Path copy_srum_database(const platform::Path& work, std::optional<Deadline> deadline) {
    if (const auto made = platform::create_dirs(work); !made.ok()) throw Error(made.error().text());
    const platform::Path live = srum_live_folder();
    bool copied = false;
    const auto listed = platform::visit_folder(live, [&](const platform::FolderEntry& entry) {
        std::string name = entry.path.filename().string();
        if (!utf8::valid(name) || name.size() < 3 || !name.starts_with("SRU")) return platform::Visit::more;
        const bool is_db = ascii_iequal(name, "SRUDB.dat");
        try {
            run_esentutl({"/y", entry.path.string(), "/d", (work / name).string()}, deadline);
            if (is_db) copied = true;
        } catch (const Error& e) {
            if (is_db) throw;
            log::event(log::Level::debug, kTarget, "SRUM log not copied",
                       {log::own("file", name), log::own("error", e.display())});
        }
        return platform::Visit::more;
    });
    // A host without the live folder (every host of this platform outside
    // tests) holds no database.
    if (!listed.ok() && !listed.error().not_found()) throw Error(listed.error().text());
    if (copied) return work / "SRUDB.dat";
    throw Error(fmt::format("{} holds no SRUDB.dat", live.string()));
}

std::vector<HourRecord> read_srum_timeline(const platform::Path& database, const platform::Path& work, const ProductMap& products,
                                           std::optional<Deadline> deadline) {
    std::unique_ptr<SrumDatabase> db;
    try {
        db = open_srum_database(database, work);
    } catch (const Error& e1) {
        log::event(log::Level::debug, kTarget, "SRUM copy not readable, recovering",
                   {log::own("error", e1.display())});
        const std::string w = work.string();
        run_esentutl({"/r", "SRU", "/i", "/l", w, "/s", w, "/d", w}, deadline);
        try {
            db = open_srum_database(database, work);
        } catch (Error& e2) {
            throw e2.context(fmt::format("after recovery (first attempt: {})", e1.display()));
        }
    }
    auto id_slots = table_columns(*db, kIdMapTable, {"IdIndex", "IdType", "IdBlob"});
    if (!id_slots[0].found || !id_slots[1].found || !id_slots[2].found)
        throw Error(fmt::format("{} lacks IdIndex, IdType or IdBlob", kIdMapTable));
    auto map = read_id_map(*db, id_slots);
    auto slots = table_columns(*db, kTimelineTable, {"TimeStamp", "AppId", "InFocusS", "UserInputS"});
    if (!slots[0].found || !slots[1].found || !slots[2].found)
        throw Error(fmt::format("{} lacks TimeStamp, AppId or InFocusS", kTimelineTable));
    if (!slots[3].found) throw Error(fmt::format("{} lacks UserInputS", kTimelineTable));
    auto rows = read_timeline(*db, slots, map);
    log::event(log::Level::debug, kTarget, "read SRUM app timeline",
               {log::display("rows", rows.size()), log::display("apps", map.size())});
    return group_by_hour(rows, products);
}

namespace {

template <class T>
T le(const std::string& b) {
    T v{};
    std::memcpy(&v, b.data(), sizeof(T));
    return v;
}

}  // namespace

ColumnValue convert_column(const std::string& b, uint32_t coltyp) {
    auto need = [&](size_t n) { return b.size() >= n; };
    switch (coltyp) {
        case 1:
            return {int64_t(b.empty() || b[0] == 0 ? 0 : 1)};
        case 2:
            return {int64_t(static_cast<unsigned char>(b[0]))};
        case 3:
            if (need(2)) return {int64_t(le<int16_t>(b))};
            break;
        case 4:
            if (need(4)) return {int64_t(le<int32_t>(b))};
            break;
        case 5:
        case 15:
        case 18:
            if (need(8)) return {le<int64_t>(b)};
            break;
        case 6:
            if (need(4)) return {double(le<float>(b))};
            break;
        case 7:
            if (need(8)) return {le<double>(b)};
            break;
        case 8:
            if (need(8)) return {ColumnValue::Date{le<double>(b)}};
            break;
        case 10:
        case 12:
            return {decode_text(b)};
        case 14:
            if (need(4)) return {int64_t(le<uint32_t>(b))};
            break;
        case 17:
            if (need(2)) return {int64_t(le<uint16_t>(b))};
            break;
        default:
            break;
    }
    return {ColumnValue::Bytes{b}};
}

std::string decode_text(const std::string& bytes) {
    std::string text = bytes.size() >= 2 && bytes.size() % 2 == 0 ? utf16::decode_le_lossy(bytes) : utf8::lossy(bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::vector<HourRecord> group_by_hour(const std::vector<TimelineRow>& rows, const ProductMap& products) {
    std::map<std::pair<int64_t, std::string>, std::pair<double, double>> totals;
    for (const auto& row : rows) {
        if (!std::isfinite(row.time) || row.time <= 0) continue;
        auto product = classify_app(products, derive_app_keys(row.app));
        if (!product) continue;
        int64_t seconds = row.time >= 9223372036854775807.0 ? std::numeric_limits<int64_t>::max()
                                                            : static_cast<int64_t>(row.time);
        int64_t hour = seconds - seconds % 3600;
        auto& t = totals[{hour, std::string(*product)}];
        double focus = std::max(row.in_focus, 0.0);
        t.first += focus;
        t.second += std::min(focus, std::max(row.user_input.value_or(0.0), 0.0));
    }
    std::vector<HourRecord> out;
    for (const auto& [key, t] : totals) out.push_back({key.second, key.first, t.first, t.second});
    return out;
}

}  // namespace mendrel::usage
