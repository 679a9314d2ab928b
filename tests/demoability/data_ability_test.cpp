// SPDX-License-Identifier: Apache-2.0
// The two Data abilities, driven through the real module and the real store.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "ability/data_ability_helper.h"
#include "log_capture.h"
#include "module_fixture.h"
#include "rdb/rdb_helper.h"

namespace ZELT {
namespace {

using AppExecFwk::Ability;
using AppExecFwk::AbilityLoader;
using AppExecFwk::AbilityRuntime;
using NativeRdb::AbsSharedResultSet;
using NativeRdb::DataAbilityPredicates;
using NativeRdb::E_OK;
using NativeRdb::ValuesBucket;
using TarnviewDFX::TarnLogLevel;

const char* const DATA_ABILITIES[] = {"VarnelDataAbility", "VarnelDataAbility2"};

std::string SourceOf(const std::string& ability) {
  return ability == "VarnelDataAbility" ? "varnel_data_ability.cpp" : "varnel_data_ability2.cpp";
}

// The ability's own lines, as the log shows them after the service's header.
std::vector<test::LogLine> AbilityLines(const test::LogCapture& log) {
  std::vector<test::LogLine> lines;
  for (const auto& line : log.Lines()) {
    if (line.tag == "varnelAbility") {
      EXPECT_EQ(line.domain, 0xD002200u);
      EXPECT_EQ(line.type, 3);
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Prefixed(const std::string& ability, const char* op, int line, const std::string& msg) {
  return "[" + SourceOf(ability) + "(" + op + "):" + std::to_string(line) + "] " + ability + msg;
}

struct FixedRow {
  int64_t id;
  std::string name;
  int64_t age;
  double salary;
  std::vector<uint8_t> blob;
};

std::vector<FixedRow> ReadRows(AbsSharedResultSet& rows) {
  std::vector<std::string> names;
  EXPECT_EQ(rows.GetAllColumnNames(names), E_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "age", "salary", "blobType"}));
  std::vector<FixedRow> out;
  for (int rc = rows.GoToFirstRow(); rc == E_OK; rc = rows.GoToNextRow()) {
    FixedRow r;
    EXPECT_EQ(rows.GetLong(0, r.id), E_OK);
    EXPECT_EQ(rows.GetString(1, r.name), E_OK);
    EXPECT_EQ(rows.GetLong(2, r.age), E_OK);
    EXPECT_EQ(rows.GetDouble(3, r.salary), E_OK);
    EXPECT_EQ(rows.GetBlob(4, r.blob), E_OK);
    out.push_back(r);
  }
  return out;
}

void ExpectOnlyFixedRow(AbsSharedResultSet& rows) {
  auto got = ReadRows(rows);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1);
  EXPECT_EQ(got[0].name, "zhangsan");
  EXPECT_EQ(got[0].age, 18);
  EXPECT_EQ(got[0].salary, 100.5);
  EXPECT_EQ(got[0].blob, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
}

class DataAbilityTest : public test::ModuleTest {
 protected:
  std::shared_ptr<Ability> Make(const std::string& name) {
    auto ability = AbilityRuntime::GetInstance().CreateAbility(name);
    EXPECT_NE(ability, nullptr) << name;
    return ability;
  }
  std::shared_ptr<AbsSharedResultSet> Query(Ability& ability, const std::string& uri = "any:uri") {
    return ability.Query(Uri(uri), {}, DataAbilityPredicates());
  }
};

TEST(ModuleLoadTest, RegistersTheThreeAbilitiesWhenLoaded) {
  const bool loadedBefore = test::ModuleLoaded();
  if (!loadedBefore) {
    EXPECT_FALSE(AbilityLoader::GetInstance().HasAbility("VarnelDataAbility"));
  }
  ASSERT_NE(test::LoadModule(), nullptr) << dlerror();
  EXPECT_EQ(
      AbilityLoader::GetInstance().GetAbilityNames(),
      (std::vector<std::string>{"VarnelDataAbility", "VarnelDataAbility2", "VarnelPageAbility"}));
  // Each factory makes a fresh instance of its class.
  std::unique_ptr<Ability> a(AbilityLoader::GetInstance().GetAbilityByName("VarnelDataAbility"));
  std::unique_ptr<Ability> b(AbilityLoader::GetInstance().GetAbilityByName("VarnelDataAbility"));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(AbilityLoader::GetInstance().GetAbilityByName("NoSuchAbility"), nullptr);
}

// Every operation but Query: its fixed result and its one log line, in both classes.
TEST_F(DataAbilityTest, FixedResultsAndTheirLogLines) {
  struct OpCase {
    const char* op;
    int line;
    const char* message;
    std::function<void(Ability&)> call;
  };
  const std::string uriText = "dataability:///some.Where?x=1";
  const Uri uri(uriText);
  const OpCase cases[] = {
      {"OnStart", 60, " OnStart", [](Ability& a) { a.OnStart(AAFwk::Want()); }},
      {"Insert", 66, " <<<<Insert>>>>",
       [&](Ability& a) { EXPECT_EQ(a.Insert(uri, ValuesBucket()), 1); }},
      {"Update", 116, " <<<<Update>>>>",
       [&](Ability& a) {
         EXPECT_EQ(a.Update(uri, ValuesBucket(), DataAbilityPredicates("x")), 1);
       }},
      {"Delete", 121, " <<<<Delete>>>>",
       [&](Ability& a) { EXPECT_EQ(a.Delete(uri, DataAbilityPredicates("dumy Predicates")), 1); }},
      {"GetType", 126, " <<<<GetType>>>>", [&](Ability& a) { EXPECT_EQ(a.GetType(uri), uriText); }},
      {"OpenFile", 132, " <<<<OpenFile>>>>",
       [&](Ability& a) { EXPECT_EQ(a.OpenFile(uri, "rw"), 0); }},
      // Ability::BatchInsert inserts each bucket through Insert: three succeed.
      {"BatchInsert", 137, " <<<<BatchInsert>>>>",
       [&](Ability& a) { EXPECT_EQ(a.BatchInsert(uri, std::vector<ValuesBucket>(3)), 3); }},
  };
  for (const char* name : DATA_ABILITIES) {
    auto ability = Make(name);
    ASSERT_NE(ability, nullptr);
    for (const auto& c : cases) {
      test::LogCapture log;
      c.call(*ability);
      auto lines = AbilityLines(log);
      ASSERT_GE(lines.size(), 1u) << name << " " << c.op;
      EXPECT_EQ(lines[0].level, TarnLogLevel::INFO);
      EXPECT_EQ(lines[0].text, Prefixed(name, c.op, c.line, c.message));
      // BatchInsert's own line is followed by one Insert line per bucket.
      size_t expected = std::string(c.op) == "BatchInsert" ? 4u : 1u;
      EXPECT_EQ(lines.size(), expected) << name << " " << c.op;
    }
  }
}

TEST_F(DataAbilityTest, FirstQueryCreatesTheDatabaseAndReturnsTheFixedRow) {
  for (const char* name : DATA_ABILITIES) {
    const std::string dbPath = DatabaseDir(name) + "/insert_test.db";
    ASSERT_NE(access(dbPath.c_str(), F_OK), 0) << "fresh directory expected";
    auto ability = Make(name);
    test::LogCapture log;
    auto rows = Query(*ability);
    ASSERT_NE(rows, nullptr) << name;
    ExpectOnlyFixedRow(*rows);
    EXPECT_EQ(access(dbPath.c_str(), F_OK), 0) << dbPath;

    auto lines = AbilityLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, Prefixed(name, "Query", 79, " <<<<Query>>>> Patch " + dbPath));
    EXPECT_EQ(lines[1].text, Prefixed(name, "Query", 109, " <<<<Query>>>> Marshalling Object"));

    // Later queries, from other instances too, overwrite the same row.
    for (int i = 0; i < 3; ++i) {
      auto again = Query(*Make(name), "other:uri");
      ASSERT_NE(again, nullptr);
      ExpectOnlyFixedRow(*again);
    }
  }
}

// Opens an ability's test database directly, as another writer would.
std::shared_ptr<NativeRdb::RdbStore> OpenDirect(const std::string& path) {
  struct NoCallback : NativeRdb::RdbOpenCallback {
    int OnCreate(NativeRdb::RdbStore&) override { return 0; }
    int OnUpgrade(NativeRdb::RdbStore&, int, int) override { return 0; }
  } callback;
  int err = -1;
  auto store = NativeRdb::RdbHelper::GetRdbStore(NativeRdb::RdbStoreConfig(path), 1, callback, err);
  EXPECT_NE(store, nullptr) << path << " err " << err;
  return store;
}

TEST_F(DataAbilityTest, TableHasTheDeclaredSchema) {
  auto ability = Make("VarnelDataAbility");
  ASSERT_NE(Query(*ability), nullptr);
  auto store = OpenDirect(DatabaseDir("VarnelDataAbility") + "/insert_test.db");
  ASSERT_NE(store, nullptr);
  auto sql = store->QueryStatement("SELECT sql FROM sqlite_master WHERE name = ?", {"test"});
  ASSERT_NE(sql, nullptr);
  ASSERT_EQ(sql->GoToFirstRow(), E_OK);
  std::string text;
  ASSERT_EQ(sql->GetString(0, text), E_OK);
  EXPECT_EQ(text,
            "CREATE TABLE test (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, age "
            "INTEGER, salary REAL, blobType BLOB)");
}

// How many descriptors of this process are open on path (also once it is deleted):
// each store held keeps one connection, so this tells which stores are held.
int OpenDescriptorsOn(const std::string& path) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return -1;
  }
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) {
      continue;
    }
    target[n] = '\0';
    const std::string text = target;
    count += text == path || text == path + " (deleted)";
  }
  closedir(fds);
  return count;
}

