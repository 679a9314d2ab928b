// SPDX-License-Identifier: Apache-2.0
// Contract of the relational store: open, create and migrate; bound writes and
// queries; identifier safety; blobs and nulls; one store shared by threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "rdb/rdb_helper.h"
#include "rdb_test_util.h"

namespace ZELT {
namespace {

using namespace NativeRdb;
using test::RecordingCallback;
using Calls = std::vector<std::string>;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, the same
// as an empty file, so compare the result with contents known not to be empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One row with a value in each column and the fixed key id 1. Writing it again replaces the row
// instead of adding one, which is why tests that write it more than once still count a single row.
ValuesBucket FixedRow() {
  ValuesBucket row;
  row.PutInt("id", 1);
  row.PutString("name", "zhangsan");
  row.PutInt("age", 18);
  row.PutDouble("salary", 100.5);
  row.PutBlob("blobType", {0x01, 0x02, 0x03});
  return row;
}

// GoogleTest builds a new fixture object for each test, so each test has its own directory and
// database path and starts without a database file.
class RdbStoreTest : public ::testing::Test {
 protected:
  // The callback is the caller's, so its recorded calls can be checked after the open, whether a
  // store came back or not.
  std::shared_ptr<RdbStore> Open(int version, RecordingCallback& callback, int& errCode,
                                 bool readOnly = false) {
    errCode = 12345;  // every call must overwrite it
    return RdbHelper::GetRdbStore(RdbStoreConfig(path_, StorageMode::MODE_DISK, readOnly), version,
                                  callback, errCode);
  }
  // The callback is local and gone when the store is returned, so the store must not need it after
  // the open. A failed open is reported here without ending the test, so callers still have to
  // check for null before using the store.
  std::shared_ptr<RdbStore> OpenOk(int version = 1) {
    RecordingCallback callback;
    int errCode = 0;
    auto store = Open(version, callback, errCode);
    EXPECT_EQ(errCode, E_OK);
    return store;
  }
  // Returns -1 when the query or the read fails, which keeps a missing table apart from an empty
  // one, whose count is 0. The table name is put between quotes as it stands, so it must not
  // contain a quote itself.
  int CountRows(RdbStore& store, const std::string& table = "test") {
    auto rows = store.QueryStatement("SELECT count(*) FROM \"" + table + "\"", {});
    int count = -1;
    if (rows != nullptr && rows->GoToFirstRow() == E_OK) {
      rows->GetInt(0, count);
    }
    return count;
  }

