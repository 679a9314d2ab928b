// SPDX-License-Identifier: Apache-2.0
// clang-format off
// varnel_data_ability2.cpp
// VarnelDataAbility2 answers the framework's data requests with fixed results;
// Query goes through the test database. The log calls stand on fixed source
// lines, which the verification tests read from the log prefix: keep them there
// (the formatter is off for this file so that it never moves them).

#include "varnel_data_ability2.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "ability/ability_loader.h"
#include "log/app_log_wrapper.h"

namespace ZELT {
namespace AppExecFwk {
using namespace NativeRdb;

void RegisterAAVarnelDataAbility2()
{
    AbilityLoader::GetInstance().RegisterAbility("VarnelDataAbility2",
        []() -> Ability* { return new (std::nothrow) VarnelDataAbility2(); });
}

namespace {
// Registration runs at load, before the file's other globals are built.
[[maybe_unused]] const bool g_registered = (RegisterAAVarnelDataAbility2(), true);

// The store the latest Query of this class opened, shared by all its instances.
// Queries may come from any framework thread, so the slot is guarded.
std::mutex testStoreMutex;
std::shared_ptr<RdbStore> testStore;
const std::string DATABASE_NAME = "insert_test.db";
}  // namespace

const std::string InsertTestOpenCallback2::CREATE_TABLE_TEST = std::string("CREATE TABLE IF NOT EXISTS test ") +
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, age INTEGER, salary REAL, blobType BLOB)";

int InsertTestOpenCallback2::OnCreate(RdbStore& store)
{
    return store.ExecuteStatement(CREATE_TABLE_TEST, std::vector<ValueObject>());
}

int InsertTestOpenCallback2::OnUpgrade(RdbStore&, int, int)
{
    return 0;
}

// The data operations look at none of their arguments, except GetType.





void VarnelDataAbility2::OnStart(const Want& want)
{
    APP_LOGI("VarnelDataAbility2 OnStart");
    Ability::OnStart(want);
}

int VarnelDataAbility2::Insert(const Uri&, const ValuesBucket&)
{
    APP_LOGI("VarnelDataAbility2 <<<<Insert>>>>");
    return 1;
}

std::shared_ptr<AbsSharedResultSet> VarnelDataAbility2::Query(
    const Uri&, const std::vector<std::string>&, const DataAbilityPredicates&)
{
    std::lock_guard<std::mutex> lock(testStoreMutex);  // Query replaces the shared store, then uses it
    std::string dbDir = GetDatabaseDir(); std::string dbPath = dbDir + "/" + DATABASE_NAME;
    RdbStoreConfig config(dbPath, StorageMode::MODE_DISK, false, std::vector<uint8_t>(), "", "", "", "");
    InsertTestOpenCallback2 callback;
    int errCode = 0;  // no database directory (no context): nothing is opened outside the data root
    testStore = dbDir.empty() ? nullptr : RdbHelper::GetRdbStore(config, 1, callback, errCode);
    APP_LOGI("VarnelDataAbility2 <<<<Query>>>> Patch %{public}s", dbPath.c_str());

    ValuesBucket values;
    values.PutInt("id", 1);
    values.PutString("name", std::string("zhangsan"));
    values.PutInt("age", 18);
    values.PutDouble("salary", 100.5);
    values.PutBlob("blobType", std::vector<uint8_t>{ 1, 2, 3 });



    if (testStore == nullptr) {
        APP_LOGI("VarnelDataAbility2 <<<<Query>>>> testStore is nullptr, data will be empty");
        return nullptr;
    }
    int64_t rowId = 0;
    int ret = testStore->Replace(rowId, "test", values);
    if (ret != E_OK) {
        APP_LOGE("VarnelDataAbility2 <<<<Query>>>> store->Replace Error");
        return nullptr;
    }

    std::unique_ptr<AbsSharedResultSet> rresultSet =
        testStore->QueryStatement("SELECT * FROM test WHERE name = ?", std::vector<std::string>{ "zhangsan" });

    if (rresultSet == nullptr) {
        APP_LOGE("VarnelDataAbility2 <<<<Query>>>> rresultSet is nullptr");
        return nullptr;
    }

    APP_LOGI("VarnelDataAbility2 <<<<Query>>>> Marshalling Object");
    return std::shared_ptr<AbsSharedResultSet>(rresultSet.release());
}

int VarnelDataAbility2::Update(const Uri&, const ValuesBucket&, const DataAbilityPredicates&)
{

    APP_LOGI("VarnelDataAbility2 <<<<Update>>>>");
    return 1;
}
int VarnelDataAbility2::Delete(const Uri&, const DataAbilityPredicates&)
{
    APP_LOGI("VarnelDataAbility2 <<<<Delete>>>>");
    return 1;
}
std::string VarnelDataAbility2::GetType(const Uri& uri)
{
    APP_LOGI("VarnelDataAbility2 <<<<GetType>>>>");
    return uri.ToString();
}

int VarnelDataAbility2::OpenFile(const Uri&, const std::string&)
{
    APP_LOGI("VarnelDataAbility2 <<<<OpenFile>>>>");
    return 0;
}
int VarnelDataAbility2::BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values)
{
    APP_LOGI("VarnelDataAbility2 <<<<BatchInsert>>>>");
    return Ability::BatchInsert(uri, values);
}
}  // namespace AppExecFwk
}  // namespace ZELT
