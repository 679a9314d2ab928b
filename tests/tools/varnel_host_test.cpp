// SPDX-License-Identifier: Apache-2.0
// varnel-host as a user runs it: its output, its exit codes and its error lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rdb/rdb_helper.h"

namespace {

namespace NativeRdb = ZELT::NativeRdb;

// Text as one word for the shell, whatever it holds (spaces, quotes, '$').
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// A fresh directory under TMPDIR (the build tree when it is unset) that removes itself.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : VARNEL_TEST_SCRATCH) +
                          "/varnel-host-test-XXXXXX";
    const char* made = mkdtemp(&pattern[0]);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      int ignored = std::system(("rm -rf " + Quote(path_)).c_str());
      (void)ignored;
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How a run is started besides its arguments.
struct RunHow {
  std::string env = "TARNLOG_LEVEL=info";  // the environment it adds
  std::string wrapper;                     // a command that runs the host, "sh -c" style
  std::string stdoutPath;                  // where its output goes ("" for a file read back)
  std::string host = VARNEL_HOST_PATH;     // the program run: the built one, or a copy
};

class VarnelHostTest : public ::testing::Test {
 protected:
  // Runs the host with the given arguments (already shell-quoted where needed).
  RunResult Run(const std::string& args, const RunHow& how = RunHow()) {
    const std::string out = how.stdoutPath.empty() ? dir_.Path() + "/out.txt" : how.stdoutPath;
    const std::string err = dir_.Path() + "/err.txt";
    std::string emulator = VARNEL_EMULATOR;
    std::string host =
        how.env + " " + (emulator.empty() ? "" : emulator + " ") + Quote(how.host) + " " + args;
    std::string cmd = how.wrapper.empty() ? host : how.wrapper + " " + Quote(host);
    cmd += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = how.stdoutPath.empty() ? ReadFile(out) : "";
    r.err = ReadFile(err);
    return r;
  }
  std::string DataDir() const { return dir_.Path() + "/data"; }
  std::string DataDirArg() const { return "--data-dir " + Quote(DataDir()); }
  std::string DatabasePath(const std::string& bundle = VARNEL_BUNDLE_NAME) const {
    return DataDir() + "/" + bundle + "/VarnelDataAbility/database/insert_test.db";
  }

  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty()) << "cannot make a temporary directory";
  }

  TempDir dir_;
};

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) {
    n += c == '\n';
  }
  return n;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

std::string LastLine(const std::string& text) {
  if (text.empty()) {
    return "";
  }
  size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(VarnelHostTest, AbilitiesListsTheRegisteredNames) {
  RunResult r = Run(DataDirArg() + " abilities");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "VarnelDataAbility\nVarnelDataAbility2\nVarnelPageAbility\n");
}

TEST_F(VarnelHostTest, QueryPrintsTheFixedRowAsATable) {
  RunResult r = Run(DataDirArg() + " query VarnelDataAbility2");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "id  name      age  salary  blobType\n"
            "--  --------  ---  ------  --------\n"
            "1   zhangsan  18   100.5   010203\n"
            "(1 row)\n");
}