  // Has to stay above path_: members are initialised in the order of their declaration, and path_
  // is built from this directory.
  test::TempDir dir_;
  std::string path_ = dir_.File("insert_test.db");
};

TEST_F(RdbStoreTest, OpenCreatesThenUpgradesAndDowngradesKeepingTheVersion) {
  struct Step {
    int version;
    Calls want;
  };
  // All steps use one file, so each finds the version the step before left. The new file runs
  // OnCreate, an equal version just OnOpen, 1 to 3 an upgrade and 3 to 2 a downgrade. OnOpen comes
  // last each time.
  const Step steps[] = {
      {1, {"OnCreate", "OnOpen"}},         {1, {"OnOpen"}},
      {3, {"OnUpgrade 1->3", "OnOpen"}},   {3, {"OnOpen"}},
      {2, {"OnDowngrade 3->2", "OnOpen"}},
  };
  for (const auto& step : steps) {
    RecordingCallback callback;
    int errCode = 0;
    // The store is local to the loop body, so it is released before the next step opens the file
    // again.
    auto store = Open(step.version, callback, errCode);
    ASSERT_NE(store, nullptr) << "version " << step.version;
    EXPECT_EQ(errCode, E_OK);
    EXPECT_EQ(callback.calls, step.want) << "version " << step.version;
    int version = 0;
    EXPECT_EQ(store->GetVersion(version), E_OK);
    EXPECT_EQ(version, step.version);
    EXPECT_EQ(store->GetPath(), path_);
    EXPECT_EQ(CountRows(*store), 0) << "the table made by OnCreate is there";
  }
  struct stat st {};
  EXPECT_EQ(stat(path_.c_str(), &st), 0);
}

// The four blocks share one file and build on each other: a failed create, a good create, a failed
// upgrade, then a failing OnOpen. None of the failures may change the version, which is still 1 at
// the end.
TEST_F(RdbStoreTest, FailingCallbackFailsTheOpenAndRollsBack) {
  {
    RecordingCallback callback;
    callback.createResult = 7;  // after the table was created inside the open
    int errCode = 0;
    // OnOpen is missing from the calls because a failing OnCreate ends the open, and the
    // callback's own code 7 comes back as errCode.
    EXPECT_EQ(Open(1, callback, errCode), nullptr);
    EXPECT_EQ(errCode, 7);
    EXPECT_EQ(callback.calls, Calls({"OnCreate"}));
  }
  {
    // Nothing of the failed open stayed: the database is still new, without the table.
    RecordingCallback callback;
    callback.createSql = "";
    int errCode = 0;
    auto store = Open(1, callback, errCode);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(callback.calls, Calls({"OnCreate", "OnOpen"}));
    EXPECT_EQ(store->QueryStatement("SELECT * FROM test", {}), nullptr);
    // The next block needs this table: its ALTER TABLE is meant to fail because the column age
    // exists, not because the table is missing.
    EXPECT_EQ(store->ExecuteStatement(test::CREATE_TABLE_TEST), E_OK);
  }
  {
    // A failing statement's own code goes back unchanged, and the version stays.
    RecordingCallback callback;
    callback.upgradeSql = "ALTER TABLE test ADD COLUMN age INTEGER";  // duplicate column
    int errCode = 0;
    EXPECT_EQ(Open(2, callback, errCode), nullptr);
    EXPECT_EQ(errCode, E_SQLITE_ERROR);
    EXPECT_EQ(callback.calls, Calls({"OnUpgrade 1->2"}));
  }
  {
    RecordingCallback callback;
    // The file is already at version 1, so neither create nor upgrade runs and the failure can
    // come from OnOpen alone.
    callback.openResult = -42;
    int errCode = 0;
    EXPECT_EQ(Open(1, callback, errCode), nullptr);
    EXPECT_EQ(errCode, -42);
    EXPECT_EQ(callback.calls, Calls({"OnOpen"}));
  }
  auto store = OpenOk(1);
  ASSERT_NE(store, nullptr);
  int version = 0;
  EXPECT_EQ(store->GetVersion(version), E_OK);
  EXPECT_EQ(version, 1);
}

TEST_F(RdbStoreTest, BadOpensSetErrCodeAndReturnNull) {
  const std::string notADb = dir_.File("garbage.db");
  const std::string garbage(4096, 'x');
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before any case opens it.
  std::ofstream(notADb, std::ios::binary) << garbage;
  struct Case {
    const char* what;
    RdbStoreConfig config;
    int version;
    int want;
  };
  // Each case is wrong in one respect and otherwise usable, so the expected code points at that
  // one check. The journal mode with SQL behind it is refused as an unsupported value like any
  // other, and the table name in it is never reached.
  const Case cases[] = {
      {"version 0", RdbStoreConfig(path_), 0, E_INVALID_VERSION},
      {"negative version", RdbStoreConfig(path_), -3, E_INVALID_VERSION},
      {"empty path", RdbStoreConfig(""), 1, E_INVALID_PATH},
      {"missing directory", RdbStoreConfig(dir_.File("no/such/dir/x.db")), 1, E_INVALID_PATH},
      {"path is a directory", RdbStoreConfig(dir_.Path()), 1, E_INVALID_PATH},
      {"read-only missing file",
       RdbStoreConfig(dir_.File("missing.db"), StorageMode::MODE_DISK, true), 1, E_INVALID_PATH},
      {"not a database", RdbStoreConfig(notADb), 1, E_NOT_A_DATABASE},
      {"encryption key", RdbStoreConfig(path_, StorageMode::MODE_DISK, false, {1, 2, 3}), 1,
       E_NOT_SUPPORTED},
      {"journal mode",
       RdbStoreConfig(path_, StorageMode::MODE_DISK, false, {}, "WAL; DROP TABLE test"), 1,
       E_NOT_SUPPORTED},
      {"sync mode", RdbStoreConfig(path_, StorageMode::MODE_DISK, false, {}, "", "SOMETIMES"), 1,
       E_NOT_SUPPORTED},
      {"storage mode", RdbStoreConfig(path_, static_cast<StorageMode>(7)), 1, E_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    RecordingCallback callback;
    // A marker that is none of the expected codes, so an open that returns null without setting
    // errCode fails the check.
    int errCode = 12345;
    EXPECT_EQ(RdbHelper::GetRdbStore(c.config, c.version, callback, errCode), nullptr) << c.what;
    EXPECT_EQ(errCode, c.want) << c.what;
    // Just the damaged file gets as far as the callback, which is told its path. The other cases
    // are refused before a callback runs.
    if (c.want == E_NOT_A_DATABASE) {
      EXPECT_EQ(callback.calls, Calls({"onCorruption " + notADb}));
    } else {
      EXPECT_TRUE(callback.calls.empty()) << c.what;
    }
  }
  EXPECT_EQ(ReadFile(notADb), garbage) << "a damaged file is left alone";
  struct stat st {};
  // Several of the refused cases name path_, so a check that came after the file was created would
  // show here.
  EXPECT_NE(stat(path_.c_str(), &st), 0) << "refused configs create nothing";
}

TEST_F(RdbStoreTest, JournalModeIsApplied) {
  RecordingCallback callback;
  int errCode = 0;
  // The modes are given as "wal" and "Normal" on purpose: the case of the letters must not matter.
  auto store = RdbHelper::GetRdbStore(
      RdbStoreConfig(path_, StorageMode::MODE_DISK, false, {}, "wal", "Normal"), 1, callback,
      errCode);
  ASSERT_NE(store, nullptr);
  int64_t rowId = 0;
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  struct stat st {};
  // Looked for while the store is still open, because SQLite normally removes this file when the
  // last connection closes.
  EXPECT_EQ(stat((path_ + "-wal").c_str(), &st), 0) << "writes go to the write-ahead log";
}

TEST_F(RdbStoreTest, ReadOnlyStoreReadsButNeverWrites) {
  {
    // A read-only open creates nothing, so a writable store makes the file and its row first, and
    // is released at the end of the block.
    auto store = OpenOk(1);
    ASSERT_NE(store, nullptr);
    int64_t rowId = 0;
    ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  }
  RecordingCallback callback;
  int errCode = 0;
  auto store = Open(1, callback, errCode, true);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->IsReadOnly());
  EXPECT_EQ(callback.calls, Calls({"OnOpen"}));
  EXPECT_EQ(CountRows(*store), 1);
  int64_t rowId = 0;
  // A refused write must return the code and change nothing; the row count below is compared with
  // the one taken before.
  EXPECT_EQ(store->Replace(rowId, "test", FixedRow()), E_READ_ONLY);
  EXPECT_EQ(store->ExecuteStatement("DELETE FROM test"), E_READ_ONLY);
  EXPECT_EQ(CountRows(*store), 1);

  RecordingCallback upgrade;
  // Going from version 1 to 2 would have to write, so the open is refused before OnUpgrade is
  // called, as the empty list of calls shows.
  EXPECT_EQ(Open(2, upgrade, errCode, true), nullptr);
  EXPECT_EQ(errCode, E_READ_ONLY);
  EXPECT_TRUE(upgrade.calls.empty());
}

TEST_F(RdbStoreTest, MemoryStoresArePrivateAndNeverTouchTheDisk) {
  RecordingCallback first;
  RecordingCallback second;
  int errCode = 0;
  // Both stores are given the same path, yet each runs its own OnCreate. In this mode the path
  // leads neither to a file nor to shared data, so a row written to the first does not appear in
  // the second.
  auto a =
      RdbHelper::GetRdbStore(RdbStoreConfig(path_, StorageMode::MODE_MEMORY), 1, first, errCode);
  ASSERT_NE(a, nullptr);
  auto b =
      RdbHelper::GetRdbStore(RdbStoreConfig(path_, StorageMode::MODE_MEMORY), 1, second, errCode);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(a->IsMemoryRdb());
  EXPECT_EQ(first.calls, Calls({"OnCreate", "OnOpen"}));
  EXPECT_EQ(second.calls, Calls({"OnCreate", "OnOpen"}));
  int64_t rowId = 0;
  ASSERT_EQ(a->Replace(rowId, "test", FixedRow()), E_OK);
  EXPECT_EQ(CountRows(*a), 1);
  EXPECT_EQ(CountRows(*b), 0);
  struct stat st {};
  EXPECT_NE(stat(path_.c_str(), &st), 0);
}

// Three rows remain after the four writes, with ids 1, 2 and INT64_MAX. The query sorts by id, so
// the checks below can walk them in that order.
TEST_F(RdbStoreTest, ReplaceWritesBoundValuesAndRoundTripsBlobsAndNulls) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  int64_t rowId = 0;
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  // The reported row id is the value of the id column; the row with INT64_MAX below shows the same
  // at the upper limit.
  EXPECT_EQ(rowId, 1);
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK) << "same key: replaced";

