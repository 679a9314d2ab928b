// SPDX-License-Identifier: Apache-2.0
// The ability framework stand-in: URIs, the loader, contexts, the runtime that
// starts Data abilities once, and the helper's routing and its errors.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "ability/data_ability_helper.h"
#include "log_capture.h"
#include "rdb/data_ability_predicates.h"
#include "rdb/values_bucket.h"

namespace ZELT {
namespace AppExecFwk {
namespace {

// Checks the ability framework from the caller's side: first a table of URIs, then a fixture that
// points the runtime at a fresh temporary directory, registers a counting Data ability and sends
// requests through a helper. A request names its target in the URI; the runtime finds that
// ability, starts it on first use, and its result comes back as the helper's return value. Loader,
// runtime and counters outlive a single test, so SetUp sets name, root and counters again, and
// TearDown stops the abilities before it removes the directory. Failures are judged by both the
// return value and the log text.
struct UriCase {
  const char* text;
  const char* scheme;
  bool hasAuthority;
  const char* authority;
  const char* path;
  const char* query;
  const char* fragment;
};
// The second case has every part at once, each expected without its delimiter: "dev1",
// "/com.a.Data", "x=1" and "f". In "1bad:scheme" the text before the colon starts with a digit,
// which a scheme may not, so the whole text counts as the path.
const UriCase kUriCases[] = {
    {"dataability:///com.a.b.Data", "dataability", true, "", "/com.a.b.Data", "", ""},
    {"dataability://dev1/com.a.Data?x=1#f", "dataability", true, "dev1", "/com.a.Data", "x=1", "f"},
    {"mailto:someone", "mailto", false, "", "someone", "", ""},
    {"/just/a/path", "", false, "", "/just/a/path", "", ""},
    {"1bad:scheme", "", false, "", "1bad:scheme", "", ""},
    {"", "", false, "", "", "", ""},
};

TEST(UriTest, SplitsItsParts) {
  for (const auto& c : kUriCases) {
    Uri uri(c.text);
    // The original text must survive the split unchanged; the helper tests rely on this when they
    // rebuild a Uri from ToString().
    EXPECT_EQ(uri.ToString(), c.text);
    EXPECT_EQ(uri.GetScheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.HasAuthority(), c.hasAuthority) << c.text;
    EXPECT_EQ(uri.GetAuthority(), c.authority) << c.text;
    EXPECT_EQ(uri.GetPath(), c.path) << c.text;
    EXPECT_EQ(uri.GetQuery(), c.query) << c.text;
    EXPECT_EQ(uri.GetFragment(), c.fragment) << c.text;
  }
}

// A Data ability that counts its starts and answers with recognisable results.
std::atomic<int> g_starts{0};
// At file scope because the runtime makes the ability itself through the registered factory, so a
// test holds no pointer to ask. Atomic because a start can happen on whichever thread sends the
// first request.
std::atomic<int> g_stops{0};
class CountingDataAbility : public Ability {
 public:
  void OnStart(const Want& want) override {
    ++g_starts;
    Ability::OnStart(want);
  }
  void OnStop() override {
    ++g_stops;
    Ability::OnStop();
  }
  // Gives 7 for a good bucket and -1 for one with a "bad" column, so one bucket in a batch can be
  // made to fail and a routed result is easy to recognise.
  int Insert(const Uri&, const ValuesBucket& value) override {
    return value.HasColumn("bad") ? -1 : 7;
  }
  // Gives 8 only when the where clause arrives intact, which shows that the predicates were handed
  // through and not replaced by default ones.
  int Delete(const Uri&, const DataAbilityPredicates& predicates) override {
    return predicates.GetWhereClause() == "dumy Predicates" ? 8 : 0;
  }
  std::string GetType(const Uri& uri) override { return "type:" + uri.ToString(); }
};

class AbilityRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the temporary directory: TMPDIR, else /tmp.
    std::error_code ec;
    // The overload with an error code reports a missing temporary directory through ec instead of
    // throwing; the assertion below then ends the set-up.
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "ability-test-XXXXXX").string();
    ASSERT_FALSE(ec) << ec.message();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer; afterwards pattern holds the real directory name.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
    // Set only once the directory exists, so that TearDown cannot be sent after a name that was
    // never created.
    root_ = pattern;
    // The factory hands over a raw pointer which the caller then owns. Registration is repeated
    // for each test under the same name and is not undone in TearDown.
    AbilityLoader::GetInstance().RegisterAbility(
        "CountingDataAbility", []() -> Ability* { return new CountingDataAbility(); });
    auto& runtime = AbilityRuntime::GetInstance();
    // Must equal the part of the test URIs before the last dot:
    // "com.test.bundle.CountingDataAbility" means bundle com.test.bundle and ability
    // CountingDataAbility. Some tests leave another name or root behind, so both are set again
    // here.
    runtime.SetBundleName("com.test.bundle");
    runtime.SetDataRoot(root_);
    g_starts = 0;
    g_stops = 0;
  }
  void TearDown() override {
    // Comes before the removal so that no ability is still running when its directory goes. It
    // also makes the next test begin with nothing started; otherwise its start count would stay at
    // 0 where 1 is expected.
    AbilityRuntime::GetInstance().StopDataAbilities();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Builds a helper on behalf of a context named "Caller". Gives null if Creator refuses, so
  // callers assert on it first. The URI given with each later request, not the one given here,
  // picks the target, which lets one helper be used for good and bad routes.
  std::shared_ptr<DataAbilityHelper> Helper() {
    auto context = AbilityRuntime::GetInstance().CreateContext("Caller");
    return DataAbilityHelper::Creator(
        context, std::make_shared<Uri>("dataability:///com.test.bundle.CountingDataAbility"),
        false);
  }
  std::string root_;
};

TEST_F(AbilityRuntimeTest, LoaderListsAndMakesByName) {
  auto names = AbilityLoader::GetInstance().GetAbilityNames();
  // Looks for one name instead of comparing the whole list, since the loader is shared by the
  // process and also holds what other tests registered.
  EXPECT_NE(std::find(names.begin(), names.end(), "CountingDataAbility"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The caller owns what the loader makes, so the pointer goes straight into a unique_ptr.
  std::unique_ptr<Ability> made(
      AbilityLoader::GetInstance().GetAbilityByName("CountingDataAbility"));
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(AbilityLoader::GetInstance().GetAbilityByName("Missing"), nullptr);
  // A factory that runs out of memory gives null, and so does the runtime.
  AbilityLoader::GetInstance().RegisterAbility("Exhausted", []() -> Ability* { return nullptr; });
  test::LogCapture log;
  EXPECT_EQ(AbilityRuntime::GetInstance().CreateAbility("Exhausted"), nullptr);
  EXPECT_TRUE(log.Contains("CreateAbility: factory of Exhausted gave no ability"));
}

TEST_F(AbilityRuntimeTest, ContextGivesAPerAbilityDatabaseDirectoryMadeOnDemand) {
  // Made through the runtime and not the loader, because the runtime also attaches the context
  // that the bundle name, the ability name and the directory come from.
  auto ability = AbilityRuntime::GetInstance().CreateAbility("CountingDataAbility");
  ASSERT_NE(ability, nullptr);
  EXPECT_EQ(ability->GetBundleName(), "com.test.bundle");
  EXPECT_EQ(ability->GetAbilityName(), "CountingDataAbility");
  // This call creates the directory as well as naming it, which is why stat can succeed right
  // after it.
  const std::string dir = ability->GetDatabaseDir();
  EXPECT_EQ(dir, root_ + "/com.test.bundle/CountingDataAbility/database");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: the owner has full access and
  // nobody else has any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // GetContext shares the attached context; dropping it leaves the ability bare.
  std::shared_ptr<Context> context = ability->GetContext();
  // The local shared_ptr keeps the context alive past the detach below, so detaching affects the
  // ability and not other holders.
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetDatabaseDir(), dir);
  ability->AttachBaseContext(nullptr);
  EXPECT_EQ(ability->GetContext(), nullptr);
  EXPECT_EQ(ability->GetDatabaseDir(), "");
}

TEST_F(AbilityRuntimeTest, BaseAbilityAnswersUnsupportedAndBatchInsertCountsSuccesses) {
  Ability base;
  Uri uri("dataability:///x.Y");
  EXPECT_EQ(base.Insert(uri, ValuesBucket()), -1);
  EXPECT_EQ(base.Update(uri, ValuesBucket(), DataAbilityPredicates()), -1);
  EXPECT_EQ(base.Delete(uri, DataAbilityPredicates()), -1);
  EXPECT_EQ(base.OpenFile(uri, "r"), -1);
  EXPECT_EQ(base.GetType(uri), "");
  EXPECT_EQ(base.Query(uri, {}, DataAbilityPredicates()), nullptr);
  // Both inserts give -1 in the base class, so the number of successes is 0, not an error value.
  EXPECT_EQ(base.BatchInsert(uri, std::vector<ValuesBucket>(2)), 0);

  CountingDataAbility counting;
  // The three inserts give 7, -1 and 7. The answer is how many succeeded, 2, and not a sum of
  // their results; the failure in the middle does not stop the third.
  std::vector<ValuesBucket> buckets(3);
  buckets[1].PutInt("bad", 1);
  EXPECT_EQ(counting.BatchInsert(uri, buckets), 2);
}

// Four threads race to send the first request, so starting the ability must be serialised: a
// second start would show in g_starts.
TEST_F(AbilityRuntimeTest, HelperRoutesToOneDataAbilityStartedOnce) {
  auto helper = Helper();
  ASSERT_NE(helper, nullptr);
  Uri uri("dataability:///com.test.bundle.CountingDataAbility");
  std::vector<std::thread> threads;
  std::atomic<int> sevens{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Each request gets a Uri of its own, so the helper is the object under test that the
        // threads share.
        Uri mine(uri.ToString());
        // The comparison adds 1 for each right answer: 4 threads times 20 requests makes the 80
        // expected below.
        sevens += helper->Insert(mine, ValuesBucket()) == 7;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(sevens.load(), 80);
  EXPECT_EQ(helper->Delete(uri, DataAbilityPredicates("dumy Predicates")), 8);
  EXPECT_EQ(helper->GetType(uri), "type:" + uri.ToString());
  // By now 82 requests have been served, 80 inserts, one delete and one type query, all by the
  // same instance.
  EXPECT_EQ(g_starts.load(), 1);
  AbilityRuntime::GetInstance().StopDataAbilities();
  EXPECT_EQ(g_stops.load(), 1);
  // After a stop the next request starts it again.
  EXPECT_EQ(helper->Insert(uri, ValuesBucket()), 7);
  EXPECT_EQ(g_starts.load(), 2);
}

TEST_F(AbilityRuntimeTest, RoutingErrorsGiveMinusOneAndAnErrorLine) {
  auto helper = Helper();
  ASSERT_NE(helper, nullptr);
  struct RouteCase {
    const char* uri;
    const char* line;
  };
  // The cases go through the routing rules: the scheme must be dataability, the path must be a
  // single dotted name with something after its last dot, no device may be named, the bundle must
  // be the runtime's own and the ability must be registered.
  const RouteCase cases[] = {
      {"content:///com.test.bundle.CountingDataAbility",
       "DataAbilityHelper::Insert: not a data ability uri: "
       "content:///com.test.bundle.CountingDataAbility"},
      {"dataability:///", "DataAbilityHelper::Insert: not a data ability uri: dataability:///"},
      {"dataability:///NoDot",
       "DataAbilityHelper::Insert: not a data ability uri: dataability:///NoDot"},
      {"dataability:///com.test.bundle.",
       "DataAbilityHelper::Insert: not a data ability uri: dataability:///com.test.bundle."},
      {"dataability:///a/b.C",
       "DataAbilityHelper::Insert: not a data ability uri: dataability:///a/b.C"},
      {"dataability://remote/com.test.bundle.CountingDataAbility",
       "DataAbilityHelper::Insert: not a data ability uri: "
       "dataability://remote/com.test.bundle.CountingDataAbility"},
      {"dataability:///com.other.CountingDataAbility",
       "DataAbilityHelper::Insert: bundle com.other is not com.test.bundle"},
      {"dataability:///com.test.bundle.Missing",
       "DataAbilityHelper::Insert: no data ability Missing"},
  };
  // A new capture for each case keeps the lines of one request from being taken for those of the
  // next.
  for (const auto& c : cases) {
    test::LogCapture log;
    Uri uri(c.uri);
    EXPECT_EQ(helper->Insert(uri, ValuesBucket()), -1) << c.uri;
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty()) << c.uri;
    EXPECT_EQ(lines.back().level, TarnviewDFX::TarnLogLevel::ERROR);
    // Compares the last line only, so the refusal has to be the final thing logged, whatever comes
    // before it.
    EXPECT_EQ(lines.back().text, c.line);
  }
  Uri other("dataability:///com.other.X");
  EXPECT_EQ(helper->Delete(other, DataAbilityPredicates()), -1);
  // A refused request must be turned away before any ability is started.
  EXPECT_EQ(g_starts.load(), 0);
}

// A bundle name is a name: one that could leave the data root gives no database
// directory, so nothing is made or opened for it.
TEST_F(AbilityRuntimeTest, BundleNamesThatAreNoNamesGiveNoDirectory) {
  // The length is given because the text holds a NUL: "com.a", the NUL and "b" make 7 characters.
  // Without it the string would end at "com.a", which is a valid name, and the case would test
  // nothing.
  const std::string withNul("com.a\0b", 7);
  // Three kinds are refused: names that move about in the file system, names with a slash
  // anywhere, and names with control characters such as NUL, newline, escape, tab and DEL.
  const std::string refused[] = {"",       ".",     "..",   "../../x",  "a/b",       "/abs",
                                 "com.a/", withNul, "a\nb", "a\x1b[1m", "tab\there", "del\x7f"};
  auto& runtime = AbilityRuntime::GetInstance();
  for (const auto& name : refused) {
    EXPECT_FALSE(AbilityRuntime::IsValidBundleName(name)) << name;
    test::LogCapture log;
    EXPECT_FALSE(runtime.SetBundleName(name)) << name;
    // The name is stored even when it is refused, so GetDatabaseDir has to check it again. That
    // explains the two log lines expected below: one from setting the name, one from asking for
    // the directory.
    EXPECT_EQ(runtime.GetBundleName(), name);
    auto context = runtime.CreateContext("CountingDataAbility");
    EXPECT_EQ(context->GetDatabaseDir(), "") << name;
    ASSERT_EQ(log.Lines().size(), 2u) << name;
    EXPECT_EQ(log.Lines()[1].level, TarnviewDFX::TarnLogLevel::ERROR);
  }
  // Nothing was made in or beside the data root.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + root_ + "')\"").c_str()), 0);
  EXPECT_NE(access((root_ + "/../x").c_str(), F_OK), 0);
  test::LogCapture log;
  runtime.SetBundleName("a\nb");
  // The newline is logged as a backslash and an n, so a name cannot split one log entry into two.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"SetBundleName: invalid bundle name 'a\\nb'"}));

  // Only "." and ".." have a special meaning as a path component, so "..." and "x..y" are ordinary
  // names, and a space is allowed too.
  for (const char* name : {"com.example.app", "a", "com.zelt.varnel.test", "x..y", "...", "a b"}) {
    EXPECT_TRUE(AbilityRuntime::IsValidBundleName(name)) << name;
    EXPECT_TRUE(runtime.SetBundleName(name));
    const std::string dir = runtime.CreateContext("CountingDataAbility")->GetDatabaseDir();
    EXPECT_EQ(dir, root_ + "/" + name + "/CountingDataAbility/database");
    EXPECT_EQ(access(dir.c_str(), W_OK), 0) << name;
  }
}

// A data root in a directory that others can write (such as /tmp, where the default
// root lies when no home is set) may have been put there by another user: as a link
// to a place of their choosing, or as a directory they can change. Such a root gives
// no database directory, and nothing is made where it leads.
TEST_F(AbilityRuntimeTest, DataRootInASharedDirectoryMustBeTheUsersOwn) {
  const std::string shared = root_ + "/shared";
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // like /tmp
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  // The target is itself private, so the refusal can only come from the link lying in a shared
  // directory.
  ASSERT_EQ(symlink(elsewhere.c_str(), (shared + "/linked").c_str()), 0);
  ASSERT_EQ(mkdir((shared + "/open").c_str(), 0700), 0);
  // A separate chmod, because the mode given to mkdir is reduced by the umask and would usually
  // lose the write bits for others.
  ASSERT_EQ(chmod((shared + "/open").c_str(), 0777), 0);
  struct Case {
    const char* root;
    const char* problem;
  };
  // A trailing slash makes the system follow a link before looking at it, so "/linked/" has to be
  // caught as well as "/linked".
  const Case refused[] = {
      {"/linked", "is a symbolic link in a directory others can write"},
      {"/linked/", "is a symbolic link in a directory others can write"},
      {"/open", "can be written by others"},
      {"", "can be written by others"},  // the shared directory itself
  };
  auto& runtime = AbilityRuntime::GetInstance();
  for (const auto& c : refused) {
    const std::string dataRoot = shared + c.root;
    EXPECT_EQ(AbilityRuntime::GetDataRootProblem(dataRoot), c.problem) << c.root;
    runtime.SetDataRoot(dataRoot);
    test::LogCapture log;
    EXPECT_EQ(runtime.CreateContext("CountingDataAbility")->GetDatabaseDir(), "") << c.root;
    // Exactly one line is expected, with the path shown as <private>: the log gives the reason but
    // not the place.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"GetDatabaseDir: data root <private> " +
                                                     std::string(c.problem) + ", no directory"}));
  }
  // With -mindepth 1 find lists what lies inside the two directories and not the directories
  // themselves, so empty output, and thus status 0, means nothing was created through the link or
  // in the open directory.
  EXPECT_EQ(
      std::system(
          ("test -z \"$(find '" + elsewhere + "' '" + shared + "/open' -mindepth 1)\"").c_str()),
      0);
  if (geteuid() == 0) {  // only root can give a directory to another user
    const std::string theirs = shared + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    // The mode stays 0700, so ownership is the only thing left to object to.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(AbilityRuntime::GetDataRootProblem(theirs), "is owned by another user");
  } else {
    std::cout << "[  SKIPPED ] another user's directory: needs root to give one to another user\n";
  }

  // The user's own private directory there is fine, and so is a new one, made private.
  for (const char* name : {"/mine", "/new"}) {
    // "/mine" exists beforehand, while "/new" does not: a missing root is no problem, since asking
    // for the database directory creates it.
    const std::string dataRoot = shared + name;
    if (std::string(name) == "/mine") {
      ASSERT_EQ(mkdir(dataRoot.c_str(), 0700), 0);
    }
    EXPECT_EQ(AbilityRuntime::GetDataRootProblem(dataRoot), "") << name;
    runtime.SetDataRoot(dataRoot);
    EXPECT_EQ(runtime.CreateContext("CountingDataAbility")->GetDatabaseDir(),
              dataRoot + "/com.test.bundle/CountingDataAbility/database");
    struct stat st;
    // lstat looks at the entry itself, so a link to some private directory would not pass for one.
    ASSERT_EQ(lstat(dataRoot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
  }
  // Outside a shared directory a linked root is the owner's own layout and is followed,
  // and a root the owner's group may write is the owner's choice; one anyone may write
  // is refused wherever it is.
  ASSERT_EQ(symlink(elsewhere.c_str(), (root_ + "/mylink").c_str()), 0);
  EXPECT_EQ(AbilityRuntime::GetDataRootProblem(root_ + "/mylink"), "");
  // The mode is changed on the target while the link is queried: 0770 is accepted and 0777
  // refused, so it is the directory behind the link that gets judged.
  ASSERT_EQ(chmod(elsewhere.c_str(), 0770), 0);
  EXPECT_EQ(AbilityRuntime::GetDataRootProblem(root_ + "/mylink"), "");
  ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
  EXPECT_EQ(AbilityRuntime::GetDataRootProblem(root_ + "/mylink"), "can be written by others");
  EXPECT_EQ(AbilityRuntime::GetDataRootProblem(root_ + "/missing"), "");
  // No root at all is no place for databases, least of all the top of the file system.
  runtime.SetDataRoot("");
  EXPECT_EQ(AbilityRuntime::GetDataRootProblem(""), "is empty");
  EXPECT_EQ(runtime.CreateContext("CountingDataAbility")->GetDatabaseDir(), "");
  EXPECT_NE(access("/com.test.bundle", F_OK), 0);
}

// Requests the helper cannot deliver are counted, with the latest reason, so that a
// host can tell a command whose requests were all refused from one that worked.
TEST_F(AbilityRuntimeTest, RefusedRequestsAreCountedWithTheirReason) {
  auto& runtime = AbilityRuntime::GetInstance();
  auto helper = Helper();
  ASSERT_NE(helper, nullptr);
  // SetUp does not reset the count, and earlier tests may have added to it, so the checks are
  // relative to this value.
  const size_t before = runtime.GetRefusedRequestCount();
  Uri good("dataability:///com.test.bundle.CountingDataAbility");
  EXPECT_EQ(helper->Insert(good, ValuesBucket()), 7);
  EXPECT_EQ(runtime.GetRefusedRequestCount(), before);
  struct RefusedCase {
    const char* uri;
    const char* reason;
  };
  // The reason is the same text as in the log line, without the leading method name.
  const RefusedCase cases[] = {
      {"dataability:///com.other.CountingDataAbility", "bundle com.other is not com.test.bundle"},
      {"dataability:///com.test.bundle.Missing", "no data ability Missing"},
      {"content:///x.Y", "not a data ability uri: content:///x.Y"},
  };
  size_t expected = before;
  for (const auto& c : cases) {
    Uri uri(c.uri);
    EXPECT_EQ(helper->Delete(uri, DataAbilityPredicates()), -1);
    // The expected value is raised before the comparison, so the three cases must give before + 1,
    // + 2 and + 3: one count per refused request.
    EXPECT_EQ(runtime.GetRefusedRequestCount(), ++expected) << c.uri;
    EXPECT_EQ(runtime.GetLastRefusal(), c.reason);
  }
}

TEST_F(AbilityRuntimeTest, CreatorRefusesNullAndForeignUris) {
  auto context = AbilityRuntime::GetInstance().CreateContext("Caller");
  auto uri = std::make_shared<Uri>("dataability:///com.test.bundle.CountingDataAbility");
  // Starts after the context and URI are made, so the exact comparison below sees only what
  // Creator logs: one line for each refused call, in call order.
  test::LogCapture log;
  EXPECT_EQ(DataAbilityHelper::Creator(nullptr, uri, false), nullptr);
  EXPECT_EQ(DataAbilityHelper::Creator(context, nullptr, false), nullptr);
  EXPECT_EQ(DataAbilityHelper::Creator(context, std::make_shared<Uri>("http://x/y"), false),
            nullptr);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "DataAbilityHelper::Creator: null context", "DataAbilityHelper::Creator: null uri",
                "DataAbilityHelper::Creator: not a data ability uri: http://x/y"}));
  EXPECT_NE(DataAbilityHelper::Creator(context, uri, true), nullptr);
}

}  // namespace
}  // namespace AppExecFwk
}  // namespace ZELT