TEST_F(VarnelHostTest, DemoShowsTheTraceFromEventToDataAbilityAndTheTable) {
  RunResult r = Run(DataDirArg() + " demo");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each request can be followed: event received, data ability answers, result logged.
  const std::vector<std::string> inOrder = {
      "----------VarnelPageAbility::onStart begin----------",
      "----------OnReceiveEvent---------DataAbility_1",
      "-----------OnReceiveEvent data.GetCode() ====0 ---------",
      "VarnelDataAbility <<<<Insert>>>>",
      "-----------insertTest::OnReceiveEvent result = 1",
      "-----------OnReceiveEvent data.GetCode() ====1 ---------",
      "VarnelDataAbility <<<<Delete>>>>",
      "-----------deleteTest::OnReceiveEvent result = 1",
      "-----------OnReceiveEvent data.GetCode() ====2 ---------",
      "VarnelDataAbility <<<<Query>>>> Marshalling Object",
      "VarnelDataAbility2 <<<<Query>>>> Marshalling Object",
      "----------VarnelPageAbility::onStop end----------",
      "== VarnelDataAbility Query: table \"test\"",
      "1   zhangsan  18   100.5   010203",
      "== VarnelDataAbility2 Query: table \"test\"",
      "1   zhangsan  18   100.5   010203",
  };
  size_t at = 0;
  for (const auto& piece : inOrder) {
    size_t found = r.out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << r.out;
    at = found + piece.size();
  }
  // Requests are handled on the event service's thread.
  EXPECT_NE(r.out.find("  event I varnelAbility"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("insertTest::OnReceiveEvent result = -1"), std::string::npos);
}

TEST_F(VarnelHostTest, PublishDeliversBeforeItStops) {
  RunResult r = Run(DataDirArg() + " publish 1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("-----------deleteTest::OnReceiveEvent result = 1"), std::string::npos)
      << r.err;
}

TEST_F(VarnelHostTest, ErrorsAreOneLineAndNonZero) {
  // A plain file where a directory is needed: the data directory cannot be made.
  const std::string blocker = dir_.Path() + "/blocker";
  std::ofstream(blocker) << "x";
  struct ErrorCase {
    std::string args;
    int exitCode;
    std::string line;
  };
  const ErrorCase cases[] = {
      {DataDirArg() + " query NoSuchAbility", 1, "varnel-host: unknown ability 'NoSuchAbility'\n"},
      {DataDirArg() + " --log-level error query VarnelPageAbility", 1,
       "varnel-host: 'VarnelPageAbility' returned no result set\n"},
      {DataDirArg() + " --module /nonexistent/libvarnel.so abilities", 1,
       "varnel-host: cannot load module '/nonexistent/libvarnel.so': "},
      {"--data-dir " + Quote(blocker + "/sub") + " abilities", 1,
       "varnel-host: data directory '" + blocker + "/sub' is not writable: "},
      {"", 2, "varnel-host: no command given (see --help)\n"},
      {"frobnicate", 2, "varnel-host: unknown command 'frobnicate' (see --help)\n"},
      {"--colour abilities", 2, "varnel-host: unknown option '--colour' (see --help)\n"},
      {"publish", 2, "varnel-host: 'publish' takes one argument (see --help)\n"},
      {DataDirArg() + " publish 1x", 2,
       "varnel-host: CODE must be a whole number, not '1x' (see --help)\n"},
      {DataDirArg() + " publish 99999999999", 2,
       "varnel-host: CODE must be a whole number, not '99999999999' (see --help)\n"},
      {"--log-level loud abilities", 2, "varnel-host: unknown log level 'loud' (see --help)\n"},
      {"--module", 2, "varnel-host: option '--module' needs a value (see --help)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.compare(0, c.line.size(), c.line), 0) << c.args << "\n" << r.err;
    EXPECT_EQ(CountLines(r.err), 1u) << c.args << "\n" << r.err;
  }
}

// A bundle name becomes a directory under the data root, so only names get there.
TEST_F(VarnelHostTest, BundleNamesThatAreNoNamesAreRefused) {
  struct BundleCase {
    std::string arg;  // as the shell gets it
    std::string shown;
  };
  const BundleCase cases[] = {
      {"'../../x'", "../../x"},
      {"..", ".."},
      {".", "."},
      {"a/b", "a/b"},
      {"\"$(printf 'a\\nb')\"", "a\\nb"},
      {"\"$(printf 'a\\033[1mb')\"", "a\\x1b[1mb"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"query VarnelDataAbility", "publish 0", "demo"}) {
      RunResult r = Run("--data-dir " + Quote(dir_.Path() + "/data/sub") + " --bundle " + c.arg +
                        " " + command);
      EXPECT_EQ(r.exitCode, 2) << c.arg << " " << command << "\n" << r.err;
      EXPECT_EQ(r.err, "varnel-host: invalid bundle name '" + c.shown +
                           "': a bundle name is not '.' or '..' and holds no '/' or control "
                           "character (see --help)\n")
          << c.arg;
      EXPECT_EQ(r.out, "");
    }
  }
  // Nothing was made anywhere: not the data root, not what "../../x" would reach.
  EXPECT_FALSE(Exists(dir_.Path() + "/data"));
  EXPECT_FALSE(Exists(dir_.Path() + "/x"));

  // Reverse-domain names keep working, each with its own directory.
  RunResult r = Run(DataDirArg() + " --bundle com.example.app query VarnelDataAbility");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Exists(DatabasePath("com.example.app")));
}

// A data directory in a directory that anyone can write (as /tmp is, where the default
// one lies when no home is set) may have been planted by another user: a link there
// is refused before anything is made where it leads.
TEST_F(VarnelHostTest, PlantedDataDirectoryInASharedDirectoryIsRefused) {
  const std::string shared = dir_.Path() + "/shared";
  const std::string target = dir_.Path() + "/target";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (shared + "/varnel").c_str()), 0);
  for (const char* command : {"query VarnelDataAbility", "publish 0", "demo"}) {
    RunResult r = Run("--data-dir " + Quote(shared + "/varnel") + " " + command);
    EXPECT_EQ(r.exitCode, 1) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "varnel-host: data directory '" + shared +
                         "/varnel' is a symbolic link in a directory others can write\n")
        << command;
    EXPECT_EQ(r.out, "") << command;
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + Quote(target) + ")\"").c_str()), 0);
  // Nor is the shared directory itself a data directory: anyone could plant the bundle's.
  RunResult own = Run("--data-dir " + Quote(shared) + " query VarnelDataAbility");
  EXPECT_EQ(own.exitCode, 1) << own.err;
  EXPECT_EQ(own.err, "varnel-host: data directory '" + shared + "' can be written by others\n");
  // The user's own private directory there works.
  RunResult r = Run("--data-dir " + Quote(shared + "/mine") + " query VarnelDataAbility");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The store's files are private to the user who runs the host.