  ValuesBucket odd;
  odd.PutLong("id", INT64_MAX);
  // The length is needed because of the zero byte inside: 13 characters, the zero, then 10 more
  // make 24. Without it the string would end after 13, and the test would no longer show that text
  // is stored by length.
  odd.PutString("name", std::string("it's \"quoted\"\0and binary", 24));
  odd.PutNull("age");
  odd.PutBool("salary", true);
  // An empty blob, which must not come back as a null. The type check on the last row tells the
  // two apart.
  odd.PutBlob("blobType", {});
  ASSERT_EQ(store->Replace(rowId, "test", odd), E_OK);
  EXPECT_EQ(rowId, INT64_MAX);
  ValuesBucket bigBlob;
  // The bytes follow i * 7 modulo 256, so index 37 gives 259 - 256 = 3. Since 7 is odd, the
  // pattern runs through all 256 byte values, zero included, and 70000 bytes are more than a
  // 16-bit length can count.
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  bigBlob.PutInt("id", 2);
  bigBlob.PutString("name", "");
  bigBlob.PutBlob("blobType", bytes);
  ASSERT_EQ(store->Replace(rowId, "test", bigBlob), E_OK);

  auto rows = store->QueryStatement("SELECT * FROM test ORDER BY id", {});
  ASSERT_NE(rows, nullptr);
  int count = 0;
  ASSERT_EQ(rows->GetRowCount(count), E_OK);
  ASSERT_EQ(count, 3);
  std::vector<std::string> names;
  ASSERT_EQ(rows->GetAllColumnNames(names), E_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "age", "salary", "blobType"}));

  ASSERT_EQ(rows->GoToFirstRow(), E_OK);
  int id = 0;
  int age = 0;
  double salary = 0;
  std::string name;
  std::vector<uint8_t> blob;
  EXPECT_EQ(rows->GetInt(0, id), E_OK);
  EXPECT_EQ(rows->GetString(1, name), E_OK);
  EXPECT_EQ(rows->GetInt(2, age), E_OK);
  EXPECT_EQ(rows->GetDouble(3, salary), E_OK);
  EXPECT_EQ(rows->GetBlob(4, blob), E_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(name, "zhangsan");
  EXPECT_EQ(age, 18);
  EXPECT_EQ(salary, 100.5);
  EXPECT_EQ(blob, (std::vector<uint8_t>{0x01, 0x02, 0x03}));

  ASSERT_EQ(rows->GoToNextRow(), E_OK);
  // The vector still holds the three bytes of the first row, so equality also shows that GetBlob
  // replaces the contents and does not append.
  EXPECT_EQ(rows->GetBlob(4, blob), E_OK);
  EXPECT_EQ(blob, bytes);

  ASSERT_EQ(rows->GoToLastRow(), E_OK);
  int64_t bigId = 0;
  bool isNull = false;
  ColumnType type = ColumnType::TYPE_NULL;
  EXPECT_EQ(rows->GetLong(0, bigId), E_OK);
  EXPECT_EQ(bigId, INT64_MAX);
  // INT64_MAX does not fit an int. As with the result set built by hand, the read reports this
  // instead of cutting the value.
  EXPECT_EQ(rows->GetInt(0, id), E_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(rows->GetString(1, name), E_OK);
  EXPECT_EQ(name, std::string("it's \"quoted\"\0and binary", 24));
  EXPECT_EQ(rows->IsColumnNull(2, isNull), E_OK);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(rows->GetColumnType(2, type), E_OK);
  EXPECT_EQ(type, ColumnType::TYPE_NULL);
  // Set to a value that is not in the row, so that a read of the null which wrote 0 would be
  // noticed.
  age = 99;
  EXPECT_EQ(rows->GetInt(2, age), E_INVALID_OBJECT_TYPE);
  EXPECT_EQ(age, 99) << "outputs are written only on success";
  EXPECT_EQ(rows->GetDouble(3, salary), E_OK) << "a bool is stored as an integer 1";
  EXPECT_EQ(salary, 1.0);
  EXPECT_EQ(rows->GetColumnType(4, type), E_OK);
  EXPECT_EQ(type, ColumnType::TYPE_BLOB) << "an empty blob stays a blob";
  // Before this call the vector holds the 70000 bytes of the row before, so an empty result means
  // that it was cleared.
  EXPECT_EQ(rows->GetBlob(4, blob), E_OK);
  EXPECT_TRUE(blob.empty());
}

TEST_F(RdbStoreTest, NamesAreQuotedNeverPastedIntoSql) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  int64_t rowId = 0;
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  test::LogCapture log;

  // Hostile names only ever name a (missing) table or column.
  const std::string hostileTable = "test\"; DROP TABLE test; --";
  // Quoting doubles the inner quote, so the whole text is one identifier. It names a table that
  // does not exist yet, and the statement fails without running the DROP inside it.
  EXPECT_EQ(store->Replace(rowId, hostileTable, FixedRow()), E_SQLITE_ERROR);
  ValuesBucket hostileColumn = FixedRow();
  hostileColumn.PutString("name\") VALUES ('x'); DROP TABLE test; --", "x");
  EXPECT_EQ(store->Replace(rowId, "test", hostileColumn), E_SQLITE_ERROR);
  // Reading 1 shows both that the table is still there and that neither refused write added a row.
  EXPECT_EQ(CountRows(*store), 1);

  // ... and a table really named that way is written like any other.
  ASSERT_EQ(store->ExecuteStatement("CREATE TABLE \"test\"\"; DROP TABLE test; --\" (\"a\"\"b\")"),
            E_OK);
  ValuesBucket quoted;
  quoted.PutString("a\"b", "ok");
  // The same call that failed above now succeeds, because the table with this exact name exists.
  EXPECT_EQ(store->Replace(rowId, hostileTable, quoted), E_OK);
  auto rows = store->QueryStatement("SELECT \"a\"\"b\" FROM \"test\"\"; DROP TABLE test; --\"", {});
  ASSERT_NE(rows, nullptr);
  std::string column;
  std::string value;
  ASSERT_EQ(rows->GoToFirstRow(), E_OK);
  EXPECT_EQ(rows->GetColumnName(0, column), E_OK);
  // The name comes back as it was given, with one quote; the doubling belongs to the SQL text
  // alone.
  EXPECT_EQ(column, "a\"b");
  EXPECT_EQ(rows->GetString(0, value), E_OK);
  EXPECT_EQ(value, "ok");
  EXPECT_EQ(CountRows(*store), 1);

  // Drops the lines logged by the failed writes above, so that the exact list compared below holds
  // just the five refusals that follow.
  log.Clear();
  ValuesBucket emptyColumn;
  emptyColumn.PutInt("", 1);
  ValuesBucket nulColumn;
  // Four characters: i, d, a zero byte and x. Treated as a C string it would end at the zero and
  // name the real column id, so such names must be refused, not cut. The table name of seven
  // characters below would become "test" in the same way.
  nulColumn.PutInt(std::string("id\0x", 4), 1);
  EXPECT_EQ(store->Replace(rowId, "", FixedRow()), E_INVALID_IDENTIFIER);
  EXPECT_EQ(store->Replace(rowId, std::string("test\0\"x", 7), FixedRow()), E_INVALID_IDENTIFIER);
  EXPECT_EQ(store->Replace(rowId, "test", emptyColumn), E_INVALID_IDENTIFIER);
  EXPECT_EQ(store->Replace(rowId, "test", nulColumn), E_INVALID_IDENTIFIER);
  EXPECT_EQ(store->Replace(rowId, "test", ValuesBucket()), E_EMPTY_VALUES_BUCKET);
  // One line for each refusal, in the order of the calls. The message tells which kind of name was
  // wrong but does not repeat the name.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "Replace: invalid table name", "Replace: invalid table name",
                             "Replace: invalid column name", "Replace: invalid column name",
                             "Replace: empty values bucket"}));
  EXPECT_EQ(CountRows(*store), 1);
}

