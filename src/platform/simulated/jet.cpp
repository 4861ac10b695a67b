#include "platform/simulated/jet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf16.hpp"
#include "platform/fs.hpp"

namespace mendrel::platform::jet {

namespace {

struct Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) sqlite3_close(db);
    }
};

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

using Row = std::map<uint32_t, std::optional<std::string>>;

struct Instance {
    std::string name;
    bool initialised = false;
    std::set<std::string> attached;
};
struct Session {
    Handle instance = 0;
};
struct Database {
    Handle session = 0;
    std::shared_ptr<Db> db;
};
struct Table {
    Handle session = 0;
    std::vector<Row> rows;
    long cursor = -1;
    std::shared_ptr<Db> db;  // where the table lives (none for a column list)
    std::string name;
};

struct Registry {
    std::mutex mutex;
    Handle next = 1;
    std::unordered_map<Handle, Instance> instances;
    std::unordered_map<Handle, Session> sessions;
    std::unordered_map<Handle, Database> databases;
    std::unordered_map<Handle, Table> tables;
    std::map<std::string, std::vector<std::pair<int, int>>, std::less<>> faults;  // call -> (countdown, code)
};

Registry& reg() {
    static Registry r;
    return r;
}

// Called with the registry locked: an injected failure of this call, or 0.
int injected(Registry& r, std::string_view call) {
    auto it = r.faults.find(call);
    if (it == r.faults.end()) return 0;
    int code = 0;
    for (auto& f : it->second) {
        if (--f.first == 0) code = f.second;
    }
    std::erase_if(it->second, [](const auto& f) { return f.first <= 0; });
    return code;
}

std::shared_ptr<Db> open_sqlite(const std::string& path, int flags, int& err) {
    auto db = std::make_shared<Db>();
    if (sqlite3_open_v2(path.c_str(), &db->db, flags, nullptr) != SQLITE_OK) {
        err = err_file_access_denied;
        return nullptr;
    }
    return db;
}

// Runs a query and hands each row's columns to `fn`; false when it fails.
template <class Fn>
bool query(sqlite3* db, const std::string& sql, Fn&& fn, const std::vector<std::string>& binds = {}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) fn(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

std::optional<std::string> column_bytes(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    const void* p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

}  // namespace

int create_instance(Handle* instance, std::string_view name) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetCreateInstance")) return f;
    for (const auto& [_, i] : r.instances)
        if (i.name == name) return err_instance_name_in_use;
    *instance = r.next++;
    r.instances[*instance] = Instance{std::string(name)};
    return 0;
}

int set_system_parameter(Handle instance, Handle, uint32_t, uint64_t, std::string_view) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetSetSystemParameter")) return f;
    if (!r.instances.contains(instance)) return err_invalid_parameter;
    return 0;
}

int init(Handle instance) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetInit")) return f;
    auto it = r.instances.find(instance);
    if (it == r.instances.end()) return err_invalid_parameter;
    it->second.initialised = true;
    return 0;
}

int begin_session(Handle instance, Handle* session, std::string_view, std::string_view) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetBeginSession")) return f;
    auto it = r.instances.find(instance);
    if (it == r.instances.end() || !it->second.initialised) return err_invalid_parameter;
    *session = r.next++;
    r.sessions[*session] = Session{instance};
    return 0;
}

int attach_database(Handle session, std::string_view path, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetAttachDatabase")) return f;
    auto s = r.sessions.find(session);
    if (s == r.sessions.end()) return err_invalid_sesid;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::string(path), ec)) return err_file_not_found;
    int err = 0;
    auto db = open_sqlite(std::string(path), SQLITE_OPEN_READONLY, err);
    if (!db) return err;
    std::optional<int64_t> clean;
    if (!query(db->db, "SELECT clean FROM jet_state", [&](sqlite3_stmt* st) { clean = sqlite3_column_int64(st, 0); }))
        return err_database_corrupted;
    if (clean != 1) return err_database_dirty_shutdown;
    r.instances[s->second.instance].attached.insert(std::string(path));
    return 0;
}