int RowCount(AbsSharedResultSet& rows) {
  int count = -1;
  EXPECT_EQ(rows.GetRowCount(count), E_OK);
  return count;
}

// Each class keeps its own store: a query of one neither releases nor waits for the
// other's. The first class's table holds a second "zhangsan" row, so every answer
// shows which file it came from.
TEST_F(DataAbilityTest, TheTwoClassesNeverShareAStore) {
  const std::string path1 = DatabaseDir("VarnelDataAbility") + "/insert_test.db";
  const std::string path2 = DatabaseDir("VarnelDataAbility2") + "/insert_test.db";
  auto first = Make("VarnelDataAbility");
  auto second = Make("VarnelDataAbility2");
  ASSERT_NE(Query(*first), nullptr);
  ASSERT_NE(Query(*second), nullptr);
  // Each slot holds its own class's store after the other class's query.
  EXPECT_EQ(OpenDescriptorsOn(path1), 1);
  EXPECT_EQ(OpenDescriptorsOn(path2), 1);

  // Another writer adds a second "zhangsan" to the first class's table only, and
  // then holds its write lock, so the first class's next query waits inside Query.
  auto writer = OpenDirect(path1);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->ExecuteStatement("INSERT INTO test (id, name, age) VALUES (7, 'zhangsan', 40)"),
            E_OK);
  ASSERT_EQ(writer->BeginTransaction(), E_OK);
  std::atomic<bool> firstDone{false};
  std::shared_ptr<AbsSharedResultSet> rows1;
  std::thread waiting([&] {
    rows1 = Query(*first);
    firstDone = true;
  });
  // The first query has opened its new connection (slot's, writer's and its own) and
  // waits for the lock: it is inside Query now.
  for (int i = 0; i < 20000 && OpenDescriptorsOn(path1) < 3 && !firstDone; ++i) {
    usleep(100);
  }
  EXPECT_EQ(OpenDescriptorsOn(path1), 3);
  // Meanwhile the second class answers from its own file, without waiting.
  auto rows2 = Query(*second);
  const bool firstWasWaiting = !firstDone;
  ASSERT_EQ(writer->Commit(), E_OK);
  waiting.join();
  EXPECT_TRUE(firstWasWaiting) << "the second class waited for the first class's query";
  ASSERT_NE(rows2, nullptr);
  ExpectOnlyFixedRow(*rows2);
  ASSERT_NE(rows1, nullptr);
  EXPECT_EQ(RowCount(*rows1), 2);
  EXPECT_EQ(OpenDescriptorsOn(path1), 2);  // the slot's new store and the writer
  EXPECT_EQ(OpenDescriptorsOn(path2), 1);
}

