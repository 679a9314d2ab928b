// SPDX-License-Identifier: Apache-2.0
/// \file ability_runtime.h
///
/// The framework side of the ability stand-in: the application's bundle name and
/// data root, the contexts it gives abilities, and the running Data abilities.
///
///     auto& rt = AbilityRuntime::GetInstance();
///     rt.SetBundleName("com.zelt.varnel.test");
///     rt.SetDataRoot("/home/me/.local/share/varnel");
///     std::shared_ptr<Ability> page = rt.CreateAbility("VarnelPageAbility");
///     page->OnStart(Want());
///     ...
///     rt.StopDataAbilities();  // before the module that made them is unloaded
///
/// A context's database directory is \<data root>/\<bundle>/\<ability>/database. A
/// bundle name is a name, never a path: one that is empty, "." or "..", or holds a
/// '/', a NUL or a control character is refused, and contexts of such a bundle give
/// no database directory (""), so nothing is opened for it.
#ifndef ZELT_PLATFORM_ABILITY_ABILITY_RUNTIME_H
#define ZELT_PLATFORM_ABILITY_ABILITY_RUNTIME_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ability/ability.h"
#include "ability/context.h"
#include "platform_export.h"

namespace ZELT {
namespace AppExecFwk {

/// The framework side of the stand-in: bundle, data root, contexts and running Data abilities.
class PLATFORM_EXPORT AbilityRuntime {
 public:
  /// The one runtime of the process.
  static AbilityRuntime& GetInstance();

  /// Whether text can name a bundle ("com.example.app" can; "", ".", "..", "a/b",
  /// and names holding a NUL or a control character cannot).
  static bool IsValidBundleName(const std::string& bundleName);
  /// Sets the name whatever it holds, so that requests are still routed by it; false
  /// (and an error line) when it is no valid name.
  bool SetBundleName(const std::string& bundleName);
  /// The bundle name set last ("" before).
  std::string GetBundleName() const;
  /// The directory under which contexts keep their abilities' data (see GetDataRootProblem).
  void SetDataRoot(const std::string& dataRoot);
  /// Why dataRoot cannot hold the application's private data, "" when it can. A root
  /// that anyone can write is refused ("can be written by others"): anyone could
  /// replace the directories made in it with links. So is a root in a directory that
  /// anyone can write (such as /tmp), unless it is a directory of the user's own, not
  /// a link ("is a symbolic link in a directory others can write", "is owned by
  /// another user", "is not a directory"): another user may have put it there. A root
  /// that does not exist yet is fine (it is made private); an empty one "is empty".
  /// Contexts of a root with a problem give no database directory.
  static std::string GetDataRootProblem(const std::string& dataRoot);
  /// The data root set last.
  std::string GetDataRoot() const;

  /// A context for the named ability of this application's bundle.
  std::shared_ptr<Context> CreateContext(const std::string& abilityName) const;

  /// A new instance of the named ability with its context attached; not started.
  /// Null (and an error line) when no such ability is registered or it cannot be made.
  std::shared_ptr<Ability> CreateAbility(const std::string& abilityName) const;

  /// The running Data ability of that name: created and started (OnStart) on first
  /// use, then reused. Null (and an error line) when it cannot be made.
  std::shared_ptr<Ability> GetDataAbility(const std::string& abilityName);

  /// Stops (OnStop) and releases every running Data ability. A request made while
  /// they stop starts a new instance.
  void StopDataAbilities();

  ///@{
  /// Data requests that the helper could not deliver (a malformed URI, another
  /// bundle, no such ability) since the runtime was made, and why the latest one
  /// was refused ("" when none was).
  size_t GetRefusedRequestCount() const;
  std::string GetLastRefusal() const;
  ///@}

 private:
  friend class DataAbilityHelper;
  AbilityRuntime();
  void NoteRefusedRequest(const std::string& reason);
  std::mutex startMutex_;  ///< serialises starts, and a stop with a start in progress
  mutable std::mutex mutex_;
  std::string bundleName_;
  std::string dataRoot_;
  std::map<std::string, std::shared_ptr<Ability>> dataAbilities_;
  size_t refusedRequests_ = 0;
  std::string lastRefusal_;
};

}  // namespace AppExecFwk
}  // namespace ZELT

#endif  // ZELT_PLATFORM_ABILITY_ABILITY_RUNTIME_H