int open_database(Handle session, std::string_view path, std::string_view, Handle* dbid, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetOpenDatabase")) return f;
    auto s = r.sessions.find(session);
    if (s == r.sessions.end()) return err_invalid_sesid;
    if (!r.instances[s->second.instance].attached.contains(std::string(path))) return err_database_not_found;
    int err = 0;
    auto db = open_sqlite(std::string(path), SQLITE_OPEN_READONLY, err);
    if (!db) return err;
    *dbid = r.next++;
    r.databases[*dbid] = Database{session, std::move(db)};
    return 0;
}

int open_table(Handle session, Handle dbid, std::string_view name, Handle* tableid, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetOpenTable")) return f;
    auto d = r.databases.find(dbid);
    if (d == r.databases.end() || d->second.session != session) return err_invalid_parameter;
    sqlite3* db = d->second.db->db;
    std::vector<uint32_t> ids;
    if (!query(db, "SELECT column_id FROM jet_columns WHERE table_name = ?1 ORDER BY rowid",
               [&](sqlite3_stmt* st) { ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(st, 0))); },
               {std::string(name)}))
        return err_database_corrupted;
    bool known = false;
    query(db, "SELECT 1 FROM jet_columns WHERE table_name = ?1 LIMIT 1", [&](sqlite3_stmt*) { known = true; },
          {std::string(name)});
    if (!known) return err_object_not_found;
    Table table{session, {}, -1, d->second.db, std::string(name)};
    // A table without rows may have no SQLite table behind it.
    query(db, "SELECT * FROM " + quote_ident(name) + " ORDER BY rowid", [&](sqlite3_stmt* st) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            std::string_view col = sqlite3_column_name(st, i);
            if (col.size() < 2 || col[0] != 'c') continue;
            row[static_cast<uint32_t>(std::stoul(std::string(col.substr(1))))] = column_bytes(st, i);
        }
        table.rows.push_back(std::move(row));
    });
    *tableid = r.next++;
    r.tables[*tableid] = std::move(table);
    return 0;
}

int get_table_column_info(Handle session, Handle tableid, std::string_view, ColumnList* list, uint32_t level) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetGetTableColumnInfo")) return f;
    if (level != col_info_list || list == nullptr || list->struct_size != sizeof(ColumnList))
        return err_invalid_parameter;
    auto t = r.tables.find(tableid);
    if (t == r.tables.end() || t->second.session != session || !t->second.db) return err_invalid_tableid;
    constexpr uint32_t name_col = 11, id_col = 12, type_col = 13;
    Table columns{session, {}, -1, nullptr, {}};
    if (!query(t->second.db->db, "SELECT column_name, column_id, coltyp FROM jet_columns WHERE table_name = ?1 ORDER BY rowid",
               [&](sqlite3_stmt* st) {
                   Row row;
                   row[name_col] = column_bytes(st, 0);
                   row[id_col] = le32(static_cast<uint32_t>(sqlite3_column_int64(st, 1)));
                   row[type_col] = le32(static_cast<uint32_t>(sqlite3_column_int64(st, 2)));
                   columns.rows.push_back(std::move(row));
               },
               {t->second.name}))
        return err_database_corrupted;
    list->tableid = r.next++;
    list->record_count = static_cast<uint32_t>(columns.rows.size());
    list->columnidcolumnname = name_col;
    list->columnidcolumnid = id_col;
    list->columnidcoltyp = type_col;
    r.tables[list->tableid] = std::move(columns);
    return 0;
}

int move(Handle session, Handle tableid, int32_t row, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetMove")) return f;
    auto t = r.tables.find(tableid);
    if (t == r.tables.end() || t->second.session != session) return err_invalid_tableid;
    auto& table = t->second;
    long next = row == move_first ? 0 : row == move_next ? table.cursor + 1 : -2;
    if (next == -2) return err_invalid_parameter;
    if (next < 0 || next >= static_cast<long>(table.rows.size())) {
        table.cursor = static_cast<long>(table.rows.size());
        return err_no_current_record;
    }
    table.cursor = next;
    return 0;
}

