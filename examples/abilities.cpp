// SPDX-License-Identifier: Apache-2.0
// abilities.cpp: the demo abilities, driven as the framework drives them.
//
// Linking the module registers "VarnelDataAbility", "VarnelDataAbility2" and
// "VarnelPageAbility". The runtime plays the framework: it gives abilities their contexts and
// starts Data abilities on first use. The log goes to a sink here, not to stderr, so that the
// program can check the lines a framework test would follow.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "check.h"
#include "common_event/common_event_manager.h"
#include "log/tarn_log.h"
#include "rdb/rdb_helper.h"
#include "varnel_page_ability.h"

using namespace ZELT;
using namespace ZELT::AppExecFwk;
using TarnviewDFX::TarnLog;
using TarnviewDFX::TarnLogLabel;
using TarnviewDFX::TarnLogLevel;

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_lines;

// Whether a line came from the given "[file(function):" place, with text after the line
// number that the place carries: the number moves whenever the source does.
bool LoggedFrom(const std::string& place, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  for (const auto& l : g_lines) {
    const std::string tail = "] " + text;
    if (l.compare(0, place.size(), place) == 0 && l.size() >= place.size() + tail.size() &&
        l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
        l.find_first_not_of("0123456789", place.size()) == l.size() - tail.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main() {
  TarnLog::SetStderrEnabled(false);
  TarnLog::SetSink([](TarnLogLevel, const TarnLogLabel&, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lines.push_back(text);
  });

  const std::string root = example::ScratchDir();   // private: 0700
  const std::string uri = GetDataAbilityTestUri();  // dataability:///<bundle>.VarnelDataAbility
  const std::string bundle = uri.substr(std::string("dataability:///").size(),
                                        uri.size() - std::string("dataability:///").size() -
                                            std::string(".VarnelDataAbility").size());
  auto& rt = AbilityRuntime::GetInstance();
  CHECK(rt.SetBundleName(bundle));
  rt.SetDataRoot(root);
  CHECK(AbilityLoader::GetInstance().HasAbility("VarnelDataAbility"));

  // A Data ability: fixed answers, and a Query that returns the one fixed row.
  std::shared_ptr<Ability> data = rt.GetDataAbility("VarnelDataAbility");
  CHECK(data != nullptr);
  if (data != nullptr) {
    CHECK(data->Insert(Uri(uri), NativeRdb::ValuesBucket()) == 1);
    for (int round = 0; round < 2; ++round) {  // the same one row every time
      auto rows = data->Query(Uri(uri), {}, NativeRdb::DataAbilityPredicates());
      CHECK(rows != nullptr);
      if (rows == nullptr) {
        break;
      }
      int count = 0;
      CHECK(rows->GetRowCount(count) == NativeRdb::E_OK && count == 1);
      CHECK(rows->GoToFirstRow() == NativeRdb::E_OK);
      int id = 0;
      std::string name;
      double salary = 0;
      CHECK(rows->GetInt(0, id) == NativeRdb::E_OK && id == 1);
      CHECK(rows->GetString(1, name) == NativeRdb::E_OK && name == "zhangsan");
      CHECK(rows->GetDouble(3, salary) == NativeRdb::E_OK && salary == 100.5);
    }
  }

  // The Page ability: code 0 on "Test_DataAbility" inserts through the data-ability helper.
  std::shared_ptr<Ability> page = rt.CreateAbility("VarnelPageAbility");
  CHECK(page != nullptr);
  if (page != nullptr) {
    page->OnStart(AAFwk::Want());
    AAFwk::Want want;
    want.SetAction("Test_DataAbility");
    CHECK(EventFwk::CommonEventManager::PublishCommonEvent(EventFwk::CommonEventData(want, 0, "")));
    EventFwk::CommonEventManager::WaitForIdle();
    page->OnStop();
    CHECK(rt.GetRefusedRequestCount() == 0);
    CHECK(LoggedFrom("[varnel_data_ability.cpp(Insert):", "VarnelDataAbility <<<<Insert>>>>"));
    CHECK(LoggedFrom("[varnel_page_ability.cpp(OnReceiveEvent):",
                     "-----------insertTest::OnReceiveEvent result = 1"));
  }

  // The base class answers "unsupported" to every data operation it is not given.
  Ability plain;
  CHECK(plain.Insert(Uri(uri), NativeRdb::ValuesBucket()) == -1);
  CHECK(plain.GetType(Uri(uri)).empty());
  CHECK(plain.Query(Uri(uri), {}, NativeRdb::DataAbilityPredicates()) == nullptr);
  CHECK(plain.BatchInsert(Uri(uri), std::vector<NativeRdb::ValuesBucket>(2)) == 0);

  rt.StopDataAbilities();
  TarnLog::SetSink(nullptr);
  example::RemoveScratchDir(root);
  std::printf("abilities: ok\n");
  return example::ExitCode();
}
