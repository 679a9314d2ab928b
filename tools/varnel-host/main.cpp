// SPDX-License-Identifier: Apache-2.0
// varnel-host: loads the module the way the application framework would and drives
// its abilities from the command line.
//
//   varnel-host [options] abilities      the registered ability names
//   varnel-host [options] query NAME     the rows NAME's Query returns
//   varnel-host [options] publish CODE   start the Page ability, publish the test event, stop
//   varnel-host [options] demo           the whole story, with the log trace
//   varnel-host --version                the program's name and version
//
// Errors print one line on stderr and exit non-zero.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ability/ability.h"
#include "ability/ability_loader.h"
#include "ability/ability_runtime.h"
#include "common_event/common_event_manager.h"
#include "log/tarn_log.h"
#include "rdb/abs_shared_result_set.h"
#include "rdb/data_ability_predicates.h"
#include "rdb/rdb_errno.h"
#include "rdb/rdb_helper.h"

namespace {

using namespace ZELT;
using AppExecFwk::Ability;
using AppExecFwk::AbilityLoader;
using AppExecFwk::AbilityRuntime;

constexpr const char PROGRAM[] = "varnel-host";
constexpr const char PAGE_ABILITY[] = "VarnelPageAbility";
constexpr const char TEST_EVENT[] = "Test_DataAbility";

const char USAGE[] =
    "usage: varnel-host [options] <command>\n"
    "\n"
    "Loads the module and drives its abilities as the application framework would.\n"
    "\n"
    "commands:\n"
    "  abilities        list the registered ability names\n"
    "  query NAME       print the rows that ability NAME's Query returns\n"
    "  publish CODE     start VarnelPageAbility, publish \"Test_DataAbility\" with CODE\n"
    "                   (0 inserts, 1 deletes), wait for its delivery, stop\n"
    "  demo             start the Page ability, publish codes 0, 1 and 2, query both Data\n"
    "                   abilities, stop; prints the log trace and the query tables\n"
    "\n"
    "options:\n"
    "  --module PATH      the module to load (default: " VARNEL_HOST_REL_LIBDIR
    "/" VARNEL_MODULE_FILE
    "\n"
    "                     from this program's directory; when that file is absent,\n"
    "                     " VARNEL_MODULE_FILE
    " wherever the dynamic loader finds it)\n"
    "  --data-dir DIR     where abilities keep their databases (default:\n"
    "                     $XDG_DATA_HOME/varnel or ~/.local/share/varnel)\n"
    "  --bundle NAME      the application's bundle name (default: " VARNEL_BUNDLE_NAME
    ")\n"
    "  --log-level LEVEL  debug, info, warn or error (default: $TARNLOG_LEVEL or info)\n"
    "  --help             show this text\n"
    "  --version          show the program's name and version\n";

// Text from outside (arguments, paths) as it may stand inside one line: control
// characters as escapes, as the log shows them, so that no message spans or forges lines.
std::string Printable(const std::string& text) { return TarnviewDFX::TarnLog::Escape(text); }

// strerror_r comes in two forms: the XSI one returns an int and fills the buffer, the GNU
// one returns the text, which may or may not lie in the buffer. Overloads take either.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
  return text != nullptr ? text : "unknown error";
}

// The text for a POSIX error number; unlike strerror, safe beside other threads (the
// event service's delivery thread may be running).
std::string ErrorText(int error) {
  char buffer[256] = "";
  return ErrorTextOf(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, message.c_str());
  return 2;
}

struct Options {
  std::string module;
  std::string dataDir;
  std::string bundle = VARNEL_BUNDLE_NAME;
  std::string logLevel;
  std::vector<std::string> args;  // command and its arguments
  bool help = false;
  bool version = false;
};

// Options may stand before or after the command; "--opt=value" works too.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0 || arg == "--") {
      options.args.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    std::string* target = nullptr;
    if (name == "--module") {
      target = &options.module;
    } else if (name == "--data-dir") {
      target = &options.dataDir;
    } else if (name == "--bundle") {
      target = &options.bundle;
    } else if (name == "--log-level") {
      target = &options.logLevel;
    } else {
      error = "unknown option '" + Printable(name) + "'";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = "option '" + Printable(name) + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      error = "option '" + Printable(name) + "' needs a non-empty value";
      return false;
    }
    *target = value;
  }
  return true;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The module installed beside this program: in the library directory of the same
