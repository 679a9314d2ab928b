// SPDX-License-Identifier: Apache-2.0
// rdb_helper.cpp
#include "rdb/rdb_helper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "rdb/rdb_log.h"
#include "rdb/rdb_store_impl.h"

namespace ZELT {
namespace NativeRdb {
namespace {

using internal::RdbStoreImpl;

// How long a statement waits for another connection's lock on the same file.
constexpr int BUSY_TIMEOUT_MS = 2000;

std::string ToUpperAscii(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

// The PRAGMA for a journal or synchronous mode, "" for the default, or false for a
// value not in the list (only listed words ever reach the SQL text).
bool ModePragma(const char* pragma, const std::string& value,
                std::initializer_list<const char*> allowed, std::string& sql) {
  if (value.empty()) {
    sql.clear();
    return true;
  }
  std::string upper = ToUpperAscii(value);
  for (const char* word : allowed) {
    if (upper == word) {
      sql = std::string("PRAGMA ") + pragma + " = " + word;
      return true;
    }
  }
  return false;
}

// Runs one callback step; an exception out of user code counts as a failure so it
// never crosses the open.
template <typename Fn>
int RunCallback(const char* step, Fn&& fn) {
  try {
    int rc = fn();
    if (rc != 0) {
      RDB_LOGE("GetRdbStore: %{public}s returned %{public}d", step, rc);
    }
    return rc;
  } catch (...) {
    RDB_LOGE("GetRdbStore: %{public}s threw", step);
    return E_ERROR;
  }
}

// Creates, upgrades or downgrades the schema inside one transaction, then stores
// the version. Rolled back on any failure.
int MigrateInTransaction(RdbStoreImpl& store, int version, RdbOpenCallback& callback) {
  int rc = store.BeginTransaction();
  if (rc != E_OK) {
    return rc;
  }
  // Read inside the transaction: a second opener of the same file waits for the
  // first to commit and then sees the version it stored, so OnCreate runs once.
  int current = 0;
  rc = store.GetVersion(current);
  if (rc == E_OK) {
    if (current == 0) {
      rc = RunCallback("OnCreate", [&] { return callback.OnCreate(store); });
    } else if (current < version) {
      rc = RunCallback("OnUpgrade", [&] { return callback.OnUpgrade(store, current, version); });
    } else if (current > version) {
      rc =
          RunCallback("OnDowngrade", [&] { return callback.OnDowngrade(store, current, version); });
    }
  }
  if (rc == E_OK && current != version) {
    rc = store.SetVersion(version);
  }
  if (rc == E_OK) {
    rc = store.Commit();
  }
  // A failing statement may already have ended the transaction (SQLite rolls back
  // by itself on a full disk): a ROLLBACK then would only add a second, misleading
  // failure after the real one.
  if (rc != E_OK && store.InTransaction()) {
    (void)store.ExecuteTrusted("GetRdbStore", "ROLLBACK");
  }
  return rc;
}

// Fails an open: logs why, keeps it as the thread's latest failure, sets errCode.
std::shared_ptr<RdbStore> OpenFailed(int& errCode, int code, const std::string& path,
                                     const std::string& cause) {
  RDB_LOGE("GetRdbStore: cannot open %{private}s: %{public}s", path.c_str(), cause.c_str());
  internal::RecordFailure(code, path, cause);
  errCode = code;
  return nullptr;
}

// The path SQLite is given: the directory resolved, the file name as it stands. SQLite
// refuses a link anywhere in the path it is given when told not to follow links, but
// only a link as the file itself can redirect the store's writes elsewhere; links
// above it (a data root under a linked home) are the owner's own layout.
std::string ResolvedParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) {
    return path;  // the open fails on the directory and says why
  }
  std::string out = resolved;
  if (out.empty() || out.back() != '/') {
    out.push_back('/');
  }
  return out + name;
}

// Creates a missing database file private to its owner; SQLite would create it with
// its default mode (0644 under the usual umask), and its journals take the file's
// mode. An existing file or a link is left for the open to judge.
int CreatePrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == EEXIST ? 0 : errno;
}

std::shared_ptr<RdbStore> OpenStore(const RdbStoreConfig& config, int version,
                                    RdbOpenCallback& callback, int& errCode) {
  if (version < 1) {
    RDB_LOGE("GetRdbStore: invalid version %{public}d", version);
    errCode = E_INVALID_VERSION;
    return nullptr;
  }
  if (config.GetStorageMode() != StorageMode::MODE_DISK &&
      config.GetStorageMode() != StorageMode::MODE_MEMORY) {
    RDB_LOGE("GetRdbStore: unknown storage mode %{public}d",
             static_cast<int>(config.GetStorageMode()));
    errCode = E_NOT_SUPPORTED;
    return nullptr;
  }
  if (!config.GetEncryptKey().empty()) {
    RDB_LOGE("GetRdbStore: encryption is not supported");
    errCode = E_NOT_SUPPORTED;
    return nullptr;
  }
  std::string journalSql;
  std::string syncSql;
  if (!ModePragma("journal_mode", config.GetJournalMode(),
                  {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"}, journalSql) ||
      !ModePragma("synchronous", config.GetSyncMode(), {"OFF", "NORMAL", "FULL", "EXTRA"},
                  syncSql)) {
    RDB_LOGE("GetRdbStore: unsupported journal or sync mode");
    errCode = E_NOT_SUPPORTED;
    return nullptr;
  }
  const std::string& path = config.GetPath();
  if (!config.IsMemoryRdb() && (path.empty() || path.find('\0') != std::string::npos)) {
    RDB_LOGE("GetRdbStore: invalid path");
    errCode = E_INVALID_PATH;
    return nullptr;
  }

  const std::string target = config.IsMemoryRdb() ? ":memory:" : ResolvedParent(path);
  if (!config.IsMemoryRdb() && !config.IsReadOnly()) {
    const int error = CreatePrivateFile(target);
    if (error != 0) {
      return OpenFailed(errCode, E_INVALID_PATH, path, internal::ErrnoCause(error));
    }
  }
  int flags =
      config.IsReadOnly() ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The store serialises calls itself; SQLite's own per-connection mutex would only
  // add a second lock. The file itself is never a link that SQLite follows.
  flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string cause = internal::CauseOf(db, rc);
    sqlite3_close_v2(db);
    return OpenFailed(errCode, internal::MapSqliteError(rc), path, cause);
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  auto store = std::make_shared<RdbStoreImpl>(db, config);

  // SQLite reads the file header lazily: the first read tells whether it is a database.
  int current = 0;
  rc = store->GetVersion(current);
  if (rc == E_NOT_A_DATABASE) {
    RDB_LOGE("GetRdbStore: %{private}s is not a database", path.c_str());
    const RdbFailure why = internal::LastFailure();
    (void)RunCallback("onCorruption", [&] { return callback.onCorruption(path); });
    internal::RecordFailure(why.code, why.path, why.cause);  // not the callback's own calls
    errCode = rc;
    return nullptr;
  }
  if (rc != E_OK) {
    errCode = rc;
    return nullptr;
  }

  if (config.IsReadOnly()) {
    if (current != version) {
      RDB_LOGE("GetRdbStore: read-only store at version %{public}d, %{public}d asked", current,
               version);
      errCode = E_READ_ONLY;
      return nullptr;
    }
  } else {
    for (const std::string* sql : {&journalSql, &syncSql}) {
      if (!sql->empty() && (rc = store->ExecuteTrusted("GetRdbStore", *sql)) != E_OK) {
        errCode = rc;
        return nullptr;
      }
    }
    rc = MigrateInTransaction(*store, version, callback);
    if (rc != E_OK) {
      errCode = rc;
      return nullptr;
    }
  }

  rc = RunCallback("OnOpen", [&] { return callback.OnOpen(*store); });
  if (rc != E_OK) {
    errCode = rc;
    return nullptr;
  }
  errCode = E_OK;
  return store;
}

}  // namespace

std::shared_ptr<RdbStore> RdbHelper::GetRdbStore(const RdbStoreConfig& config, int version,
                                                 RdbOpenCallback& openCallback, int& errCode) {
  try {
    return OpenStore(config, version, openCallback, errCode);
  } catch (...) {
    // Only allocation can throw here; the interface promises a result, not an exception.
    RDB_LOGE("GetRdbStore: out of memory");
    errCode = E_ERROR;
    return nullptr;
  }
}

RdbFailure RdbHelper::GetLastFailure() { return internal::LastFailure(); }

void RdbHelper::ClearLastFailure() { internal::RecordFailure(E_OK, std::string(), std::string()); }

int RdbHelper::DeleteRdbStore(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    RDB_LOGE("DeleteRdbStore: invalid path");
    return E_INVALID_PATH;
  }
  int result = E_OK;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::string file = path + suffix;
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      RDB_LOGE("DeleteRdbStore: cannot remove %{private}s: errno %{public}d", file.c_str(), errno);
      result = E_ERROR;
    }
  }
  return result;
}

}  // namespace NativeRdb
}  // namespace ZELT
