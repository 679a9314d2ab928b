// SPDX-License-Identifier: Apache-2.0
// rdb_test_util.h
//
// A temporary directory that removes itself, and an open callback that records
// what the store asked of it and answers as told.
#ifndef ZELT_TESTS_PLATFORM_RDB_TEST_UTIL_H
#define ZELT_TESTS_PLATFORM_RDB_TEST_UTIL_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rdb/rdb_helper.h"

namespace ZELT {
namespace test {

// Owns one directory for the object's lifetime. Copying is deleted because the first copy
// destroyed would remove the directory while the other still pointed at it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelt-rdb-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null byte.
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    // An empty path_ means the directory could not be created.
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    // With an error_code, a failed removal is reported in ec, which is ignored here, instead of
    // throwing filesystem_error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

constexpr const char* CREATE_TABLE_TEST =
    "CREATE TABLE IF NOT EXISTS test (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "age INTEGER, salary REAL, blobType BLOB)";

// Records each call as text ("OnCreate", "OnUpgrade 1->3", ...) and returns the
// configured results. OnCreate runs createSql first.
class RecordingCallback : public NativeRdb::RdbOpenCallback {
 public:
  int OnCreate(NativeRdb::RdbStore& store) override {
    // Recorded before any SQL runs, so a call that fails still shows up in calls.
    calls.push_back("OnCreate");
    int rc = createSql.empty() ? 0 : store.ExecuteStatement(createSql);
    // A statement error takes precedence; createResult counts only when the SQL succeeded or was
    // empty.
    return rc != 0 ? rc : createResult;
  }
  int OnUpgrade(NativeRdb::RdbStore& store, int current, int target) override {
    calls.push_back("OnUpgrade " + std::to_string(current) + "->" + std::to_string(target));
    // Empty by default, so an upgrade then changes no schema and just returns upgradeResult.
    if (!upgradeSql.empty()) {
      int rc = store.ExecuteStatement(upgradeSql);
      if (rc != 0) {
        return rc;
      }
    }
    return upgradeResult;
  }
  int OnDowngrade(NativeRdb::RdbStore&, int current, int target) override {
    calls.push_back("OnDowngrade " + std::to_string(current) + "->" + std::to_string(target));
    return 0;
  }
  int OnOpen(NativeRdb::RdbStore&) override {
    calls.push_back("OnOpen");
    return openResult;
  }
  int onCorruption(std::string databaseFile) override {
    calls.push_back("onCorruption " + databaseFile);
    return 0;
  }

  std::string createSql = CREATE_TABLE_TEST;
  std::string upgradeSql;
  int createResult = 0;
  int upgradeResult = 0;
  int openResult = 0;
  // Entries stay in call order and are not cleared here, so a callback reused for a second open
  // keeps the earlier ones.
  std::vector<std::string> calls;
};

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_PLATFORM_RDB_TEST_UTIL_H