TEST_F(RdbStoreTest, StatementsRunExactlyOneStatementOfTheirKind) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  int64_t rowId = 0;
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);

  struct QueryCase {
    const char* sql;
    std::vector<std::string> args;
    // The number of rows expected, with a negative value for a query that must return null. Zero
    // is different: the query ran and matched nothing.
    int wantRows;  // -1: refused (null)
  };
  // The number of arguments must match the placeholders exactly, so one too few and one too many
  // are both refused. An argument is data, so the one with OR inside matches no name. A comment or
  // a lone semicolon after the statement does not count as a second one. INSERT with RETURNING
  // gives rows but also writes, so it is refused like any other write.
  const QueryCase queries[] = {
      {"SELECT * FROM test WHERE name = ?", {"zhangsan"}, 1},
      {"SELECT * FROM test WHERE name = ?", {"x' OR '1'='1"}, 0},
      {"  SELECT * FROM test WHERE name = ? AND age = ?; -- trailing comment\n ;",
       {"zhangsan", "18"},
       1},
      {"SELECT * FROM test WHERE name = ?", {}, -1},
      {"SELECT * FROM test WHERE name = ?", {"zhangsan", "extra"}, -1},
      {"SELECT * FROM test; DROP TABLE test", {}, -1},
      {"DELETE FROM test", {}, -1},
      {"INSERT INTO test (name) VALUES ('x') RETURNING id", {}, -1},
      {"CREATE TABLE other (x)", {}, -1},
      {"SELEKT * FROM test", {}, -1},
      {"SELECT * FROM missing", {}, -1},
      {"", {}, -1},
      {"-- only a comment", {}, -1},
  };
  for (const auto& q : queries) {
    auto rows = store->QueryStatement(q.sql, q.args);
    if (q.wantRows < 0) {
      EXPECT_EQ(rows, nullptr) << q.sql;
      continue;
    }
    // ASSERT ends the test here, since the next lines use the pointer.
    ASSERT_NE(rows, nullptr) << q.sql;
    int count = -1;
    EXPECT_EQ(rows->GetRowCount(count), E_OK);
    EXPECT_EQ(count, q.wantRows) << q.sql;
  }

  struct ExecCase {
    const char* sql;
    std::vector<ValueObject> args;
    int want;
  };
  // These run in order on one store. The first sets age to 19, and each later one must fail and
  // leave that row alone. The INSERT with id 1 collides with the stored row; the one with id 5
  // uses a free id, so it is the null name that breaks a constraint.
  const ExecCase statements[] = {
      {"UPDATE test SET age = ? WHERE id = ?", {ValueObject(19), ValueObject(1)}, E_OK},
      {"UPDATE test SET age = ? WHERE id = ?", {ValueObject(19)}, E_INVALID_BIND_ARGS},
      {"SELECT * FROM test", {}, E_INVALID_STATEMENT},
      {"CREATE TABLE a (x); DROP TABLE test", {}, E_INVALID_STATEMENT},
      {"INSERT INTO test (id, name) VALUES (1, 'dup')", {}, E_SQLITE_CONSTRAINT},
      {"INSERT INTO test (id, name) VALUES (?, ?)",
       {ValueObject(5), ValueObject()},
       E_SQLITE_CONSTRAINT},
      {"DROP TABLE missing", {}, E_SQLITE_ERROR},
      {"", {}, E_INVALID_STATEMENT},
  };
  for (const auto& s : statements) {
    EXPECT_EQ(store->ExecuteStatement(s.sql, s.args), s.want) << s.sql;
  }
  EXPECT_EQ(CountRows(*store), 1);
  auto rows = store->QueryStatement("SELECT age FROM test", {});
  ASSERT_NE(rows, nullptr);
  int age = 0;
  ASSERT_EQ(rows->GoToFirstRow(), E_OK);
  EXPECT_EQ(rows->GetInt(0, age), E_OK);
  // 19 comes from the first UPDATE, so the one with a missing argument did not run with a null in
  // its place.
  EXPECT_EQ(age, 19);
  // Table a is missing too: of two statements in one text not even the first is run.
  EXPECT_EQ(store->QueryStatement("SELECT * FROM a", {}), nullptr) << "no second statement ran";
}