// prefix (lib in the build tree, lib/<triplet> where the packages put it). Where that
// file is absent, its SONAME, so that the dynamic loader searches its usual places.
std::string DefaultModulePath() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) {
    return VARNEL_MODULE_FILE;
  }
  exe[n] = '\0';
  const std::string beside = DirName(exe) + "/" + VARNEL_HOST_REL_LIBDIR + "/" + VARNEL_MODULE_FILE;
  struct stat st;
  return stat(beside.c_str(), &st) == 0 ? beside : VARNEL_MODULE_FILE;
}

bool MakeDirectories(const std::string& path, std::string& error) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = ErrorText(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a directory";
    return false;
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    error = ErrorText(errno);
    return false;
  }
  return true;
}

bool ParseCode(const std::string& text, int& code) {
  if (text.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  code = static_cast<int>(value);
  return true;
}

// ---------------------------------------------------------------------------
// The trace: every log line of the run, shown as it arrives, marked with the
// thread it came from so the hand-over to the event service can be seen.
class Trace {
 public:
  Trace() : mainTid_(static_cast<long>(syscall(SYS_gettid))) {
    TarnviewDFX::TarnLog::SetStderrEnabled(false);
    TarnviewDFX::TarnLog::SetSink([this](TarnviewDFX::TarnLogLevel level,
                                         const TarnviewDFX::TarnLogLabel& label,
                                         const std::string& text) { Print(level, label, text); });
  }
  ~Trace() {
    TarnviewDFX::TarnLog::SetSink(nullptr);
    TarnviewDFX::TarnLog::SetStderrEnabled(true);
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  void Print(TarnviewDFX::TarnLogLevel level, const TarnviewDFX::TarnLogLabel& label,
             const std::string& text) {
    if (static_cast<int>(level) < static_cast<int>(TarnviewDFX::TarnLog::GetLevel())) {
      return;
    }
    const char* letter = level == TarnviewDFX::TarnLogLevel::ERROR  ? "E"
                         : level == TarnviewDFX::TarnLogLevel::WARN ? "W"
                         : level == TarnviewDFX::TarnLogLevel::INFO ? "I"
                                                                    : "D";
    const bool onMain = static_cast<long>(syscall(SYS_gettid)) == mainTid_;
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("  %-5s %s %-13s %s\n", onMain ? "main" : "event", letter,
                label.tag != nullptr ? label.tag : "", text.c_str());
    std::fflush(stdout);
  }

  const long mainTid_;
  std::mutex mutex_;
};

// ---------------------------------------------------------------------------
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return hex;
}

std::string CellText(NativeRdb::AbsSharedResultSet& rows, int column) {
  using NativeRdb::ColumnType;
  ColumnType type = ColumnType::TYPE_NULL;
  if (rows.GetColumnType(column, type) != NativeRdb::E_OK) {
    return "?";
  }
  switch (type) {
    case ColumnType::TYPE_NULL:
      return "NULL";
    case ColumnType::TYPE_INTEGER: {
      int64_t v = 0;
      rows.GetLong(column, v);
      return std::to_string(v);
    }
    case ColumnType::TYPE_FLOAT: {
      double v = 0;
      rows.GetDouble(column, v);
      std::ostringstream out;
      out.precision(17);
      out << v;
      return out.str();
    }
    case ColumnType::TYPE_STRING: {
      // Text from the store is data, not output control: a terminal escape or a newline
      // in it must neither reach the terminal nor start a forged row.
      std::string v;
      rows.GetString(column, v);
      return Printable(v);
    }
    case ColumnType::TYPE_BLOB: {
      std::vector<uint8_t> v;
      rows.GetBlob(column, v);
      return HexOf(v);
    }
  }
  return "?";
}

// How many characters text shows as: shown text is UTF-8 (bytes that are none are
// escaped), so each byte that does not continue a character starts one. Characters
// that take two columns (CJK) or none (combining marks) are not told apart.
size_t ShownWidth(const std::string& text) {
  size_t width = 0;
  for (char c : text) {
    width += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }
  return width;
}

// Prints the rows as an aligned table; returns the number of rows.
int PrintTable(NativeRdb::AbsSharedResultSet& rows) {
  std::vector<std::string> names;
  rows.GetAllColumnNames(names);
  for (std::string& name : names) {
    name = Printable(name);
  }
  std::vector<std::vector<std::string>> cells;
  for (int rc = rows.GoToFirstRow(); rc == NativeRdb::E_OK; rc = rows.GoToNextRow()) {
    std::vector<std::string> row;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      row.push_back(CellText(rows, c));
    }
    cells.push_back(std::move(row));
  }
  std::vector<size_t> widths(names.size());
  for (size_t c = 0; c < names.size(); ++c) {
    widths[c] = ShownWidth(names[c]);
    for (const auto& row : cells) {
      widths[c] = std::max(widths[c], ShownWidth(row[c]));
    }
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c != 0) {
        line += "  ";
      }
      line += row[c];
      if (c + 1 < row.size()) {
        line.append(widths[c] - ShownWidth(row[c]), ' ');
      }
    }
    std::printf("%s\n", line.c_str());
  };
  printRow(names);
  std::vector<std::string> rule;
  for (size_t w : widths) {
    rule.emplace_back(w, '-');
  }
  printRow(rule);
  for (const auto& row : cells) {
    printRow(row);
  }
  std::printf("(%zu row%s)\n", cells.size(), cells.size() == 1 ? "" : "s");
  return static_cast<int>(cells.size());
}

