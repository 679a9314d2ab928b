// SPDX-License-Identifier: Apache-2.0
// The ability framework stand-in: base abilities and contexts, the loader, the
// runtime that starts Data abilities, and the data-ability helper that routes
// requests to them.

#include "ability/ability.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "ability/data_ability_helper.h"
#include "log/tarn_log.h"
#include "rdb/abs_shared_result_set.h"
#include "rdb/data_ability_predicates.h"
#include "rdb/values_bucket.h"

namespace ZELT {
namespace AppExecFwk {
namespace {

constexpr TarnviewDFX::TarnLogLabel LABEL = {3, 0xD001300, "ability_fwk"};
constexpr const char DATA_ABILITY_SCHEME[] = "dataability";

// mkdir -p with owner-only permissions for the directories it creates.
bool MakeDirectories(const std::string& path) {
  // Builds the path one prefix at a time: "/a/b" gives "/a", then "/a/b". The search starts at pos
  // + 1, so the leading slash is skipped and no mkdir is tried on an empty prefix. An empty path
  // fails at once.
  if (path.empty()) {
    return false;
  }
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) {
      continue;
    }
    // An existing prefix is normal and keeps the mode it has; 0700 applies just to what this call
    // creates. EEXIST is also set when the name is a plain file, which is why the finished path is
    // checked below.
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
  }
  struct stat st;
  // stat follows links, so a link to a directory counts as success, while a plain file at the end
  // of the path does not.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path without its trailing slashes ("/" stays "/").
std::string WithoutTrailingSlashes(const std::string& path) {
  // "/var/x//" becomes "/var/x". A path of slashes alone has no other character to find, so its
  // first character is kept: "///" gives "/". An empty path stays empty.
  const size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

// Takes the first usable choice; a variable that is unset or holds a relative path is passed over,
// so the result does not depend on the working directory. With HOME=/home/me and no XDG_DATA_HOME
// it is "/home/me/.local/share/varnel"; with neither, user 1000 gets "/tmp/varnel-1000". That last
// one lies in a shared directory, where GetDataRootProblem also looks at the owner.
std::string DefaultDataRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/varnel";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/varnel";
  }
  return "/tmp/varnel-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// The context the runtime attaches to each ability it makes.
class ContextImpl : public Context {
 public:
  // The three values are fixed for the life of the context, so its getters need no lock. A later
  // SetBundleName or SetDataRoot on the runtime does not reach contexts that already exist.
  ContextImpl(std::string bundle, std::string ability, std::string dataRoot)
      : bundle_(std::move(bundle)), ability_(std::move(ability)), dataRoot_(std::move(dataRoot)) {}
  std::string GetBundleName() const override { return bundle_; }
  std::string GetAbilityName() const override { return ability_; }
  // Creates the directory as a side effect and repeats the checks on each call. With root
  // "/home/me/d", bundle "com.example.app" and ability "Notes" the result is
  // "/home/me/d/com.example.app/Notes/database". An empty string means the bundle name or the root
  // was refused.
  std::string GetDatabaseDir() override {
    // A bundle name that is no name would put the directory outside the data root.
    if (!AbilityRuntime::IsValidBundleName(bundle_)) {
      TarnviewDFX::TarnLog::Error(
          LABEL, "GetDatabaseDir: invalid bundle name '%{public}s', no directory", bundle_.c_str());
      return std::string();
    }
    // The root is made first (private when new) and judged before anything is made in it.
    (void)MakeDirectories(dataRoot_);
    // The result of making the root is dropped on purpose: the check here judges whatever now
    // stands at that path, and a root that could not be made shows up again when the full path is
    // created.
    const std::string problem = AbilityRuntime::GetDataRootProblem(dataRoot_);
    if (!problem.empty()) {
      TarnviewDFX::TarnLog::Error(LABEL,
                                  "GetDatabaseDir: data root %{private}s %{public}s, no directory",
                                  dataRoot_.c_str(), problem.c_str());
      return std::string();
    }
    std::string dir = dataRoot_ + "/" + bundle_ + "/" + ability_ + "/database";
    // The path is given out even when it cannot be made, so that opening a
    // database there fails where it is opened instead of landing elsewhere.
    if (!MakeDirectories(dir)) {
      // strerror_r, in either of its forms (GNU returns the text, XSI fills the buffer):
      // strerror's text may be overwritten by another thread.
      struct Text {
        // The return type of strerror_r picks the overload at compile time. The GNU form returns a
        // pointer to text that need not be in the buffer, so the buffer is ignored here.
        static const char* Of(const char* text, const char*) { return text; }
        static const char* Of(int result, const char* buffer) {
          // The XSI form returns an error number, yet may have left a shortened message, which is
          // still worth logging. The buffer starts zeroed, so an empty first character means
          // nothing was written.
          return result == 0 || buffer[0] != '\0' ? buffer : "Unknown error";
        }
      };
      char buffer[128] = {0};
      TarnviewDFX::TarnLog::Error(LABEL, "GetDatabaseDir: cannot create %{private}s: %{public}s",
                                  dir.c_str(),
                                  Text::Of(strerror_r(errno, buffer, sizeof(buffer)), buffer));
    }
    return dir;
  }

