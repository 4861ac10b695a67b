#pragma once
// The Extensible Storage Engine calls the SRUM reader makes, over this
// platform's stand-in for SRUDB.dat: an SQLite 3 file with
//   jet_columns(table_name, column_name BLOB, column_id, coltyp)  one row per column
//   jet_state(clean)                                              1 after a clean shutdown
// and one table per engine table, named as the engine names it, whose
// column "c<column id>" holds the raw little-endian bytes of that column
// (NULL: no data). Column names are stored as the engine reports them
// (UTF-16LE from the wide-character calls).
//
// The calls keep the engine's conventions: they return 0 on success, a
// positive warning, or a negative error number (the engine's own numbers),
// and hand out numeric handles. Transaction logs "SRU*.log" beside a copy are
// JSON lines of row writes ({"table": name, "values": {"<column id>": "<hex>"
// or null}}) that recovery (mendrel-esentutl /r) applies.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::platform::jet {

// The largest SRUM file (the database or one of its logs) the usage
// collection copies: a host's database rarely passes a few hundred MiB,
// and one larger is refused rather than copied at every collection.
constexpr uint64_t max_srum_file_bytes = uint64_t(1) << 30;

constexpr int wrn_column_null = 1004;
constexpr int wrn_buffer_truncated = 1006;
constexpr int err_database_dirty_shutdown = -550;
constexpr int err_invalid_parameter = -1003;
constexpr int err_file_access_denied = -1032;
constexpr int err_instance_name_in_use = -1086;
constexpr int err_invalid_sesid = -1104;
constexpr int err_database_not_found = -1203;
constexpr int err_database_corrupted = -1206;
constexpr int err_object_not_found = -1305;
constexpr int err_invalid_tableid = -1310;
constexpr int err_no_current_record = -1603;
constexpr int err_file_not_found = -1811;

constexpr uint32_t param_system_path = 0;
constexpr uint32_t param_temp_path = 1;
constexpr uint32_t param_log_file_path = 2;
constexpr uint32_t param_recovery = 34;
constexpr uint32_t param_database_page_size = 64;

constexpr int32_t move_first = INT32_MIN;
constexpr int32_t move_next = 1;

constexpr uint32_t bit_db_read_only = 0x1;
constexpr uint32_t bit_table_read_only = 0x4;
constexpr uint32_t col_info_list = 1;

using Handle = uint64_t;

// The answer of get_table_column_info: a temporary table with one row per
// column, and the column ids under which that table holds each column's
// name (UTF-16LE), id and type (both 32-bit little-endian).
struct ColumnList {
    uint32_t struct_size = sizeof(ColumnList);
    Handle tableid = 0;
    uint32_t record_count = 0;
    uint32_t columnidcolumnname = 0;
    uint32_t columnidcolumnid = 0;
    uint32_t columnidcoltyp = 0;
};

int create_instance(Handle* instance, std::string_view name);
int set_system_parameter(Handle instance, Handle session, uint32_t param, uint64_t number, std::string_view text);
int init(Handle instance);
int begin_session(Handle instance, Handle* session, std::string_view user, std::string_view password);
int attach_database(Handle session, std::string_view path, uint32_t bits);
int open_database(Handle session, std::string_view path, std::string_view connect, Handle* dbid, uint32_t bits);
int open_table(Handle session, Handle dbid, std::string_view name, Handle* tableid, uint32_t bits);
int get_table_column_info(Handle session, Handle tableid, std::string_view column, ColumnList* list, uint32_t level);
int move(Handle session, Handle tableid, int32_t row, uint32_t bits);
// Copies at most `size` bytes of the column of the current row into
// `buffer`; `actual` receives the whole length. No data: wrn_column_null
// with length 0; a short buffer: wrn_buffer_truncated.
int retrieve_column(Handle session, Handle tableid, uint32_t columnid, void* buffer, uint32_t size, uint32_t* actual,
                    uint32_t bits);
int close_table(Handle session, Handle tableid);
int close_database(Handle session, Handle dbid, uint32_t bits);
int end_session(Handle session, uint32_t bits);
int term(Handle instance);

// Test seams: the `nth` next call of `call` (the engine's entry name, such
// as "JetInit" or "JetMove") returns `code` instead of doing its work.
void inject_failure_for_testing(std::string_view call, int code, int nth = 1);
void clear_failures_for_testing();
// Instances, sessions, databases and tables currently open.
size_t open_handles_for_testing();

// Writing the stand-in database (tests, and recovery).
struct ColumnDef {
    std::string name;  // UTF-8; stored as UTF-16LE
    uint32_t id = 0;
    uint32_t coltyp = 0;
};
using RowValues = std::map<uint32_t, std::optional<std::string>>;  // column id to raw bytes

// Creates (or replaces) the file with its two catalogue tables; throws
// mendrel::Error.
void create_store(const std::filesystem::path& path, bool clean);
void define_table(const std::filesystem::path& path, std::string_view table, const std::vector<ColumnDef>& columns);
void insert_row(const std::filesystem::path& path, std::string_view table, const RowValues& values);
void set_clean(const std::filesystem::path& path, bool clean);
// One line of a transaction log for insert_row's arguments.
std::string log_line(std::string_view table, const RowValues& values);
// Applies the lines of the logs to the database and marks it clean; throws
// mendrel::Error naming the log and line that cannot be applied.
void recover(const std::filesystem::path& database, const std::vector<std::filesystem::path>& logs);

}  // namespace mendrel::platform::jet