TEST_F(RdbStoreTest, ResultSetOutlivesItsStore) {
  // Declared outside the block so that it outlives the store, which is released at the closing
  // brace. The rows must be readable without the connection they came from.
  std::unique_ptr<AbsSharedResultSet> rows;
  {
    auto store = OpenOk();
    ASSERT_NE(store, nullptr);
    int64_t rowId = 0;
    ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
    rows = store->QueryStatement("SELECT name FROM test", {});
  }
  ASSERT_NE(rows, nullptr);
  std::string name;
  ASSERT_EQ(rows->GoToFirstRow(), E_OK);
  EXPECT_EQ(rows->GetString(0, name), E_OK);
  EXPECT_EQ(name, "zhangsan");
}

TEST_F(RdbStoreTest, TransactionsCommitAndRollBack) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  int64_t rowId = 0;
  ASSERT_EQ(store->BeginTransaction(), E_OK);
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  ASSERT_EQ(store->RollBack(), E_OK);
  // The count is 0 and not -1: the table was made during the open, before the transaction began,
  // so the rollback removes the row alone.
  EXPECT_EQ(CountRows(*store), 0);
  ASSERT_EQ(store->BeginTransaction(), E_OK);
  ASSERT_EQ(store->Replace(rowId, "test", FixedRow()), E_OK);
  ASSERT_EQ(store->Commit(), E_OK);
  EXPECT_EQ(CountRows(*store), 1);
  EXPECT_EQ(store->Commit(), E_SQLITE_ERROR) << "no transaction is open";
}