 private:
  const std::string bundle_;
  const std::string ability_;
  const std::string dataRoot_;
};

}  // namespace

// ---------------------------------------------------------------------------
Context::~Context() = default;

AbilityContext::~AbilityContext() = default;

// Replaces any earlier base. The lock lets this run while other threads ask the ability for its
// context.
void AbilityContext::AttachBaseContext(const std::shared_ptr<Context>& base) {
  std::lock_guard<std::mutex> lock(mutex_);
  baseContext_ = base;
}

// GetContext hands back its own reference, so the base stays alive during the call even if another
// one is attached meanwhile, and the mutex is already released when the base is asked.
std::string AbilityContext::GetBundleName() const {
  auto base = GetContext();
  return base ? base->GetBundleName() : std::string();
}

std::string AbilityContext::GetAbilityName() const {
  auto base = GetContext();
  return base ? base->GetAbilityName() : std::string();
}

// The base may create directories here; that file system work runs without this object's mutex
// held.
std::string AbilityContext::GetDatabaseDir() {
  auto base = GetContext();
  return base ? base->GetDatabaseDir() : std::string();
}

std::shared_ptr<Context> AbilityContext::GetContext() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baseContext_;
}

// ---------------------------------------------------------------------------
Ability::~Ability() = default;

// These operations record a state without checking the one before it, so keeping the call order is
// up to the caller. The store is atomic because GetState may be read from another thread.
void Ability::OnStart(const Want&) { state_.store(AbilityLifecycleState::INACTIVE); }
void Ability::OnStop() { state_.store(AbilityLifecycleState::STOPPED); }
void Ability::OnActive() { state_.store(AbilityLifecycleState::ACTIVE); }
void Ability::OnInactive() { state_.store(AbilityLifecycleState::INACTIVE); }
// Coming back from the background leads to INACTIVE, not ACTIVE; an OnActive call has to follow
// before the ability counts as in front.
void Ability::OnForeground(const Want&) { state_.store(AbilityLifecycleState::INACTIVE); }
void Ability::OnBackground() { state_.store(AbilityLifecycleState::BACKGROUND); }

std::string Ability::GetType(const Uri&) { return std::string(); }
// Negative means failure, because 0 is a valid result: BatchInsert counts it as a success.
int Ability::Insert(const Uri&, const ValuesBucket&) { return -1; }
int Ability::Update(const Uri&, const ValuesBucket&, const DataAbilityPredicates&) { return -1; }
int Ability::Delete(const Uri&, const DataAbilityPredicates&) { return -1; }
int Ability::OpenFile(const Uri&, const std::string&) { return -1; }
std::shared_ptr<AbsSharedResultSet> Ability::Query(const Uri&, const std::vector<std::string>&,
                                                   const DataAbilityPredicates&) {
  return nullptr;
}

// A failed insert neither stops the loop nor undoes earlier rows. If Insert gives 7, -1 and 0 for
// three buckets, the result is 2. An empty list gives 0, so a caller must compare with
// values.size() to notice failures.
int Ability::BatchInsert(const Uri& uri, const std::vector<ValuesBucket>& values) {
  int succeeded = 0;
  for (const ValuesBucket& value : values) {
    if (Insert(uri, value) >= 0) {
      ++succeeded;
    }
  }
  return succeeded;
}

// ---------------------------------------------------------------------------
AbilityLoader& AbilityLoader::GetInstance() {
  static AbilityLoader* instance = new AbilityLoader();  // never destroyed: modules outlive exit
  return *instance;
}

void AbilityLoader::RegisterAbility(const std::string& abilityName,
                                    const CreateAbility& createFunc) {
  std::lock_guard<std::mutex> lock(mutex_);
  factories_[abilityName] = createFunc;
}