int retrieve_column(Handle session, Handle tableid, uint32_t columnid, void* buffer, uint32_t size, uint32_t* actual,
                    uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (int f = injected(r, "JetRetrieveColumn")) return f;
    auto t = r.tables.find(tableid);
    if (t == r.tables.end() || t->second.session != session) return err_invalid_tableid;
    auto& table = t->second;
    if (table.cursor < 0 || table.cursor >= static_cast<long>(table.rows.size())) return err_no_current_record;
    const auto& row = table.rows[static_cast<size_t>(table.cursor)];
    auto it = row.find(columnid);
    if (it == row.end() || !it->second) {
        if (actual) *actual = 0;
        return wrn_column_null;
    }
    const std::string& bytes = *it->second;
    if (actual) *actual = static_cast<uint32_t>(bytes.size());
    if (buffer && size > 0) std::memcpy(buffer, bytes.data(), std::min<size_t>(size, bytes.size()));
    return size < bytes.size() ? wrn_buffer_truncated : 0;
}

int close_table(Handle session, Handle tableid) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    auto t = r.tables.find(tableid);
    if (t == r.tables.end() || t->second.session != session) return err_invalid_tableid;
    r.tables.erase(t);
    return 0;
}

int close_database(Handle session, Handle dbid, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    auto d = r.databases.find(dbid);
    if (d == r.databases.end() || d->second.session != session) return err_invalid_parameter;
    r.databases.erase(d);
    return 0;
}

int end_session(Handle session, uint32_t) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (!r.sessions.erase(session)) return err_invalid_sesid;
    std::erase_if(r.tables, [&](const auto& t) { return t.second.session == session; });
    std::erase_if(r.databases, [&](const auto& d) { return d.second.session == session; });
    return 0;
}

int term(Handle instance) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (!r.instances.erase(instance)) return err_invalid_parameter;
    std::vector<Handle> gone;
    for (const auto& [id, s] : r.sessions)
        if (s.instance == instance) gone.push_back(id);
    for (Handle s : gone) {
        r.sessions.erase(s);
        std::erase_if(r.tables, [&](const auto& t) { return t.second.session == s; });
        std::erase_if(r.databases, [&](const auto& d) { return d.second.session == s; });
    }
    return 0;
}

void inject_failure_for_testing(std::string_view call, int code, int nth) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    auto it = r.faults.find(call);
    if (it == r.faults.end()) it = r.faults.emplace(std::string(call), std::vector<std::pair<int, int>>{}).first;
    it->second.emplace_back(nth, code);
}

void clear_failures_for_testing() {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    r.faults.clear();
}

size_t open_handles_for_testing() {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return r.instances.size() + r.sessions.size() + r.databases.size() + r.tables.size();
}

// Writing the stand-in

namespace {

std::shared_ptr<Db> open_rw(const std::filesystem::path& path) {
    int err = 0;
    auto db = open_sqlite(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, err);
    if (!db) throw Error(fmt::format("{}: cannot open the database", path.string()));
    return db;
}

void exec(sqlite3* db, const std::string& sql, const std::filesystem::path& path) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : "unknown error";
        sqlite3_free(msg);
        throw Error(text).context(path.string());
    }
}

void add_column(sqlite3* db, const std::filesystem::path& path, std::string_view table, std::string_view name_bytes,
                uint32_t id, uint32_t coltyp) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO jet_columns VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr) != SQLITE_OK)
        throw Error(sqlite3_errmsg(db)).context(path.string());
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, name_bytes.data(), static_cast<int>(name_bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, id);
    sqlite3_bind_int64(st, 4, coltyp);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw Error(sqlite3_errmsg(db)).context(path.string());
    // Each column gets its storage column; an existing one stays.
    std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (c{} BLOB)", quote_ident(table), id);
    exec(db, sql, path);
    bool has = false;
    query(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", [&](sqlite3_stmt*) { has = true; },
          {std::string(table), fmt::format("c{}", id)});
    if (!has) exec(db, fmt::format("ALTER TABLE {} ADD COLUMN c{} BLOB", quote_ident(table), id), path);
}

void insert(sqlite3* db, const std::filesystem::path& path, std::string_view table, const RowValues& values) {
    std::string cols, params;
    int n = 0;
    for (const auto& [id, _] : values) {
        cols += fmt::format("{}c{}", n ? ", " : "", id);
        params += fmt::format("{}?{}", n ? ", " : "", n + 1);
        ++n;
    }
    std::string sql = n == 0 ? fmt::format("INSERT INTO {} DEFAULT VALUES", quote_ident(table))
                             : fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(table), cols, params);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw Error(sqlite3_errmsg(db)).context(path.string());
    int i = 1;
    for (const auto& [_, v] : values) {
        if (v) sqlite3_bind_blob(st, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, i);
        ++i;
    }
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw Error(sqlite3_errmsg(db)).context(path.string());
}

}  // namespace