TEST_F(VarnelHostTest, DatabaseFilesAndTheirDirectoriesArePrivate) {
  RunResult r = Run("--data-dir " + Quote(DataDir() + "/root") + " query VarnelDataAbility",
                    RunHow{"umask 022; TARNLOG_LEVEL=info", "", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string dir = DataDir() + "/root/" + VARNEL_BUNDLE_NAME;
  struct Mode {
    std::string path;
    unsigned mode;
  };
  const Mode modes[] = {
      {DataDir() + "/root", 0700},
      {dir, 0700},
      {dir + "/VarnelDataAbility", 0700},
      {dir + "/VarnelDataAbility/database", 0700},
      {dir + "/VarnelDataAbility/database/insert_test.db", 0600},
  };
  for (const auto& m : modes) {
    struct stat st;
    ASSERT_EQ(stat(m.path.c_str(), &st), 0) << m.path;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
  }
}

// A store that cannot be used ends with one line that names the file and the cause.
TEST_F(VarnelHostTest, StoreFailuresNameTheirCauseAndPath) {
  const std::string db = DatabasePath();
  const std::string dbDir = db.substr(0, db.rfind('/'));
  ASSERT_EQ(Run(DataDirArg() + " query VarnelDataAbility").exitCode, 0);  // makes the tree
  const std::string elsewhere = dir_.Path() + "/elsewhere.db";
  struct FailureCase {
    const char* name;
    std::string cause;
    std::function<std::string(RunHow&)> prepare;  // why it cannot be set up here, or ""
  };
  std::shared_ptr<NativeRdb::RdbStore> holder;
  const FailureCase cases[] = {
      {"not a database", "file is not a database",
       [&](RunHow&) {
         std::ofstream(db) << std::string(4096, 'x');
         return std::string();
       }},
      {"a link to a missing file", "is a symbolic link",
       [&](RunHow&) {
         return symlink(elsewhere.c_str(), db.c_str()) == 0 ? std::string()
                                                            : std::string("cannot make a link");
       }},
      {"locked by another connection", "database is locked",
       [&](RunHow&) {
         struct NoSchema : NativeRdb::RdbOpenCallback {
           int OnCreate(NativeRdb::RdbStore&) override { return 0; }
           int OnUpgrade(NativeRdb::RdbStore&, int, int) override { return 0; }
         } callback;
         int err = 0;
         holder =
             NativeRdb::RdbHelper::GetRdbStore(NativeRdb::RdbStoreConfig(db), 1, callback, err);
         return holder != nullptr && holder->BeginTransaction() == NativeRdb::E_OK
                    ? std::string()
                    : std::string("cannot hold a transaction open");
       }},
      {"another user's file", "permission denied",
       [&](RunHow& how) {
         if (std::system(("echo x > " + Quote(db) + " && chmod 600 " + Quote(db)).c_str()) != 0) {
           return std::string("cannot write the file");
         }
         if (geteuid() != 0) {
           return chmod(db.c_str(), 0) == 0 ? std::string() : std::string("cannot chmod the file");
         }
         // Root reads every file: give this one to nobody and run the host as root
         // without the capabilities that override file permissions. It stays the
         // same user, so it reaches the program and the data root wherever they lie.
         if (chown(db.c_str(), 65534, 65534) != 0) {
           return std::string("cannot give the file to uid 65534");
         }
         how.wrapper = "setpriv --bounding-set=-dac_override,-dac_read_search sh -c";
         return std::system("setpriv --bounding-set=-dac_override true 2>/dev/null") == 0
                    ? std::string()
                    : std::string("setpriv cannot drop capabilities here");
       }},
      {"a full disk", "database or disk is full",
       [&](RunHow& how) {
         // A private 4 KiB file system, in a namespace of its own, for the data root.
         how.wrapper =
             "unshare -rm sh -c 'mount -t tmpfs -o size=4k,mode=0700 tmpfs \"$0\" && exec sh -c "
             "\"$1\"' " +
             Quote(DataDir());
         return std::system("unshare -rm true 2>/dev/null") == 0
                    ? std::string()
                    : std::string("no user and mount namespace can be made here (unshare -rm)");
       }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(std::system(("rm -f " + Quote(db) + " " + Quote(elsewhere)).c_str()), 0);
    RunHow how;
    const std::string whyNot = c.prepare(how);
    if (!whyNot.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << whyNot << "\n";
      holder.reset();
      continue;
    }
    RunResult r = Run(DataDirArg() + " query VarnelDataAbility", how);
    if (holder != nullptr) {
      holder->RollBack();
      holder.reset();
    }
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(LastLine(r.err), "varnel-host: 'VarnelDataAbility' returned no result set: " + db +
                                   ": " + c.cause + "\n")
        << c.name << "\n"
        << r.err;
    EXPECT_EQ(r.err.find("cannot rollback"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(Exists(elsewhere)) << c.name;
  }
}

// A logged value holding a newline stays inside its one line.
TEST_F(VarnelHostTest, LoggedValuesCannotStartALine) {
  RunResult r = Run("--data-dir \"$(printf '%s/da\\nta' " + Quote(dir_.Path()) +
                    ")\" query VarnelDataAbility");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.err);
  std::string line;
  size_t patchLines = 0;
  while (std::getline(lines, line)) {
    // Every line is a whole log line: its header, then tag and message.
    EXPECT_NE(line.find(" I D002200/varnelAbility: ["), std::string::npos) << line;
    patchLines += line.find("Patch " + dir_.Path() + "/da\\nta/") != std::string::npos;
  }
  EXPECT_EQ(patchLines, 1u) << r.err;
}

TEST_F(VarnelHostTest, UnknownLogLevelInTheEnvironmentIsReportedOnce) {
  RunHow how;
  how.env = "TARNLOG_LEVEL=loud";
  RunResult r = Run(DataDirArg() + " demo", how);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string warning =
      " W D001000/tarnlog: TARNLOG_LEVEL 'loud' is not a log level (debug, info, warn or error); "
      "using info\n";
  EXPECT_EQ(CountOf(r.err + r.out, "is not a log level"), 1u) << r.err << r.out;
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  // It goes on at the default level: info lines are in the trace.
  EXPECT_NE(r.out.find("VarnelDataAbility <<<<Insert>>>>"), std::string::npos) << r.out;
  // Given on the command line, the level wins and the variable is not read.
  r = Run("--log-level warn " + DataDirArg() + " abilities", how);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

// Output that cannot be written is an error, whatever the command.
TEST_F(VarnelHostTest, UnwritableOutputFailsWithOneLine) {
  RunHow how;
  how.stdoutPath = "/dev/full";
  for (const char* args : {"abilities", "query VarnelDataAbility", "demo", "--help", "--version"}) {
    RunResult r = Run(DataDirArg() + " --log-level error " + args, how);
    EXPECT_EQ(r.exitCode, 1) << args;
    EXPECT_EQ(r.err, "varnel-host: cannot write the output: No space left on device\n") << args;
  }
}

// The Page ability sends its requests to the bundle the module was built for; with
// another bundle each is refused, and the command says so.
TEST_F(VarnelHostTest, PublishAndDemoFailWhenTheirRequestsAreRefused) {
  struct RefusedCase {
    const char* command;
    const char* line;
  };
  const std::string why = std::string("bundle ") + VARNEL_BUNDLE_NAME + " is not com.other\n";
  const RefusedCase cases[] = {
      {"publish 0", "varnel-host: a data request was refused: "},
      {"publish 1", "varnel-host: a data request was refused: "},
      {"demo", "varnel-host: 2 data requests were refused: "},
  };
  for (const auto& c : cases) {
    RunResult r = Run(DataDirArg() + " --bundle com.other " + c.command);
    EXPECT_EQ(r.exitCode, 1) << c.command << "\n" << r.err;
    EXPECT_EQ(LastLine(r.err), c.line + why) << c.command << "\n" << r.err;
  }
  // A code that sends no request has nothing to refuse.
  EXPECT_EQ(Run(DataDirArg() + " --bundle com.other publish 2").exitCode, 0);
}

TEST_F(VarnelHostTest, HelpDescribesTheCommands) {
  RunResult r = Run("--help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word : {"abilities", "query NAME", "publish CODE", "demo", "--module PATH",
                           "--data-dir DIR", "--bundle NAME", "--log-level LEVEL", "--version"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(VarnelHostTest, VersionIsOneLineWithTheProjectVersion) {
  for (const char* args : {"--version", "--version abilities", "query X --version"}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.out, std::string("varnel-host ") + VARNEL_VERSION + "\n") << args;
    EXPECT_EQ(r.err, "") << args;
  }
}

// Cells are data from a file anyone may have written: a terminal escape or a newline in
// one is shown escaped, as the log shows arguments, and the table keeps one line a row.
TEST_F(VarnelHostTest, CellsAreShownEscapedInQueryAndDemo) {
  ASSERT_EQ(Run(DataDirArg() + " query VarnelDataAbility").exitCode, 0);  // makes the table
  {
    struct NoSchema : NativeRdb::RdbOpenCallback {
      int OnCreate(NativeRdb::RdbStore&) override { return 0; }
      int OnUpgrade(NativeRdb::RdbStore&, int, int) override { return 0; }
    } callback;
    int err = 0;
    auto store = NativeRdb::RdbHelper::GetRdbStore(NativeRdb::RdbStoreConfig(DatabasePath()), 1,
                                                   callback, err);
    ASSERT_NE(store, nullptr) << err;
    // The row the query selects too (its name is the fixed row's), with text where
    // numbers belong: an escape that paints red, a newline and a forged row after it, a
    // tab, and the one-byte control sequence introducer in its UTF-8 form.
    ASSERT_EQ(store->ExecuteStatement(
                  "INSERT INTO test VALUES (2, 'zhangsan', char(27) || '[31mred' || char(10) || "
                  "'3   forged', 'a' || char(9) || 'b', char(155) || '[2J')"),
              NativeRdb::E_OK);
  }
  const std::string table =
      "id  name      age                      salary  blobType\n"
      "--  --------  -----------------------  ------  -----------\n"
      "1   zhangsan  18                       100.5   010203\n"
      "2   zhangsan  \\x1b[31mred\\n3   forged  a\\tb    \\xc2\\x9b[2J\n"
      "(2 rows)\n";
  RunResult query = Run(DataDirArg() + " query VarnelDataAbility");
  EXPECT_EQ(query.exitCode, 0) << query.err;
  EXPECT_EQ(query.out, table);

  RunResult demo = Run(DataDirArg() + " demo");
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  const std::string shown = "\n== VarnelDataAbility Query: table \"test\"\n" + table +
                            "\n== VarnelDataAbility2 Query: table \"test\"\n";
  EXPECT_NE(demo.out.find(shown), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find('\x1b'), std::string::npos) << demo.out;
}

// Columns line up by characters, not bytes: a cell of text beyond ASCII (two bytes a
// letter here) is padded as wide as it shows.
TEST_F(VarnelHostTest, ColumnsAlignByCharacters) {
  ASSERT_EQ(Run(DataDirArg() + " query VarnelDataAbility").exitCode, 0);  // makes the table
  {
    struct NoSchema : NativeRdb::RdbOpenCallback {
      int OnCreate(NativeRdb::RdbStore&) override { return 0; }
      int OnUpgrade(NativeRdb::RdbStore&, int, int) override { return 0; }
    } callback;
    int err = 0;
    auto store = NativeRdb::RdbHelper::GetRdbStore(NativeRdb::RdbStoreConfig(DatabasePath()), 1,
                                                   callback, err);
    ASSERT_NE(store, nullptr) << err;
    ASSERT_EQ(store->ExecuteStatement(
                  "INSERT INTO test VALUES (2, 'zhangsan', 'Ærøskøbing', 'äöü', x'ff')"),
              NativeRdb::E_OK);
  }
  RunResult query = Run(DataDirArg() + " query VarnelDataAbility");
  EXPECT_EQ(query.exitCode, 0) << query.err;
  EXPECT_EQ(query.out,
            "id  name      age         salary  blobType\n"
            "--  --------  ----------  ------  --------\n"
            "1   zhangsan  18          100.5   010203\n"
            "2   zhangsan  Ærøskøbing  äöü     ff\n"
            "(2 rows)\n");
}

// Without --module the host loads the module from the library directory beside it
// (lib in the build tree, the configured libdir when installed) and, when no file is
// there, by its SONAME wherever the dynamic loader looks (LD_LIBRARY_PATH here).
TEST_F(VarnelHostTest, DefaultModuleIsBesideTheProgramElseWhereTheLoaderFindsIt) {
  const std::string module = VARNEL_MODULE_SONAME;
  const std::string root = dir_.Path();
  // An installed copy, whose programs find their libraries relative to themselves only
  // (the build tree's also carry the build directory's absolute path).
  const std::string prefix = root + "/prefix";
  ASSERT_EQ(std::system((Quote(VARNEL_CMAKE_COMMAND) + " --install " + Quote(VARNEL_BUILD_DIR) +
                         " --prefix " + Quote(prefix) + " >/dev/null")
                            .c_str()),
            0);
  const std::string libdir = prefix + "/" + VARNEL_INSTALL_LIBDIR;
  const std::string besideModule = prefix + "/bin/" + VARNEL_HOST_REL_LIBDIR + "/" + module;
  ASSERT_TRUE(Exists(besideModule)) << besideModule;
  auto copy = [](const std::string& from, const std::string& to) {
    return std::system(
               ("mkdir -p \"$(dirname " + Quote(to) + ")\" && cp " + Quote(from) + " " + Quote(to))
                   .c_str()) == 0;
  };
  const std::string platformOnly = root + "/platform-only";  // the host's own library
  const std::string both = root + "/both";                   // that and the module
  ASSERT_TRUE(
      copy(libdir + "/" + VARNEL_PLATFORM_SONAME, platformOnly + "/" + VARNEL_PLATFORM_SONAME));
  ASSERT_TRUE(copy(libdir + "/" + VARNEL_PLATFORM_SONAME, both + "/" + VARNEL_PLATFORM_SONAME));
  ASSERT_TRUE(copy(libdir + "/" + module, both + "/" + module));
  // The installed program with no library directory beside it.
  const std::string alone = root + "/alone/bin/varnel-host";
  ASSERT_TRUE(copy(prefix + "/bin/varnel-host", alone));

  const std::string abilities = "VarnelDataAbility\nVarnelDataAbility2\nVarnelPageAbility\n";
  struct PlaceCase {
    const char* name;
    std::string host;
    std::string libraryPath;  // LD_LIBRARY_PATH
    std::string out;
    std::string err;  // the start of the error line
  };
  const PlaceCase cases[] = {
      {"the build tree", VARNEL_HOST_PATH, "", abilities, ""},
      {"an installed prefix", prefix + "/bin/varnel-host", "", abilities, ""},
      {"by SONAME", alone, both, abilities, ""},
      {"nowhere", alone, platformOnly, "",
       "varnel-host: cannot load module '" + module + "': " + module +
           ": cannot open shared object file: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    RunHow how;
    how.host = c.host;
    if (!c.libraryPath.empty()) {
      how.env += " LD_LIBRARY_PATH=" + Quote(c.libraryPath);
    }
    RunResult r = Run(DataDirArg() + " abilities", how);
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // A file beside the program is the module even when it cannot be loaded: the host
  // says so and does not go looking for another one.
  ASSERT_EQ(std::system(("echo 'not a library' > " + Quote(besideModule)).c_str()), 0);
  RunHow how;
  how.host = prefix + "/bin/varnel-host";
  how.env += " LD_LIBRARY_PATH=" + Quote(both);
  RunResult r = Run(DataDirArg() + " abilities", how);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string line = "varnel-host: cannot load module '" + besideModule + "': ";
  EXPECT_EQ(r.err.compare(0, line.size(), line), 0) << r.err;
  EXPECT_EQ(CountLines(r.err), 1u) << r.err;
}

}  // namespace