// The factory is copied under the lock and run after it is released, so a factory may itself use
// the loader without deadlock, and replacing the entry meanwhile does not disturb the call.
Ability* AbilityLoader::GetAbilityByName(const std::string& abilityName) const {
  CreateAbility factory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = factories_.find(abilityName);
    // An empty std::function can be registered, and calling it would throw, so it is treated like
    // a missing entry.
    if (it == factories_.end() || !it->second) {
      return nullptr;
    }
    factory = it->second;
  }
  return factory();
}

// Looks at the name alone: an entry holding an empty factory still counts, though GetAbilityByName
// gives null for it.
bool AbilityLoader::HasAbility(const std::string& abilityName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return factories_.count(abilityName) != 0;
}

// The order comes from the map's keys. The result is a copy, so later registrations do not show in
// it.
std::vector<std::string> AbilityLoader::GetAbilityNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  names.reserve(factories_.size());
  for (const auto& entry : factories_) {
    names.push_back(entry.first);
  }
  return names;
}

// ---------------------------------------------------------------------------
AbilityRuntime::AbilityRuntime() : dataRoot_(DefaultDataRoot()) {}

AbilityRuntime& AbilityRuntime::GetInstance() {
  static AbilityRuntime* instance = new AbilityRuntime();  // see AbilityLoader::GetInstance
  return *instance;
}

// The name becomes one directory in the database path, so it must not add levels or climb out of
// the root. Dots inside a name are fine: "a..b" passes, ".." does not.
bool AbilityRuntime::IsValidBundleName(const std::string& bundleName) {
  if (bundleName.empty() || bundleName == "." || bundleName == "..") {
    return false;
  }
  for (char c : bundleName) {
    // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20. The cast
    // keeps names with UTF-8 letters valid: 0xC3 is compared as 195.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) {  // NUL is a control character too
      return false;
    }
  }
  return true;
}

std::string AbilityRuntime::GetDataRootProblem(const std::string& dataRoot) {
  // The slashes must go before lstat: with a trailing slash the system resolves a link, and the
  // link test below would see its target instead.
  const std::string root = WithoutTrailingSlashes(dataRoot);
  if (root.empty()) {
    return "is empty";  // the directories would be made at the top of the file system
  }
  const size_t slash = root.rfind('/');
  // A bare name such as "data" lies in ".", "/data" lies in "/", and "/home/me/d" lies in
  // "/home/me".
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : root.substr(0, slash));
  struct stat st;
  // Anyone can put a name beside the root, as in /tmp: the root may be a plant.
  const bool sharedParent =
      root != "/" && stat(parent.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
  if (lstat(root.c_str(), &st) != 0) {
    return std::string();  // not there yet: whoever makes it makes it private (0700)
  }
  if (S_ISLNK(st.st_mode)) {
    if (sharedParent) {
      return "is a symbolic link in a directory others can write";
    }
    // This overwrites st with the link's target, so the checks below judge the directory the link
    // leads to.
    if (stat(root.c_str(), &st) != 0) {
      return std::string();  // a dangling link: making the directories fails and says so
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    // In a private parent a plain file is not reported here; creating directories beneath it fails
    // later and is logged there.
    return sharedParent ? "is not a directory" : std::string();
  }
  // Ownership matters just in a shared parent: "/tmp/varnel-1000" made by user 1001 is refused to
  // user 1000.
  if (sharedParent && st.st_uid != geteuid()) {
    return "is owned by another user";
  }
  // Anyone could replace what is made in it (the bundle's directory) with a link.
  if ((st.st_mode & S_IWOTH) != 0) {
    // Applies whatever the parent is: mode 0777 is refused, 0755 passes.
    return "can be written by others";
  }
  return std::string();
}

// A false result does not mean the old name was kept: the new one is already stored, and contexts
// created from now on carry it and refuse to give a database directory.
bool AbilityRuntime::SetBundleName(const std::string& bundleName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bundleName_ = bundleName;
  }
  if (!IsValidBundleName(bundleName)) {
    TarnviewDFX::TarnLog::Error(LABEL, "SetBundleName: invalid bundle name '%{public}s'",
                                bundleName.c_str());
    return false;
  }
  return true;
}

std::string AbilityRuntime::GetBundleName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bundleName_;
}

// Nothing is checked here; a context judges its root when asked for a database directory. Data
// abilities already running keep the old root until they are stopped and started anew.
void AbilityRuntime::SetDataRoot(const std::string& dataRoot) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataRoot_ = dataRoot;
}

std::string AbilityRuntime::GetDataRoot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataRoot_;
}

// One lock covers both values, so a context does not mix an old bundle with a new root. The
// ability name is not looked up in the loader.
std::shared_ptr<Context> AbilityRuntime::CreateContext(const std::string& abilityName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::make_shared<ContextImpl>(bundleName_, abilityName, dataRoot_);
}

