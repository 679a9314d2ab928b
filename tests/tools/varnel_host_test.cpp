// varnel-host as a user runs it: its output, its exit codes and its error lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/varnel-host-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      int ignored = std::system(("rm -rf '" + path_ + "'").c_str());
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

class VarnelHostTest : public ::testing::Test {
 protected:
  // Runs the host with the given arguments (already shell-quoted where needed).
  RunResult Run(const std::string& args) {
    const std::string out = dir_.Path() + "/out.txt";
    const std::string err = dir_.Path() + "/err.txt";
    std::string emulator = VARNEL_EMULATOR;
    std::string cmd = "TARNLOG_LEVEL=info " + (emulator.empty() ? "" : emulator + " ") +
                      VARNEL_HOST_PATH + " " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  std::string DataDirArg() const { return "--data-dir '" + dir_.Path() + "/data'"; }

  TempDir dir_;
};

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) {
    n += c == '\n';
  }
  return n;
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
      {"--data-dir '" + blocker + "/sub' abilities", 1,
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

TEST_F(VarnelHostTest, HelpDescribesTheCommands) {
  RunResult r = Run("--help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word : {"abilities", "query NAME", "publish CODE", "demo", "--module PATH",
                           "--data-dir DIR", "--bundle NAME", "--log-level LEVEL"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
