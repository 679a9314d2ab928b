// SPDX-License-Identifier: Apache-2.0
// module_fixture.h
//
// Loads the real module with dlopen, as the framework does, into a runtime whose
// data root is a fresh temporary directory (removed afterwards). Each test gets a
// clean data root and stops the Data abilities it started.
#ifndef ZELT_TESTS_DEMOABILITY_MODULE_FIXTURE_H
#define ZELT_TESTS_DEMOABILITY_MODULE_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ability/ability_runtime.h"
#include "common_event/common_event_manager.h"

namespace ZELT {
namespace test {

// Loads the module once per process; the handle is never closed, because the
// abilities and factories it made point into it.
inline void* LoadModule() {
  static void* handle = dlopen(VARNEL_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
  return handle;
}

inline bool ModuleLoaded() { return dlopen(VARNEL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// A fresh directory in the temporary directory (TMPDIR, else /tmp) that removes itself.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "varnel-test-XXXXXX").string();
    const char* made = ec ? nullptr : mkdtemp(&pattern[0]);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadModule(), nullptr) << dlerror();
    ASSERT_FALSE(dataRoot_.Path().empty());
    auto& runtime = AppExecFwk::AbilityRuntime::GetInstance();
    runtime.SetBundleName(VARNEL_BUNDLE_NAME);
    runtime.SetDataRoot(dataRoot_.Path());
  }
  void TearDown() override {
    EventFwk::CommonEventManager::WaitForIdle();
    AppExecFwk::AbilityRuntime::GetInstance().StopDataAbilities();
  }
  std::string DatabaseDir(const std::string& ability) const {
    return dataRoot_.Path() + "/" + VARNEL_BUNDLE_NAME + "/" + ability + "/database";
  }

  TempDir dataRoot_;
};

}  // namespace test
}  // namespace ZELT

#endif  // ZELT_TESTS_DEMOABILITY_MODULE_FIXTURE_H