// The name is looked up first so that the log tells an unknown ability from a failing factory.
// Call this without mutex_ held: CreateContext takes it, and the mutex is not recursive.
std::shared_ptr<Ability> AbilityRuntime::CreateAbility(const std::string& abilityName) const {
  if (!AbilityLoader::GetInstance().HasAbility(abilityName)) {
    TarnviewDFX::TarnLog::Error(LABEL, "CreateAbility: no ability named %{public}s",
                                abilityName.c_str());
    return nullptr;
  }
  std::shared_ptr<Ability> ability(AbilityLoader::GetInstance().GetAbilityByName(abilityName));
  if (ability == nullptr) {
    TarnviewDFX::TarnLog::Error(LABEL, "CreateAbility: factory of %{public}s gave no ability",
                                abilityName.c_str());
    return nullptr;
  }
  // Attached before the ability is handed out, so that its OnStart can already ask for the
  // database directory.
  ability->AttachBaseContext(CreateContext(abilityName));
  return ability;
}

// Takes startMutex_ first and mutex_ inside it, the same order as StopDataAbilities; reversing it
// in one place could deadlock.
std::shared_ptr<Ability> AbilityRuntime::GetDataAbility(const std::string& abilityName) {
  // The lock is held while a new ability starts so that it is started exactly once;
  // a Data ability's OnStart does not call back into the runtime.
  std::lock_guard<std::mutex> startLock(startMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dataAbilities_.find(abilityName);
    if (it != dataAbilities_.end()) {
      return it->second;
    }
  }
  std::shared_ptr<Ability> ability = CreateAbility(abilityName);
  if (ability == nullptr) {
    // Nothing is stored on failure, so the next request tries again.
    return nullptr;
  }
  // Runs without mutex_, so the runtime's getters still answer during a slow start. The ability
  // enters the map after OnStart returns, so other requests do not get one that is half started.
  ability->OnStart(Want());
  std::lock_guard<std::mutex> lock(mutex_);
  dataAbilities_[abilityName] = ability;
  return ability;
}

void AbilityRuntime::StopDataAbilities() {
  std::map<std::string, std::shared_ptr<Ability>> running;
  {
    // Waits for a start in progress, so that the ability it starts is stopped too.
    std::lock_guard<std::mutex> startLock(startMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptying the map in one step means each ability is stopped by one caller, even if two
    // threads stop at once; the second finds an empty map.
    running.swap(dataAbilities_);
  }
  // No lock is held while they stop: an OnStop may wait for a thread (an event
  // delivery, say) that is itself sending a request, which starts a new instance.
  for (auto& entry : running) {
    // Stops in order of name. The references go when running is destroyed, after the last OnStop;
    // a request still holding its target keeps that ability alive longer.
    entry.second->OnStop();
  }
}

size_t AbilityRuntime::GetRefusedRequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusedRequests_;
}

std::string AbilityRuntime::GetLastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRefusal_;
}

// Called by DataAbilityHelper::Route. Count and reason change together, but they are read by
// separate calls, so a refusal in between can make the pair differ. URIs turned down by Creator
// are logged but not counted.
void AbilityRuntime::NoteRefusedRequest(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refusedRequests_;
  lastRefusal_ = reason;
}

// ---------------------------------------------------------------------------
DataAbilityHelper::DataAbilityHelper(const std::shared_ptr<Context>& context,
                                     const std::shared_ptr<Uri>& uri)
    : context_(context), uri_(uri) {}

// Splits the path at its last dot, so a bundle may contain dots but an ability name may not. For
// the path "/com.example.app.Notes" the dot is at 16: characters 1 to 15 give "com.example.app",
// the rest "Notes". The output strings are left untouched on failure.
bool DataAbilityHelper::ParseDataAbilityUri(const Uri& uri, std::string& bundle,
                                            std::string& ability) {
  // Only the local device (an empty authority) is served here.
  if (uri.GetScheme() != DATA_ABILITY_SCHEME || !uri.HasAuthority() ||
      !uri.GetAuthority().empty() || !uri.GetQuery().empty() || !uri.GetFragment().empty()) {
    return false;
  }
  const std::string& path = uri.GetPath();
  // Exactly one segment is accepted: "/" is too short, and a second slash is refused.
  if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string::npos) {
    return false;
  }
  size_t dot = path.rfind('.');
  // Both halves must be non-empty: in "/.Notes" the dot is at 1 and leaves no bundle, and in
  // "/app." nothing follows it.
  if (dot == std::string::npos || dot <= 1 || dot + 1 == path.size()) {
    return false;
  }
  bundle = path.substr(1, dot - 1);
  ability = path.substr(dot + 1);
  return true;
}

