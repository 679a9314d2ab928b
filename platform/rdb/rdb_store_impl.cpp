// SPDX-License-Identifier: Apache-2.0
// rdb_store_impl.cpp
#include "rdb/rdb_store_impl.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "rdb/rdb_log.h"

namespace ZELT {
namespace NativeRdb {
namespace internal {
namespace {

// Runs SQL text on one SQLite connection and turns SQLite's results into the store's error codes.
// A statement call locks mutex_, compiles its text with PrepareSingle, binds values where it takes
// them, steps the statement and lets the Statement handle finalise it. When SQLite reports a
// failure while compiling, binding or stepping, RecordFailure stores the mapped code, file and
// cause in this variable before the code is returned. There is one record per thread, so threads
// do not overwrite each other's. Success does not clear it, so it only means something right after
// a failure.
thread_local RdbFailure t_lastFailure;

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Quotes a name as an SQL identifier: inside double quotes, with every double quote
// doubled, any text can only ever be a name. Empty names and NUL bytes (which would
// cut the SQL text short) are refused.
bool QuoteIdentifier(const std::string& name, std::string& out) {
  // The check comes before the first write, so a refusal leaves out as it was; callers pass in SQL
  // they have already half built.
  if (name.empty() || name.find('\0') != std::string::npos) {
    return false;
  }
  out.push_back('"');
  for (char c : name) {
    // The name a"b comes out as "a""b", which SQLite reads back as a"b.
    if (c == '"') {
      out.push_back('"');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return true;
}

// Prepares exactly one statement from sql. Whitespace, comments and semicolons may
// follow it; a second statement may not, so one call never runs more than it shows.
int PrepareSingle(sqlite3* db, const char* caller, const std::string& sql, Statement& out) {
  // SQLite stops reading at the first NUL, so whatever followed it would be dropped without an
  // error.
  if (sql.find('\0') != std::string::npos) {
    RDB_LOGE("%{public}s: SQL holds a NUL byte", caller);
    return E_INVALID_STATEMENT;
  }
  // sqlite3_prepare_v2 takes the length as an int; a longer text would not survive the cast below.
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    RDB_LOGE("%{public}s: SQL too long", caller);
    return E_INVALID_STATEMENT;
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) {
    RDB_LOGE("%{public}s: prepare failed: %{public}s", caller, sqlite3_errmsg(db));
    RecordFailure(db, rc);
    return MapSqliteError(rc);
  }
  // Empty text or a lone comment compiles with SQLITE_OK but gives a null statement, so rc alone
  // does not show it.
  if (stmt == nullptr) {
    RDB_LOGE("%{public}s: SQL holds no statement", caller);
    return E_INVALID_STATEMENT;
  }
  const char* end = sql.c_str() + sql.size();
  // Compiles what is left after the first statement, without running it. For "SELECT 1; SELECT 2"
  // the tail is " SELECT 2", which yields a statement and is refused; text that does not compile
  // is refused too. Only a remainder that compiles to nothing passes.
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
    Statement extraStmt(extra);
    if (rc != SQLITE_OK || extraStmt != nullptr) {
      RDB_LOGE("%{public}s: SQL holds more than one statement", caller);
      return E_INVALID_STATEMENT;
    }
    // No progress was made, so another pass would see the same text and the loop would not end.
    if (next == tail) {
      break;
    }
    tail = next;
  }
  // out is set only here, so a caller's handle stays empty on every error path.
  out = std::move(stmt);
  return E_OK;
}

// Returns SQLite's own result code, which BindAll maps. The getters' results can be ignored
// because each case asks for the type GetType has just reported.
int BindValue(sqlite3_stmt* stmt, int index, const ValueObject& value) {
  int64_t i = 0;
  double d = 0;
  bool b = false;
  std::string s;
  std::vector<uint8_t> blob;
  switch (value.GetType()) {
    case ValueObjectType::TYPE_NULL:
      return sqlite3_bind_null(stmt, index);
    case ValueObjectType::TYPE_INT:
      value.GetLong(i);
      return sqlite3_bind_int64(stmt, index, i);
    case ValueObjectType::TYPE_DOUBLE:
      value.GetDouble(d);
      return sqlite3_bind_double(stmt, index, d);
    case ValueObjectType::TYPE_BOOL:
      value.GetBool(b);
      // SQLite has no bool type. The value is stored as 0 or 1 and ReadCell returns it as an
      // integer, which GetBool still accepts.
      return sqlite3_bind_int64(stmt, index, b ? 1 : 0);
    case ValueObjectType::TYPE_STRING:
      value.GetString(s);
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once; s is a local that is gone before the
      // statement is stepped. The explicit length keeps any NUL inside the text.
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case ValueObjectType::TYPE_BLOB:
      value.GetBlob(blob);
      // A zero-length blob is still a blob, not a null: zeroblob keeps the type.
      if (blob.empty()) {
        return sqlite3_bind_zeroblob(stmt, index, 0);
      }
      return sqlite3_bind_blob64(stmt, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  }
  return SQLITE_MISUSE;
}

// Binds values to parameters 1..n; the count must match the statement's.
int BindAll(sqlite3* db, const char* caller, sqlite3_stmt* stmt,
            const std::vector<ValueObject>& values) {
  int expected = sqlite3_bind_parameter_count(stmt);
  // SQLite treats an unbound parameter as NULL, so without this check a missing value would be
  // written or compared as NULL with no error.
  if (static_cast<size_t>(expected) != values.size()) {
    RDB_LOGE("%{public}s: %{public}zu bound values for %{public}d parameters", caller,
             values.size(), expected);
    return E_INVALID_BIND_ARGS;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    int rc = BindValue(stmt, static_cast<int>(i + 1), values[i]);
    if (rc != SQLITE_OK) {
      RDB_LOGE("%{public}s: bind failed: %{public}s", caller, sqlite3_errmsg(db));
      RecordFailure(db, rc);
      return MapSqliteError(rc);
    }
  }
  return E_OK;
}

// Steps a statement that returns no rows to its end.
int StepToDone(sqlite3* db, const char* caller, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    RDB_LOGE("%{public}s: step failed: %{public}s", caller, sqlite3_errmsg(db));
    RecordFailure(db, rc);
    return rc == SQLITE_ROW ? E_INVALID_STATEMENT : MapSqliteError(rc);
  }
  return E_OK;
}

// Copies the cell out, because SQLite's text and blob pointers last only until the next step or
// the finalise.
ValueObject ReadCell(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return ValueObject(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return ValueObject(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      // The text is fetched before its size: sqlite3_column_text may convert the value, and
      // sqlite3_column_bytes then counts the converted form.
      const auto* text = sqlite3_column_text(stmt, column);
      int bytes = sqlite3_column_bytes(stmt, column);
      return ValueObject(text == nullptr ? std::string()
                                         : std::string(reinterpret_cast<const char*>(text),
                                                       static_cast<size_t>(bytes)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      int bytes = sqlite3_column_bytes(stmt, column);
      // SQLite returns a null pointer for a zero-length blob, so this gives an empty blob rather
      // than a null value.
      return ValueObject(data == nullptr ? std::vector<uint8_t>()
                                         : std::vector<uint8_t>(data, data + bytes));
    }
    default:
      return ValueObject();
  }
}

}  // namespace

int MapSqliteError(int sqliteCode) {
  // The low byte is the primary code and higher bits only refine it. SQLITE_CONSTRAINT_UNIQUE is
  // 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
      return E_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return E_SQLITE_BUSY;
    case SQLITE_CONSTRAINT:
      return E_SQLITE_CONSTRAINT;
    case SQLITE_READONLY:
      return E_READ_ONLY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return E_NOT_A_DATABASE;
    case SQLITE_CANTOPEN:
      return E_INVALID_PATH;
    case SQLITE_RANGE:
      return E_INVALID_BIND_ARGS;
    default:
      return E_SQLITE_ERROR;
  }
}

// The settings are copied into const members, so their getters can read them without taking the
// mutex.
RdbStoreImpl::RdbStoreImpl(sqlite3* db, const RdbStoreConfig& config)
    : db_(db),
      path_(config.GetPath()),
      readOnly_(config.IsReadOnly()),
      memory_(config.IsMemoryRdb()) {}

RdbStoreImpl::~RdbStoreImpl() {
  // Every statement is finalised before its call returns, so the close is immediate.
  sqlite3_close_v2(db_);
}

// Builds, for columns id and name, INSERT OR REPLACE INTO "test" ("id","name") VALUES (?,?). Names
// have to be part of the text, so they are quoted; values are bound. An existing row with the same
// unique key is deleted first, so columns absent from the bucket get their defaults instead of
// keeping old values. outRowId is written only on success.
int RdbStoreImpl::Replace(int64_t& outRowId, const std::string& table,
                          const ValuesBucket& initialValues) {
  if (initialValues.IsEmpty()) {
    RDB_LOGE("Replace: empty values bucket");
    return E_EMPTY_VALUES_BUCKET;
  }
  std::string sql = "INSERT OR REPLACE INTO ";
  if (!QuoteIdentifier(table, sql)) {
    RDB_LOGE("Replace: invalid table name");
    return E_INVALID_IDENTIFIER;
  }
  sql += " (";
  std::string placeholders;
  std::vector<ValueObject> values;
  values.reserve(initialValues.GetAll().size());
  for (const auto& column : initialValues.GetAll()) {
    // values is still empty only for the first column, so it also tells whether a comma is due.
    // Names, placeholders and values grow together and stay in the same order.
    if (!values.empty()) {
      sql += ',';
      placeholders += ',';
    }
    if (!QuoteIdentifier(column.first, sql)) {
      RDB_LOGE("Replace: invalid column name");
      return E_INVALID_IDENTIFIER;
    }
    placeholders += '?';
    values.push_back(column.second);
  }
  sql += ") VALUES (";
  sql += placeholders;
  sql += ')';

  std::lock_guard<std::mutex> lock(mutex_);
  // Declared after the lock, so it is destroyed first and the statement is finalised while the
  // mutex is still held.
  Statement stmt;
  int rc = PrepareSingle(db_, "Replace", sql, stmt);
  if (rc == E_OK) {
    rc = BindAll(db_, "Replace", stmt.get(), values);
  }
  if (rc == E_OK) {
    rc = StepToDone(db_, "Replace", stmt.get());
  }
  if (rc == E_OK) {
    outRowId = static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
  }
  return rc;
}

// Reads every row into memory before returning, so the result set does not depend on the statement
// or the lock, and a large result costs its full size in memory. Any failure gives nullptr.
std::unique_ptr<AbsSharedResultSet> RdbStoreImpl::QueryStatement(
    const std::string& sql, const std::vector<std::string>& selectionArgs) {
  // Every argument is bound as text. Compared with an INTEGER column SQLite converts it, but an
  // expression without affinity does not: 1 = ? is false for "1".
  std::vector<ValueObject> args(selectionArgs.begin(), selectionArgs.end());
  std::lock_guard<std::mutex> lock(mutex_);
  Statement stmt;
  if (PrepareSingle(db_, "QueryStatement", sql, stmt) != E_OK) {
    return nullptr;
  }
  int columnCount = sqlite3_column_count(stmt.get());
  // Both tests are needed. INSERT ... RETURNING has columns but writes, while BEGIN counts as
  // read-only but has no columns. Nothing has been stepped yet, so a refused statement has no
  // effect.
  if (columnCount <= 0 || !sqlite3_stmt_readonly(stmt.get())) {
    RDB_LOGE("QueryStatement: not a query");
    return nullptr;
  }
  if (BindAll(db_, "QueryStatement", stmt.get(), args) != E_OK) {
    return nullptr;
  }
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columnCount));
  for (int i = 0; i < columnCount; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    names.emplace_back(name == nullptr ? "" : name);
  }
  std::vector<AbsSharedResultSet::Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    AbsSharedResultSet::Row row;
    row.reserve(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) {
      row.push_back(ReadCell(stmt.get(), i));
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends on an error halfway through; the rows read so far are dropped so that a
  // partial result is not taken for a whole one.
  if (rc != SQLITE_DONE) {
    RDB_LOGE("QueryStatement: step failed: %{public}s", sqlite3_errmsg(db_));
    RecordFailure(db_, rc);
    return nullptr;
  }
  return std::make_unique<AbsSharedResultSet>(std::move(names), std::move(rows));
}

int RdbStoreImpl::ExecuteStatement(const std::string& sql,
                                   const std::vector<ValueObject>& bindArgs) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement stmt;
  int rc = PrepareSingle(db_, "ExecuteStatement", sql, stmt);
  if (rc != E_OK) {
    return rc;
  }
  if (sqlite3_column_count(stmt.get()) > 0) {
    RDB_LOGE("ExecuteStatement: statement returns rows, use QueryStatement");
    return E_INVALID_STATEMENT;
  }
  rc = BindAll(db_, "ExecuteStatement", stmt.get(), bindArgs);
  if (rc != E_OK) {
    return rc;
  }
  return StepToDone(db_, "ExecuteStatement", stmt.get());
}

// Leaves version untouched on failure. A new SQLite database reads as 0, a value SetVersion
// refuses to write.
int RdbStoreImpl::GetVersion(int& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement stmt;
  int rc = PrepareSingle(db_, "GetVersion", "PRAGMA user_version", stmt);
  if (rc != E_OK) {
    return rc;
  }
  int step = sqlite3_step(stmt.get());
  if (step != SQLITE_ROW) {
    RDB_LOGE("GetVersion: %{public}s", sqlite3_errmsg(db_));
    RecordFailure(db_, step);
    return MapSqliteError(step);
  }
  version = sqlite3_column_int(stmt.get(), 0);
  return E_OK;
}

int RdbStoreImpl::SetVersion(int version) {
  if (version < 1) {
    RDB_LOGE("SetVersion: invalid version %{public}d", version);
    return E_INVALID_VERSION;
  }
  // PRAGMA takes no bound parameters; the text is built from an int, nothing else.
  return ExecuteTrusted("SetVersion", "PRAGMA user_version = " + std::to_string(version));
}

// IMMEDIATE takes the write lock now, so a busy database shows up here and not at the first write.
// The mutex is released on return, so calls from other threads before Commit or RollBack fall
// inside the same transaction. SQLite refuses a BEGIN while one is open.
int RdbStoreImpl::BeginTransaction() {
  return ExecuteTrusted("BeginTransaction", "BEGIN IMMEDIATE");
}
int RdbStoreImpl::Commit() { return ExecuteTrusted("Commit", "COMMIT"); }
int RdbStoreImpl::RollBack() { return ExecuteTrusted("RollBack", "ROLLBACK"); }

// Takes the mutex itself, and std::mutex is not recursive, so a method that already holds it must
// not call this.
int RdbStoreImpl::ExecuteTrusted(const char* caller, const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement stmt;
  int rc = PrepareSingle(db_, caller, sql, stmt);
  if (rc != E_OK) {
    return rc;
  }
  int step = SQLITE_ROW;
  // The body is empty on purpose: rows are discarded, but the statement must run until SQLite
  // reports done or an error.
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (step != SQLITE_DONE) {
    RDB_LOGE("%{public}s: %{public}s", caller, sqlite3_errmsg(db_));
    RecordFailure(db_, step);
    return MapSqliteError(step);
  }
  return E_OK;
}

bool RdbStoreImpl::InTransaction() {
  std::lock_guard<std::mutex> lock(mutex_);
  // SQLite turns autocommit off at BEGIN and on again when the transaction ends, however it ends.
  return sqlite3_get_autocommit(db_) == 0;
}

// With a connection, the details come from its latest error, so this must run before another
// SQLite call on db replaces them.
std::string CauseOf(sqlite3* db, int sqliteCode) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : sqliteCode;
  // Tested first because this code's primary code is also SQLITE_CANTOPEN, so the next branch
  // could otherwise answer with a plain system error.
  if (extended == SQLITE_CANTOPEN_SYMLINK) {
    return "is a symbolic link";
  }
  const int systemErrno = db != nullptr ? sqlite3_system_errno(db) : 0;
  if ((sqliteCode & 0xff) == SQLITE_CANTOPEN && systemErrno != 0) {
    return ErrnoCause(systemErrno);
  }
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(sqliteCode);
}

std::string ErrnoCause(int error) {
  // strerror_r, since strerror's text may be overwritten by another thread. It comes in two
  // forms (GNU returns the text, XSI fills the buffer); the overloads take either.
  struct Text {
    static const char* Of(const char* text, const char*) { return text; }
    static const char* Of(int result, const char* buffer) {
      // A failed call that still wrote some text keeps that text; only an empty buffer becomes
      // "unknown error".
      return result == 0 || buffer[0] != '\0' ? buffer : "unknown error";
    }
  };
  // Zero-filled, so that Of can tell an untouched buffer from one holding text.
  char buffer[128] = {0};
  std::string cause = Text::Of(strerror_r(error, buffer, sizeof(buffer)), buffer);
  if (!cause.empty()) {
    // "Permission denied" becomes "permission denied". The cast to unsigned char matters because
    // std::tolower is undefined for negative values other than EOF.
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
  }
  return cause;
}

void RecordFailure(int code, const std::string& path, const std::string& cause) {
  t_lastFailure.code = code;
  t_lastFailure.path = path;
  t_lastFailure.cause = cause;
}

void RecordFailure(sqlite3* db, int sqliteCode) {
  // SQLite gives an empty name for an in-memory database, so the recorded path is then empty.
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  RecordFailure(MapSqliteError(sqliteCode), file != nullptr ? file : "", CauseOf(db, sqliteCode));
}

// Refers to the calling thread's own record, which its next failure overwrites; copy it to keep
// it.
const RdbFailure& LastFailure() { return t_lastFailure; }

}  // namespace internal
}  // namespace NativeRdb
}  // namespace ZELT