// The slot is guarded: queries of one class from many threads at once all answer.
TEST_F(DataAbilityTest, ConcurrentQueriesOfOneClassAllAnswer) {
  for (const char* name : DATA_ABILITIES) {
    constexpr int THREADS = 4;
    constexpr int QUERIES = 10;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&] {
        auto ability = AbilityRuntime::GetInstance().CreateAbility(name);
        for (int i = 0; ability != nullptr && i < QUERIES; ++i) {
          auto rows = Query(*ability);
          answered += rows != nullptr && RowCount(*rows) == 1;
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    EXPECT_EQ(answered.load(), THREADS * QUERIES) << name;
    EXPECT_EQ(OpenDescriptorsOn(DatabaseDir(name) + "/insert_test.db"), 1) << name;
  }
}

// A Data ability without a context (as the loader hands them out) has no database
// directory: its query opens nothing, not even at the file system's root, and takes
// the path of a store that cannot be opened, releasing the store held before.
TEST_F(DataAbilityTest, QueryWithoutADatabaseDirectoryOpensNothing) {
  const char* const outside = "/insert_test.db";
  const bool existedBefore = access(outside, F_OK) == 0;
  for (const char* name : DATA_ABILITIES) {
    const std::string path = DatabaseDir(name) + "/insert_test.db";
    auto ability = Make(name);
    ASSERT_NE(Query(*ability), nullptr);
    ASSERT_EQ(OpenDescriptorsOn(path), 1);

    std::unique_ptr<Ability> bare(AbilityLoader::GetInstance().GetAbilityByName(name));
    ASSERT_NE(bare, nullptr);
    test::LogCapture log;
    EXPECT_EQ(Query(*bare), nullptr);
    auto lines = AbilityLines(log);
    ASSERT_EQ(lines.size(), 2u) << name;
    EXPECT_EQ(lines[0].text, Prefixed(name, "Query", 79, " <<<<Query>>>> Patch /insert_test.db"));
    EXPECT_EQ(lines[1].level, TarnLogLevel::INFO);
    EXPECT_EQ(lines[1].text, Prefixed(name, "Query", 91,
                                      " <<<<Query>>>> testStore is nullptr, data will be empty"));
    EXPECT_EQ(OpenDescriptorsOn(path), 0) << name << ": the earlier store is still held";
  }
  EXPECT_EQ(access(outside, F_OK) == 0, existedBefore);
  if (!existedBefore) {
    std::remove(outside);  // only if a faulty build made it
  }
}

// A failed open releases the store of the earlier query, whose file is gone.
TEST_F(DataAbilityTest, FailedOpenReleasesTheStoreHeldBefore) {
  for (const char* name : DATA_ABILITIES) {
    const std::string path = DatabaseDir(name) + "/insert_test.db";
    auto ability = Make(name);
    ASSERT_NE(Query(*ability), nullptr);
    ASSERT_EQ(OpenDescriptorsOn(path), 1);
    // The file is replaced by one that is no database.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(4096, 'x').c_str(), f);
    std::fclose(f);
    test::LogCapture log;
    EXPECT_EQ(Query(*ability), nullptr);
    auto lines = AbilityLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, Prefixed(name, "Query", 91,
                                      " <<<<Query>>>> testStore is nullptr, data will be empty"));
    EXPECT_EQ(OpenDescriptorsOn(path), 0) << name;
  }
}