TEST_F(RdbStoreTest, DeleteRdbStoreRemovesTheFileSoTheNextOpenCreates) {
  {
    // The store is made and released inside the block, so the file is no longer in use by this
    // test when it is deleted.
    auto store = OpenOk();
    ASSERT_NE(store, nullptr);
  }
  EXPECT_EQ(RdbHelper::DeleteRdbStore(path_), E_OK);
  struct stat st {};
  EXPECT_NE(stat(path_.c_str(), &st), 0);
  // Deleting what is already gone counts as success, so a caller need not look for the file first.
  // An empty path and a directory are still errors, each with its own code.
  EXPECT_EQ(RdbHelper::DeleteRdbStore(path_), E_OK) << "nothing left to remove";
  EXPECT_EQ(RdbHelper::DeleteRdbStore(""), E_INVALID_PATH);
  EXPECT_EQ(RdbHelper::DeleteRdbStore(dir_.Path()), E_ERROR) << "a directory is not removed";
  RecordingCallback callback;
  int errCode = 0;
  EXPECT_NE(Open(1, callback, errCode), nullptr);
  // OnCreate runs again, which it would not do if the old file and its version had survived.
  EXPECT_EQ(callback.calls, Calls({"OnCreate", "OnOpen"}));
}

// Several threads share one store, each replacing its own rows and querying them.
TEST_F(RdbStoreTest, OneStoreIsSafeFromManyThreads) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  constexpr int THREADS = 8;
  constexpr int ROWS = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference, which holds because the threads are joined before those variables
    // go away.
    threads.emplace_back([&, t] {
      const std::string name = "worker" + std::to_string(t);
      for (int i = 0; i < ROWS; ++i) {
        ValuesBucket row;
        // Each thread has its own range of ids: thread 0 writes 1 to 60 and thread 7 writes 421 to
        // 480. No Replace hits a row of another thread, so each write must add one.
        row.PutInt("id", t * ROWS + i + 1);
        row.PutString("name", name);
        row.PutInt("age", i);
        int64_t rowId = 0;
        // rowId belongs to this one pass, so a mismatch means that the store handed back the row
        // id of another thread's write.
        if (store->Replace(rowId, "test", row) != E_OK || rowId != t * ROWS + i + 1) {
          ++failures;
        }
        auto rows =
            store->QueryStatement("SELECT age FROM test WHERE name = ? ORDER BY age", {name});
        int count = 0;
        int last = -1;
        // The query filters by the thread's own name, so the other threads do not disturb the
        // numbers: after pass i there are i + 1 rows and the highest age is i. The null check must
        // come first, as the rest uses the pointer.
        if (rows == nullptr || rows->GetRowCount(count) != E_OK || count != i + 1 ||
            rows->GoToLastRow() != E_OK || rows->GetInt(0, last) != E_OK || last != i) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 60 rows each make 480, so no write was lost even if its own thread saw nothing
  // wrong.
  EXPECT_EQ(CountRows(*store), THREADS * ROWS);
}

// Several connections racing to open one new file: the schema is made once.
TEST_F(RdbStoreTest, ConcurrentOpensOfANewFileCreateOnce) {
  constexpr int OPENERS = 6;
  std::atomic<int> creates{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < OPENERS; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own callback, so its calls tell what that one open did. The path is
      // shared but just read.
      RecordingCallback callback;
      int errCode = 0;
      auto store = RdbHelper::GetRdbStore(RdbStoreConfig(path_), 1, callback, errCode);
      if (store == nullptr) {
        ++failures;
      }
      // OnCreate comes first in an open that makes the schema. An open that lost the race must
      // wait and then find the version already set.
      if (!callback.calls.empty() && callback.calls.front() == "OnCreate") {
        ++creates;
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(creates.load(), 1);
}

}  // namespace
}  // namespace ZELT

namespace ZELT {
namespace {

using namespace NativeRdb;

// Unlike the fixture above, Open takes the path, so one test can open several files, reach one
// through a link, or hold two connections to the same file.
class RdbFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<RdbStore> Open(const std::string& path, int& errCode) {
    test::RecordingCallback callback;
    // A marker, so a test that expects E_OK cannot pass on a code that was never written.
    errCode = 12345;
    return RdbHelper::GetRdbStore(RdbStoreConfig(path), 1, callback, errCode);
  }
  test::TempDir dir_;
};

// A link as the database file is refused, whatever it points at, and its target is
// neither made nor touched; links in the directories above are the owner's layout.
TEST_F(RdbFileTest, TheFileItselfIsNeverALinkThatIsFollowed) {
  const std::string real = dir_.File("real.db");
  {
    int err = 0;
    ASSERT_NE(Open(real, err), nullptr);
  }
  const std::string before = [&] {
    std::ifstream in(real, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  struct LinkCase {
    const char* link;
    std::string target;
  };
  // One link points at nothing and the other at a good database. Both must be refused in the same
  // way, which shows that the link itself is the reason and not what it leads to.
  const LinkCase cases[] = {
      {"to-missing.db", dir_.File("missing.db")},
      {"to-database.db", real},
  };
  for (const auto& c : cases) {
    const std::string link = dir_.File(c.link);
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    // Made anew for each case, so a line logged for the first link cannot satisfy the check for
    // the second.
    test::LogCapture log;
    RdbHelper::ClearLastFailure();
    int err = 0;
    EXPECT_EQ(Open(link, err), nullptr) << c.link;
    EXPECT_EQ(err, E_INVALID_PATH) << c.link;
    EXPECT_TRUE(log.Contains("GetRdbStore: cannot open <private>: is a symbolic link")) << c.link;
    const RdbFailure why = RdbHelper::GetLastFailure();
    EXPECT_EQ(why.code, E_INVALID_PATH);
    // The log line withholds the path, while the failure record carries it in full. Code that
    // shows or logs the record has to keep this in mind.
    EXPECT_EQ(why.path, link);
    EXPECT_EQ(why.cause, "is a symbolic link");
  }
  struct stat st {};
  // lstat looks at the name itself and does not follow a link, so success here would mean that
  // something was made at the target's place.
  EXPECT_NE(lstat(dir_.File("missing.db").c_str(), &st), 0) << "the link's target was created";

  // A linked directory above the file is followed.
  const std::string linkedDir = dir_.File("linked");
  // The link leads back to the test's own directory, so linked/real.db is the database made at the
  // start, reached through a link above it.
  ASSERT_EQ(symlink(dir_.Path().c_str(), linkedDir.c_str()), 0);
  int err = 0;
  auto store = Open(linkedDir + "/real.db", err);
  EXPECT_NE(store, nullptr);
  EXPECT_EQ(err, E_OK);
}

// A new database file is readable and writable by its owner alone, whatever the
// umask lets through, and so are its journals.
TEST_F(RdbFileTest, NewDatabaseFilesArePrivate) {
  // With this mask a file created with the usual 0666 would end up as 0644, so the 0600 expected
  // below has to come from the store. The mask belongs to the whole process, so it is put back
  // before the first ASSERT can leave the test.
  const mode_t previous = umask(022);
  int err = 0;
  auto store = Open(dir_.File("private.db"), err);
  umask(previous);
  ASSERT_NE(store, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("private.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An existing file keeps the mode its owner gave it.
  store.reset();
  // 0640 differs from the mode a new file gets, so an open that set the mode again would be
  // noticed.
  ASSERT_EQ(chmod(dir_.File("private.db").c_str(), 0640), 0);
  ASSERT_NE(Open(dir_.File("private.db"), err), nullptr);
  ASSERT_EQ(stat(dir_.File("private.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// While another connection holds the write lock, writes wait and then fail as busy,
// and so does an open that must write; the failure says "database is locked".
TEST_F(RdbFileTest, AWriteLockHeldElsewhereMapsToBusy) {
  const std::string path = dir_.File("locked.db");
  int err = 0;
  auto mine = Open(path, err);
  // A second connection to the same file, not a second handle to the first store: a lock taken by
  // one has to stop the other.
  auto other = Open(path, err);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  // Beginning the transaction is enough to take the write lock, since this connection has written
  // nothing when the other one is refused.
  ASSERT_EQ(other->BeginTransaction(), E_OK);

  RdbHelper::ClearLastFailure();
  int64_t rowId = 0;
  EXPECT_EQ(mine->Replace(rowId, "test", FixedRow()), E_SQLITE_BUSY);
  RdbFailure why = RdbHelper::GetLastFailure();
  EXPECT_EQ(why.code, E_SQLITE_BUSY);
  EXPECT_EQ(why.cause, "database is locked");
  EXPECT_EQ(why.path, path);
  // Reads still go on beside the lock.
  EXPECT_NE(mine->QueryStatement("SELECT * FROM test", {}), nullptr);

  // A new file version needs a write: the open is refused with the same cause.
  test::RecordingCallback callback;
  err = 0;
  EXPECT_EQ(RdbHelper::GetRdbStore(RdbStoreConfig(path), 2, callback, err), nullptr);
  EXPECT_EQ(err, E_SQLITE_BUSY);
  EXPECT_EQ(RdbHelper::GetLastFailure().cause, "database is locked");

  ASSERT_EQ(other->Commit(), E_OK);
  // The same connection and the same row as in the refused write: being busy leaves the store
  // usable once the lock is released.
  EXPECT_EQ(mine->Replace(rowId, "test", FixedRow()), E_OK);
}

// Every failure is kept as the thread's latest, with its cause, for whoever must
// tell a user; other threads do not see it.
TEST_F(RdbFileTest, LastFailureTellsTheCauseOnItsThread) {
  const std::string notADb = dir_.File("garbage.db");
  std::ofstream(notADb, std::ios::binary) << std::string(4096, 'x');
  struct CauseCase {
    std::string path;
    int code;
    const char* cause;
  };
  // Each open fails at a different stage, one while reading the file's contents and one while
  // finding it, and the cause must tell them apart.
  const CauseCase cases[] = {
      {notADb, E_NOT_A_DATABASE, "file is not a database"},
      {dir_.File("no/such/dir.db"), E_INVALID_PATH, "no such file or directory"},
  };
  for (const auto& c : cases) {
    RdbHelper::ClearLastFailure();
    int err = 0;
    EXPECT_EQ(Open(c.path, err), nullptr);
    const RdbFailure why = RdbHelper::GetLastFailure();
    EXPECT_EQ(why.code, c.code) << c.path;
    EXPECT_EQ(why.path, c.path);
    EXPECT_EQ(why.cause, c.cause);
    RdbFailure elsewhere;
    // The temporary thread is joined in the same statement, so elsewhere is completely written
    // before it is read. E_OK there shows that the failure is kept per thread.
    std::thread([&] { elsewhere = RdbHelper::GetLastFailure(); }).join();
    EXPECT_EQ(elsewhere.code, E_OK);
  }
  RdbHelper::ClearLastFailure();
  EXPECT_EQ(RdbHelper::GetLastFailure().code, E_OK);
  EXPECT_EQ(RdbHelper::GetLastFailure().cause, "");
}

}  // namespace
}  // namespace ZELT