// Checks just the shape of the URI; whether the bundle matches and the ability exists is decided
// by Route on each request. The unnamed flag has no effect.
std::shared_ptr<DataAbilityHelper> DataAbilityHelper::Creator(
    const std::shared_ptr<Context>& context, const std::shared_ptr<Uri>& uri, const bool) {
  if (context == nullptr || uri == nullptr) {
    TarnviewDFX::TarnLog::Error(LABEL, "DataAbilityHelper::Creator: null %{public}s",
                                context == nullptr ? "context" : "uri");
    return nullptr;
  }
  std::string bundle;
  std::string ability;
  if (!ParseDataAbilityUri(*uri, bundle, ability)) {
    TarnviewDFX::TarnLog::Error(LABEL,
                                "DataAbilityHelper::Creator: not a data ability uri: %{public}s",
                                uri->ToString().c_str());
    return nullptr;
  }
  // When memory runs out, new gives null and so does the returned pointer, like the refusals
  // above.
  return std::shared_ptr<DataAbilityHelper>(new (std::nothrow) DataAbilityHelper(context, uri));
}

// Works on the URI of the request, not the one given to Creator. Each null result has been logged
// and noted in the runtime by the time it returns, so callers just pick their failure value. The
// operation name serves the log alone.
std::shared_ptr<Ability> DataAbilityHelper::Route(const Uri& uri, const char* operation) const {
  AbilityRuntime& runtime = AbilityRuntime::GetInstance();
  std::string bundle;
  std::string ability;
  if (!ParseDataAbilityUri(uri, bundle, ability)) {
    TarnviewDFX::TarnLog::Error(LABEL,
                                "DataAbilityHelper::%{public}s: not a data ability uri: %{public}s",
                                operation, uri.ToString().c_str());
    runtime.NoteRefusedRequest("not a data ability uri: " + uri.ToString());
    return nullptr;
  }
  const std::string ownBundle = runtime.GetBundleName();
  if (bundle != ownBundle) {
    TarnviewDFX::TarnLog::Error(
        LABEL, "DataAbilityHelper::%{public}s: bundle %{public}s is not %{public}s", operation,
        bundle.c_str(), ownBundle.c_str());
    runtime.NoteRefusedRequest("bundle " + bundle + " is not " + ownBundle);
    return nullptr;
  }
  // The first request for an ability starts it here, so this call can take as long as its OnStart.
  std::shared_ptr<Ability> target = runtime.GetDataAbility(ability);
  if (target == nullptr) {
    TarnviewDFX::TarnLog::Error(LABEL, "DataAbilityHelper::%{public}s: no data ability %{public}s",
                                operation, ability.c_str());
    runtime.NoteRefusedRequest("no data ability " + ability);
  }
  return target;
}

// target holds a reference for the whole call, so the ability is not destroyed under it if
// StopDataAbilities runs meanwhile. A refused request and an ability without Insert both give -1;
// GetLastRefusal on the runtime helps tell them apart.
int DataAbilityHelper::Insert(Uri& uri, const NativeRdb::ValuesBucket& value) {
  auto target = Route(uri, "Insert");
  return target ? target->Insert(uri, value) : -1;
}

int DataAbilityHelper::Update(Uri& uri, const NativeRdb::ValuesBucket& value,
                              const NativeRdb::DataAbilityPredicates& predicates) {
  auto target = Route(uri, "Update");
  // -1 rather than 0, since 0 would read as an update that matched no rows.
  return target ? target->Update(uri, value, predicates) : -1;
}

int DataAbilityHelper::Delete(Uri& uri, const NativeRdb::DataAbilityPredicates& predicates) {
  auto target = Route(uri, "Delete");
  return target ? target->Delete(uri, predicates) : -1;
}

std::shared_ptr<NativeRdb::AbsSharedResultSet> DataAbilityHelper::Query(
    Uri& uri, const std::vector<std::string>& columns,
    const NativeRdb::DataAbilityPredicates& predicates) {
  auto target = Route(uri, "Query");
  // Null covers a refused request as well as a query the ability failed or does not support, so
  // callers must test it before reading rows.
  return target ? target->Query(uri, columns, predicates) : nullptr;
}

std::string DataAbilityHelper::GetType(Uri& uri) {
  auto target = Route(uri, "GetType");
  // An empty type is also the base ability's answer, so it does not prove that the request was
  // refused.
  return target ? target->GetType(uri) : std::string();
}

}  // namespace AppExecFwk
}  // namespace ZELT