// The helper's Update and Query reach the Data ability the URI names and bring its
// answers back; a URI of another bundle is refused.
TEST_F(DataAbilityTest, HelperUpdatesAndQueriesThroughTheFramework) {
  auto context = AbilityRuntime::GetInstance().CreateContext("Caller");
  for (const char* name : DATA_ABILITIES) {
    const std::string text = std::string("dataability:///") + VARNEL_BUNDLE_NAME + "." + name;
    auto helper =
        AppExecFwk::DataAbilityHelper::Creator(context, std::make_shared<Uri>(text), false);
    ASSERT_NE(helper, nullptr);
    Uri uri(text);
    test::LogCapture log;
    EXPECT_EQ(helper->Update(uri, ValuesBucket(), DataAbilityPredicates("x")), 1);
    auto rows = helper->Query(uri, {"name"}, DataAbilityPredicates("y"));
    ASSERT_NE(rows, nullptr) << name;
    ExpectOnlyFixedRow(*rows);
    std::vector<std::string> texts;
    for (const auto& line : AbilityLines(log)) {
      texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         Prefixed(name, "OnStart", 60, " OnStart"),
                         Prefixed(name, "Update", 116, " <<<<Update>>>>"),
                         Prefixed(name, "Query", 79,
                                  " <<<<Query>>>> Patch " + DatabaseDir(name) + "/insert_test.db"),
                         Prefixed(name, "Query", 109, " <<<<Query>>>> Marshalling Object")}));

    Uri foreign(std::string("dataability:///com.other.") + name);
    EXPECT_EQ(helper->Update(foreign, ValuesBucket(), DataAbilityPredicates()), -1);
    EXPECT_EQ(helper->Query(foreign, {}, DataAbilityPredicates()), nullptr);
  }
}