void create_store(const std::filesystem::path& path, bool clean) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    auto db = open_rw(path);
    exec(db->db,
         "CREATE TABLE jet_columns (table_name TEXT NOT NULL, column_name BLOB NOT NULL, column_id INTEGER NOT NULL, "
         "coltyp INTEGER NOT NULL); CREATE TABLE jet_state (clean INTEGER NOT NULL);",
         path);
    exec(db->db, fmt::format("INSERT INTO jet_state VALUES ({})", clean ? 1 : 0), path);
}

void define_table(const std::filesystem::path& path, std::string_view table, const std::vector<ColumnDef>& columns) {
    auto db = open_rw(path);
    for (const auto& c : columns) add_column(db->db, path, table, utf16::encode_le(c.name), c.id, c.coltyp);
}

void insert_row(const std::filesystem::path& path, std::string_view table, const RowValues& values) {
    auto db = open_rw(path);
    insert(db->db, path, table, values);
}

void set_clean(const std::filesystem::path& path, bool clean) {
    auto db = open_rw(path);
    exec(db->db, fmt::format("UPDATE jet_state SET clean = {}", clean ? 1 : 0), path);
}

std::string log_line(std::string_view table, const RowValues& values) {
    nlohmann::json v = nlohmann::json::object();
    for (const auto& [id, bytes] : values) {
        if (!bytes) {
            v[std::to_string(id)] = nullptr;
            continue;
        }
        std::string hex;
        for (unsigned char c : *bytes) hex += fmt::format("{:02x}", c);
        v[std::to_string(id)] = hex;
    }
    nlohmann::json line = {{"table", std::string(table)}, {"values", v}};
    return line.dump() + "\n";
}

void recover(const std::filesystem::path& database, const std::vector<std::filesystem::path>& logs) {
    auto db = open_rw(database);
    bool has_state = false;
    query(db->db, "SELECT 1 FROM jet_state", [&](sqlite3_stmt*) { has_state = true; });
    if (!has_state) throw Error("not a database").context(database.string());
    exec(db->db, "BEGIN", database);
    for (const auto& log : logs) {
        std::string text = read_file(log);
        size_t line_no = 0, start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view line = std::string_view(text).substr(start, end - start);
            start = end + 1;
            ++line_no;
            if (trim_ascii_space(line).empty()) continue;
            auto where = fmt::format("{} line {}", log.filename().string(), line_no);
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || !j.contains("table") || !j["table"].is_string() || !j.contains("values") ||
                !j["values"].is_object())
                throw Error("not a row write").context(where);
            RowValues values;
            for (const auto& [key, hex] : j["values"].items()) {
                uint32_t id = 0;
                try {
                    id = static_cast<uint32_t>(std::stoul(key));
                } catch (...) {
                    throw Error(fmt::format("bad column id {}", key)).context(where);
                }
                if (hex.is_null()) {
                    values[id] = std::nullopt;
                    continue;
                }
                if (!hex.is_string() || hex.get<std::string>().size() % 2 != 0)
                    throw Error("bad column bytes").context(where);
                std::string h = hex.get<std::string>(), bytes;
                for (size_t i = 0; i < h.size(); i += 2) {
                    int hi = hex_digit_value(h[i]), lo = hex_digit_value(h[i + 1]);
                    if (hi < 0 || lo < 0) throw Error("bad column bytes").context(where);
                    bytes.push_back(static_cast<char>(hi * 16 + lo));
                }
                values[id] = std::move(bytes);
            }
            try {
                insert(db->db, database, j["table"].get<std::string>(), values);
            } catch (Error& e) {
                throw e.context(where);
            }
        }
    }
    exec(db->db, "UPDATE jet_state SET clean = 1", database);
    exec(db->db, "COMMIT", database);
}

}  // namespace mendrel::platform::jet