// ---------------------------------------------------------------------------
class Host {
 public:
  explicit Host(const Options& options) : options_(options) {}
  ~Host() {
    if (page_ != nullptr && pageStarted_) {
      page_->OnStop();
    }
    page_.reset();
    AbilityRuntime::GetInstance().StopDataAbilities();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int Setup() {
    if (!options_.logLevel.empty()) {
      TarnviewDFX::TarnLogLevel level;
      if (!TarnviewDFX::TarnLog::ParseLevel(options_.logLevel, level)) {
        return Usage("unknown log level '" + Printable(options_.logLevel) + "'");
      }
      TarnviewDFX::TarnLog::SetLevel(level);
    } else {
      // Reads TARNLOG_LEVEL now, so that a value it cannot use is reported on stderr
      // before anything runs, not in the middle of a trace.
      (void)TarnviewDFX::TarnLog::GetLevel();
    }
    AbilityRuntime& runtime = AbilityRuntime::GetInstance();
    runtime.SetBundleName(options_.bundle);
    std::string dataDir = options_.dataDir.empty() ? runtime.GetDataRoot() : options_.dataDir;
    std::string error;
    if (!MakeDirectories(dataDir, error)) {
      return Fail("data directory '" + Printable(dataDir) + "' is not writable: " + error);
    }
    const std::string problem = AbilityRuntime::GetDataRootProblem(dataDir);
    if (!problem.empty()) {
      return Fail("data directory '" + Printable(dataDir) + "' " + problem);
    }
    runtime.SetDataRoot(dataDir);

    std::string module = options_.module.empty() ? DefaultModulePath() : options_.module;
    // The module stays loaded until the process ends: the abilities it made and
    // the factories it registered point into it.
    if (dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* why = dlerror();
      return Fail("cannot load module '" + Printable(module) +
                  "': " + Printable(why != nullptr ? why : "unknown error"));
    }
    return 0;
  }

  int Abilities() {
    for (const std::string& name : AbilityLoader::GetInstance().GetAbilityNames()) {
      std::printf("%s\n", Printable(name).c_str());
    }
    return 0;
  }

  int Query(const std::string& name, bool quiet = false) {
    if (!AbilityLoader::GetInstance().HasAbility(name)) {
      return Fail("unknown ability '" + Printable(name) + "'");
    }
    std::shared_ptr<Ability> ability = AbilityRuntime::GetInstance().GetDataAbility(name);
    if (ability == nullptr) {
      return Fail("cannot start ability '" + Printable(name) + "'");
    }
    Uri uri("dataability:///" + options_.bundle + "." + name);
    NativeRdb::RdbHelper::ClearLastFailure();
    std::shared_ptr<NativeRdb::AbsSharedResultSet> rows =
        ability->Query(uri, std::vector<std::string>(), NativeRdb::DataAbilityPredicates());
    if (rows == nullptr) {
      // The store says why on this thread: name the file and the cause, not only the outcome.
      const NativeRdb::RdbFailure why = NativeRdb::RdbHelper::GetLastFailure();
      std::string line = "'" + name + "' returned no result set";
      if (why.code != NativeRdb::E_OK) {
        line += ": " + Printable(why.path.empty() ? std::string("the store") : why.path) + ": " +
                Printable(why.cause);
      }
      return Fail(line);
    }
    if (!quiet) {
      PrintTable(*rows);
    }
    results_.emplace_back(name, rows);
    return 0;
  }

  int StartPage() {
    page_ = AbilityRuntime::GetInstance().CreateAbility(PAGE_ABILITY);
    if (page_ == nullptr) {
      return Fail(std::string("unknown ability '") + PAGE_ABILITY + "'");
    }
    page_->OnStart(AAFwk::Want());
    pageStarted_ = true;
    return 0;
  }

  void StopPage() {
    if (page_ != nullptr && pageStarted_) {
      page_->OnStop();
      pageStarted_ = false;
    }
  }

  int Publish(int code) {
    AAFwk::Want want;
    want.SetAction(TEST_EVENT);
    if (!EventFwk::CommonEventManager::PublishCommonEvent(
            EventFwk::CommonEventData(want, code, ""))) {
      return Fail("cannot publish the event");
    }
    EventFwk::CommonEventManager::WaitForIdle();
    return 0;
  }

  int PublishCommand(const std::string& codeText) {
    int code = 0;
    if (!ParseCode(codeText, code)) {
      return Usage("CODE must be a whole number, not '" + Printable(codeText) + "'");
    }
    int rc = StartPage();
    if (rc != 0) {
      return rc;
    }
    rc = Publish(code);
    StopPage();
    return rc != 0 ? rc : RefusedRequests();
  }

  // The Page ability's requests go to the bundle the module was built for; with any
  // other --bundle the framework refuses each of them, and the command has failed
  // even though every step ran.
  int RefusedRequests() const {
    const size_t refused = AbilityRuntime::GetInstance().GetRefusedRequestCount() - refusedAtStart_;
    if (refused == 0) {
      return 0;
    }
    const std::string what = refused == 1
                                 ? std::string("a data request was refused: ")
                                 : std::to_string(refused) + " data requests were refused: ";
    return Fail(what + Printable(AbilityRuntime::GetInstance().GetLastRefusal()));
  }

  int Demo() {
    std::printf("== log trace (thread, level, tag, message)\n");
    int rc = 0;
    {
      Trace trace;
      rc = StartPage();
      for (int code = 0; rc == 0 && code <= 2; ++code) {
        rc = Publish(code);
      }
      if (rc == 0) {
        rc = Query("VarnelDataAbility", true);
      }
      if (rc == 0) {
        rc = Query("VarnelDataAbility2", true);
      }
      StopPage();
    }
    for (auto& result : results_) {
      std::printf("\n== %s Query: table \"test\"\n", result.first.c_str());
      PrintTable(*result.second);
    }
    return rc != 0 ? rc : RefusedRequests();
  }

 private:
  Options options_;
  const size_t refusedAtStart_ = AbilityRuntime::GetInstance().GetRefusedRequestCount();
  std::shared_ptr<Ability> page_;
  bool pageStarted_ = false;
  std::vector<std::pair<std::string, std::shared_ptr<NativeRdb::AbsSharedResultSet>>> results_;
};

int Run(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    return Usage(error);
  }
  if (options.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", PROGRAM, VARNEL_HOST_VERSION);
    return 0;
  }
  if (options.args.empty()) {
    return Usage("no command given");
  }
  const std::string& command = options.args[0];
  const size_t wanted = (command == "query" || command == "publish") ? 2 : 1;
  if (command != "abilities" && command != "query" && command != "publish" && command != "demo") {
    return Usage("unknown command '" + Printable(command) + "'");
  }
  if (options.args.size() != wanted) {
    return Usage("'" + command + "' takes " + (wanted == 2 ? "one argument" : "no arguments"));
  }
  // The bundle name becomes a directory under the data root: it must be a name.
  if (!AbilityRuntime::IsValidBundleName(options.bundle)) {
    return Usage("invalid bundle name '" + Printable(options.bundle) +
                 "': a bundle name is not '.' or '..' and holds no '/' or control character");
  }

  Host host(options);
  int rc = host.Setup();
  if (rc != 0) {
    return rc;
  }
  if (command == "abilities") {
    return host.Abilities();
  }
  if (command == "query") {
    return host.Query(options.args[1]);
  }
  if (command == "publish") {
    return host.PublishCommand(options.args[1]);
  }
  return host.Demo();
}

}  // namespace

// Output that never reached its file is a failure like any other: a full disk or a
// closed pipe must not end with exit 0.
int FinishOutput(int rc) {
  const bool failed = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0 || failed) {
    const int error = errno;
    if (rc == 0) {  // a failed command has said why already, in its one line
      return Fail(std::string("cannot write the output: ") +
                  (error != 0 ? ErrorText(error) : std::string("write error")));
    }
  }
  return rc;
}

int main(int argc, char** argv) {
  int rc = 1;
  try {
    rc = Run(argc, argv);
  } catch (const std::exception& e) {
    rc = Fail(e.what());
  } catch (...) {
    rc = Fail("unexpected failure");
  }
  return FinishOutput(rc);
}