TEST_F(DataAbilityTest, StoreThatCannotOpenGivesEmptyResultAndInfoLine) {
  // A plain file where the database directory's parent should be: nothing can be
  // created below it.
  const std::string blocker = dataRoot_.Path() + "/" + VARNEL_BUNDLE_NAME;
  FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (const char* name : DATA_ABILITIES) {
    auto ability = Make(name);
    test::LogCapture log;
    EXPECT_EQ(Query(*ability), nullptr);
    auto lines = AbilityLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
              Prefixed(name, "Query", 79,
                       " <<<<Query>>>> Patch " + DatabaseDir(name) + "/insert_test.db"));
    EXPECT_EQ(lines[1].level, TarnLogLevel::INFO);
    EXPECT_EQ(lines[1].text, Prefixed(name, "Query", 91,
                                      " <<<<Query>>>> testStore is nullptr, data will be empty"));
  }
}

// A database prepared at the version asked for, so that the open succeeds and a
// later step fails: an empty result and that step's error line.
TEST_F(DataAbilityTest, FailedWriteOrReadGivesEmptyResultAndErrorLine) {
  struct FailureCase {
    const char* ability;
    std::vector<const char*> statements;
    int line;
    const char* message;
  };
  const FailureCase cases[] = {
      // A table "test" without the fixed row's columns: the write fails.
      {"VarnelDataAbility2",
       {"CREATE TABLE test (id INTEGER PRIMARY KEY, other TEXT)"},
       97,
       " <<<<Query>>>> store->Replace Error"},
      // A view "test" that takes the write (through its trigger) but fails when read:
      // its filter cannot parse a stored name as JSON.
      {"VarnelDataAbility",
       {"CREATE TABLE base (id INTEGER PRIMARY KEY, name TEXT, age INTEGER, salary REAL, "
        "blobType BLOB)",
        "INSERT INTO base VALUES (5, 'zhangsan', 1, 1.0, NULL)",
        "CREATE VIEW test AS SELECT id, name, age, salary, blobType FROM base "
        "WHERE json(name) IS NOT NULL",
        "CREATE TRIGGER take INSTEAD OF INSERT ON test BEGIN SELECT 1; END"},
       105,
       " <<<<Query>>>> rresultSet is nullptr"},
  };
  for (const auto& c : cases) {
    const std::string dir = DatabaseDir(c.ability);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    {
      auto store = OpenDirect(dir + "/insert_test.db");
      ASSERT_NE(store, nullptr);
      for (const char* sql : c.statements) {
        ASSERT_EQ(store->ExecuteStatement(sql), E_OK) << sql;
      }
    }
    auto ability = Make(c.ability);
    test::LogCapture log;
    EXPECT_EQ(Query(*ability), nullptr);
    auto lines = AbilityLines(log);
    ASSERT_EQ(lines.size(), 2u) << c.ability;
    EXPECT_EQ(lines[1].level, TarnLogLevel::ERROR);
    EXPECT_EQ(lines[1].text, Prefixed(c.ability, "Query", c.line, c.message));
  }
}

}  // namespace
}  // namespace ZELT
