// The module libsandivo_pkcs11.so in front of SoftHSM2 (the middleware's module in the tests):
// the exported entry points, the loader's failure cases and the vendor function.
//
// Every use of the module runs in a child process of its own, since the module loads the
// middleware once per process and never unloads it.
#include <dirent.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "battery.h"
#include "cryptoki.h"
#include "pkcs11_exports.h"
#include "softhsm_token.h"

using ::testing::HasSubstr;

namespace {

// The line after the time and process head that each failed middleware load logs. The path is the
// default module path after %APPDIR% is expanded.
const std::string kErrorLoad =
    "Kovrin::CryptoToken::LogError() - Error: Unable to load or setup trust-store Cryptoki DSO "
    "'C:\\Program Files\\Personal\\bin\\Personal.DLL'.";
// The line logged when C_UnblockPIN is called and the loaded middleware does not export it.
const std::string kErrorUnblock =
    "KovrinSec::Security::Pkcs11CryptoToken::LogError() - Error: free-function `C_UnblockPIN` is "
    "not available.";

// Runs `body` in a child process and returns what it returned, or a note of how it died.
std::string inChild(const std::function<std::string()> &body) {
  // The child writes its result into the pipe, and the parent reads until end of file.
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  // Flushes every stdio buffer before the fork, so text buffered in the parent is not printed a
  // second time by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The child catches exceptions so that they come back as text, writes in a loop because a write
  // may be partial, and ends with _exit. _exit runs no exit handlers or static destructors in the
  // copy of the parent.
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = body();
    } catch (const std::exception &e) {
      out = std::string("<exception: ") + e.what() + ">";
    }
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading ends at end of file. That comes only once the child has ended and the parent has
  // closed its own write end.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any non-zero exit, or death by a signal, is appended as the raw wait status, so the comparison
  // of the output fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "<child ended with status " + std::to_string(status) + ">";
  return out;
}

// A fresh working directory with a log folder, where our module's error log goes (.\log\).
void enterFreshDirectory() {
  // The process id and the counter together keep directories apart between children and between
  // calls in one child. The mkdir results are ignored. A failed chdir aborts, and inChild then
  // reports the child's status.
  static int counter = 0;
  std::string dir = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/work" +
                    std::to_string(::getpid()) + "_" + std::to_string(++counter);
  ::mkdir(dir.c_str(), 0700);
  ::mkdir((dir + "/log").c_str(), 0700);
  if (::chdir(dir.c_str()) != 0) std::abort();
}

// The error log's lines, each with its time and process checked and then cut off.
std::string errorLog() {
  // Each line's head must carry a valid time and the calling process's id. A matching head is cut
  // off; a line without one is kept behind "<bad head>" so that it shows in comparisons. The files
  // are read in readdir's order.
  std::string lines;
  DIR *dir = ::opendir("log");
  if (!dir) return "<no log folder>";
  while (dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string("log/") + entry->d_name);
    std::string line;
    const std::regex head("^[ 12][0-9]:[0-5][0-9]:[0-5][0-9]-Quenlo\\(" +
                          std::to_string(::getpid()) + "\\)/");
    while (std::getline(in, line)) {
      std::smatch m;
      lines += std::regex_search(line, m, head) ? m.suffix().str() : "<bad head> " + line;
      lines += '\n';
    }
  }
  ::closedir(dir);
  return lines;
}

// Our module's exports as a function list (entries it does not export stay null).
struct OurModule {
  void *handle = nullptr;
  CK_FUNCTION_LIST list{};
  CK_RV(*unblockPin)
  (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) = nullptr;
};

template <typename Function>
Function symbol(void *handle, const char *name) {
  return reinterpret_cast<Function>(::dlsym(handle, name));
}

OurModule loadOurModule() {
  OurModule m;
  // Loaded locally, so its exports do not become global symbols of the test process.
  m.handle = ::dlopen(SANDIVO_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) throw std::runtime_error(::dlerror());
// Exports of the FORWARD and LOAD kinds are looked up by name. NONE entries are skipped and stay
// null.
#define LOOK_UP_FORWARD(name, params, args) m.list.name = symbol<CK_##name>(m.handle, #name);
#define LOOK_UP_LOAD(name, params, args) LOOK_UP_FORWARD(name, params, args)
#define LOOK_UP_NONE(name, params, args)
#define LOOK_UP_BY_USE(name, params, args) \
  SANDIVO_APPLY_USE(LOOK_UP, SANDIVO_EXPORT_OF_##name, name, params, args)
  SANDIVO_FOR_EACH_EXPORT(LOOK_UP)
  m.unblockPin = symbol<decltype(m.unblockPin)>(m.handle, "C_UnblockPIN");
  return m;
}

// Loading a library already loaded in the process returns the same instance. The list it gives can
// therefore be compared by pointer with the one our module handed out.
CK_FUNCTION_LIST_PTR softHsmFunctionList() {
  void *handle = ::dlopen(softhsm_fixture::kModule, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(::dlerror());
  CK_FUNCTION_LIST_PTR list = nullptr;
  if (symbol<CK_C_GetFunctionList>(handle, "C_GetFunctionList")(&list) != CKR_OK)
    throw std::runtime_error("SoftHSM2's C_GetFunctionList failed");
  return list;
}

// Hexadecimal as in the expected strings: 0x190 is CKR_CRYPTOKI_NOT_INITIALIZED, 0x5
// CKR_GENERAL_ERROR and 0x54 CKR_FUNCTION_NOT_SUPPORTED.
std::string rv(CK_RV value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", value);
  return buf;
}

// Runs the command through the shell and collects its standard output only, unless the command
// redirects stderr itself. Gives an empty string if popen fails.
std::string commandOutput(const std::string &command) {
  std::string out;
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// What a command line needs before a tool that loads our module: a sanitized module needs the
// sanitizer's runtime loaded first in the tool's process.
std::string toolPrefix() {
#if defined(__SANITIZE_ADDRESS__)
  // Leak detection is switched off for the tool, whose own leaks would otherwise fail the command.
  return "LD_PRELOAD=\"$(gcc -print-file-name=libasan.so)\" ASAN_OPTIONS=detect_leaks=0 ";
#elif defined(__SANITIZE_THREAD__)
  return "LD_PRELOAD=\"$(gcc -print-file-name=libtsan.so)\" ";
#else
  return "";
#endif
}

class OurModuleTest : public ::testing::Test {
protected:
  // One token serves the whole suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(
        softhsm_fixture::makeToken(std::string(std::getenv("SANDIVO_TEST_TMP")) + "/softhsm"));
  }
};

TEST_F(OurModuleTest, BatteryGivesTheSameResultsAsSoftHsmDirectly) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule));
  // Both runs happen in children, since a loaded middleware stays loaded for the life of its
  // process.
  const std::string direct = inChild([] { return runBattery(*softHsmFunctionList()); });
  const std::string ours = inChild([] {
    enterFreshDirectory();
    std::string transcript = runBattery(loadOurModule().list);
    return transcript + "error log:\n" + errorLog();
  });

  // The battery did real work, not a row of equal failures.
  for (const char *line : {"C_GetSlotList(before C_Initialize) rv=0x190\n", "C_Initialize rv=0x0\n",
                           "C_Initialize(again) rv=0x191\n", "C_Login(wrong PIN) rv=0xa0\n",
                           "C_Login rv=0x0\n", "C_FindObjects(private key) rv=0x0 count=1\n",
                           "C_FindObjects(certificate) rv=0x0 count=1\n",
                           "C_Sign(small buffer) rv=0x150 length=256\n", "C_Verify(good) rv=0x0\n",
                           "C_Verify(damaged) rv=0xc0\n", "C_GenerateRandom rv=0x0 differ\n",
                           "decrypted rv=0x0 the data to sign, digest and encrypt\n",
                           "C_GetAttributeValue(unwrapped) rv=0x0 a0a1a2a3", "C_InitPIN rv=0x0\n",
                           "C_GetAttributeValue(destroyed) rv=0x82\n", "C_Finalize rv=0x0\n"})
    EXPECT_THAT(direct, HasSubstr(line));
  // Our module must give exactly the direct transcript and log nothing.
  EXPECT_EQ(ours, direct + "error log:\n");
}

TEST_F(OurModuleTest, DynamicSymbolTableHoldsExactlyTheEntryPoints) {
  // The module's entry points, in the order of their ordinals.
  const std::vector<std::string> expected = {
      "C_CloseAllSessions", "C_CloseSession",      "C_CreateObject",      "C_DecryptFinal",
      "C_DecryptInit",      "C_DecryptUpdate",     "C_DestroyObject",     "C_Digest",
      "C_DigestFinal",      "C_DigestInit",        "C_DigestUpdate",      "C_Encrypt",
      "C_EncryptFinal",     "C_EncryptInit",       "C_EncryptUpdate",     "C_Finalize",
      "C_FindObjects",      "C_FindObjectsFinal",  "C_FindObjectsInit",   "C_GenerateKey",
      "C_GenerateRandom",   "C_GetAttributeValue", "C_GetFunctionList",   "C_GetInfo",
      "C_GetMechanismList", "C_GetSessionInfo",    "C_GetSlotInfo",       "C_GetSlotList",
      "C_GetTokenInfo",     "C_InitPIN",           "C_Initialize",        "C_Login",
      "C_Logout",           "C_OpenSession",       "C_SeedRandom",        "C_SetAttributeValue",
      "C_SetPIN",           "C_Sign",              "C_SignInit",          "C_UnblockPIN",
      "C_UnwrapKey",        "C_Verify",            "C_VerifyInit",        "C_VerifyRecover",
      "C_VerifyRecoverInit", "C_WaitForSlotEvent", "C_WrapKey"};
  // The size and the sort order are checked first, so a mistake in the table shows before the
  // symbol comparison.
  ASSERT_EQ(expected.size(), 47u);
  ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end())) << "ordinals follow the names";

  // Every defined dynamic symbol, functions or not, in the order of their names.
  std::istringstream nm(
      commandOutput(std::string("nm -D --defined-only '") + SANDIVO_PKCS11_MODULE + "'"));
  std::set<std::string> found;
  std::string line;
  while (std::getline(nm, line)) found.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), expected);
}

TEST_F(OurModuleTest, Pkcs11ToolListsSlotsAndObjectsThroughOurModule) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule));
  const std::string tool = toolPrefix() + "pkcs11-tool --module '" + SANDIVO_PKCS11_MODULE + "' ";
  const std::string slots = commandOutput(tool + "--list-token-slots 2>&1");
  EXPECT_THAT(slots, HasSubstr("token label        : sandivo"));
  EXPECT_THAT(slots, HasSubstr("SoftHSM"));
  const std::string objects = commandOutput(tool + "--token-label sandivo --login --pin " +
                                            softhsm_fixture::kUserPin + " --list-objects 2>&1");
  EXPECT_THAT(objects, HasSubstr("Private Key Object; RSA"));
  EXPECT_THAT(objects, HasSubstr("Public Key Object; RSA 2048 bits"));
  EXPECT_THAT(objects, HasSubstr("Certificate Object; type = X.509 cert"));
  EXPECT_THAT(objects, HasSubstr("label:      sandivo-cert"));
}

// An empty path places no middleware. Plain forwarders answer 0x190 without logging. C_Initialize
// and C_GetFunctionList each try a load, log kErrorLoad and return 0x5, which gives three lines.
// The log is read whole both times, so the second listing repeats those three.
TEST_F(OurModuleTest, MissingModuleFailsOnEveryLoadAndLoadsOnceInstalled) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(""));
  const std::string out = inChild([] {
    enterFreshDirectory();
    OurModule m = loadOurModule();
    std::ostringstream t;
    CK_ULONG count = 0;
    // Nothing loaded yet: the forwarders have nothing to call.
    t << "C_GetSlotList " << rv(m.list.C_GetSlotList(CK_TRUE, nullptr, &count)) << "\n";
    t << "C_UnblockPIN " << rv(m.unblockPin(1, nullptr, 0, nullptr, 0)) << "\n";
    t << "C_Initialize " << rv(m.list.C_Initialize(nullptr)) << "\n";
    // A non-null sentinel shows whether a failing call wrote to the output pointer.
    CK_FUNCTION_LIST_PTR list = reinterpret_cast<CK_FUNCTION_LIST_PTR>(0x1);
    t << "C_GetFunctionList " << rv(m.list.C_GetFunctionList(&list))
      << (list == reinterpret_cast<CK_FUNCTION_LIST_PTR>(0x1) ? " untouched" : " changed") << "\n";
    t << "C_Initialize " << rv(m.list.C_Initialize(nullptr)) << "\n";
    t << "log:\n" << errorLog();

    // The middleware is installed: the next call loads it, without a restart.
    softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule);
    t << "C_GetFunctionList " << rv(m.list.C_GetFunctionList(&list))
      << (list == softHsmFunctionList() ? " SoftHSM2's own list" : " another list") << "\n";
    t << "C_Initialize " << rv(m.list.C_Initialize(nullptr)) << "\n";
    t << "C_GetSlotList " << rv(m.list.C_GetSlotList(CK_TRUE, nullptr, &count))
      << (count > 0 ? " slots" : " no slots") << "\n";
    // SoftHSM2 has no C_UnblockPIN.
    CK_UTF8CHAR puk[] = "1111", pin[] = "222222";
    t << "C_UnblockPIN " << rv(m.unblockPin(1, puk, 4, pin, 6)) << "\n";
    t << "C_Finalize " << rv(m.list.C_Finalize(nullptr)) << "\n";
    t << "log:\n" << errorLog();
    return t.str();
  });
  EXPECT_EQ(out,
            "C_GetSlotList 0x190\n"
            "C_UnblockPIN 0x190\n"
            "C_Initialize 0x5\n"
            "C_GetFunctionList 0x5 untouched\n"
            "C_Initialize 0x5\n"
            "log:\n" +
                kErrorLoad + "\n" + kErrorLoad + "\n" + kErrorLoad + "\n" +
                "C_GetFunctionList 0x0 SoftHSM2's own list\n"
                "C_Initialize 0x0\n"
                "C_GetSlotList 0x0 slots\n"
                "C_UnblockPIN 0x5\n"
                "C_Finalize 0x0\n"
                "log:\n" +
                kErrorLoad + "\n" + kErrorLoad + "\n" + kErrorLoad + "\n" + kErrorUnblock + "\n");
}

// Three kinds of unusable middleware must give the same results, and a working module placed later
// must be used without reloading ours.
TEST_F(OurModuleTest, UnusableModuleFailsOnEveryAttemptUntilReplaced) {
  const std::string notAModule = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/not-a-module.dll";
  std::ofstream(notAModule) << "MZ this is no loadable module\n";
  struct Case {
    const char *name;
    std::string module;
    const char *getListResult;
  };
  const Case cases[] = {
      {"not a module", notAModule, nullptr},
      {"no C_GetFunctionList", NO_ENTRY_MODULE, nullptr},
      {"C_GetFunctionList fails", FAKE_MODULE, "6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(c.module));
    const std::string out = inChild([&c] {
      // "6" is CKR_FUNCTION_FAILED. The variable is set only in the child, so later cases do not
      // see it.
      if (c.getListResult) ::setenv("FAKE_CRYPTOKI_GETLIST_RV", c.getListResult, 1);
      enterFreshDirectory();
      OurModule m = loadOurModule();
      std::ostringstream t;
      CK_FUNCTION_LIST_PTR list = nullptr;
      t << rv(m.list.C_Initialize(nullptr)) << " " << rv(m.list.C_GetFunctionList(&list)) << " "
        << rv(m.list.C_Initialize(nullptr)) << "\n"
        << errorLog();
      // A working module put in its place is used by the next call, without a restart.
      softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule);
      // list still null confirms the failed C_GetFunctionList left it untouched.
      t << rv(m.list.C_Initialize(nullptr)) << " "
        << (list == nullptr && m.list.C_GetFunctionList(&list) == CKR_OK &&
                    list == softHsmFunctionList()
                ? "SoftHSM2"
                : "not SoftHSM2")
        << " " << rv(m.list.C_Finalize(nullptr)) << "\n";
      return t.str();
    });
    EXPECT_EQ(out, "0x5 0x5 0x5\n" + kErrorLoad + "\n" + kErrorLoad + "\n" + kErrorLoad +
                       "\n0x0 SoftHSM2 0x0\n");
  }
}

// The fake module's exceptions become 0x5 at our exports and log nothing. Once the variable is
// removed, the next C_Initialize loads the module and succeeds.
TEST_F(OurModuleTest, ExceptionOfTheModuleStopsAtTheExport) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  const std::string out = inChild([] {
    ::setenv("FAKE_CRYPTOKI_THROW", "1", 1);
    enterFreshDirectory();
    OurModule m = loadOurModule();
    std::ostringstream t;
    CK_INFO info{};
    // The loading export and a plain forwarder, each reached by the module's exception.
    t << rv(m.list.C_Initialize(nullptr)) << " " << rv(m.list.C_GetInfo(&info)) << "\n";
    ::unsetenv("FAKE_CRYPTOKI_THROW");
    t << rv(m.list.C_Initialize(nullptr)) << "\n" << errorLog();
    return t.str();
  });
  EXPECT_EQ(out, "0x5 0x5\n0x0\n");
}

// Every path below `root`, one a line, or a note that `root` does not exist.
std::string treeOf(const std::string &root) {
  // The error_code overloads keep a missing or unreadable tree from throwing. The paths are made
  // relative to root and sorted through the set.
  std::error_code error;
  if (!std::filesystem::exists(root, error)) return "<no " + root + ">\n";
  std::set<std::string> paths;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root, error))
    paths.insert(entry.path().string().substr(root.size()));
  std::string out;
  for (const std::string &path : paths) out += path + "\n";
  return out;
}

// A load attempt, whether it fails or succeeds, must leave the tree under SANDIVO_PREFIX as it
// was. Each case arranges its own prefix in the child.
TEST_F(OurModuleTest, ALoadAttemptCreatesNothing) {
  const std::string tmp = std::getenv("SANDIVO_TEST_TMP");
  struct Case {
    const char *name;
    std::string prefix;
    std::function<void()> arrange;  // in the child, with SANDIVO_PREFIX set
    const char *result;
  };
  const Case cases[] = {
      // The program has run here: its installation, without the middleware.
      {"installed, no middleware", tmp + "/installed",
       [] { softhsm_fixture::makeDirs(softhsm_fixture::prefix() + "/drive_c/Temp"); }, "0x5"},
      {"installed, with the middleware", tmp + "/installed-with-middleware",
       [] { softhsm_fixture::placeMiddlewareModule(FAKE_MODULE); }, "0x0"},
      // A consumer on a computer where the program never ran.
      {"no installation", tmp + "/never-installed", [] {}, "0x5"},
      // The prefix's folder is there, holding other files, but no drive C:.
      {"prefix without drive C:", tmp + "/prefix-without-drive",
       [] {
         softhsm_fixture::makeDirs(softhsm_fixture::prefix() + "/keys");
         std::ofstream(softhsm_fixture::prefix() + "/user.reg") << "";
       },
       "0x5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = inChild([&c] {
      ::setenv("SANDIVO_PREFIX", c.prefix.c_str(), 1);
      c.arrange();
      enterFreshDirectory();
      const std::string before = treeOf(c.prefix);
      const OurModule m = loadOurModule();
      const std::string rv1 = rv(m.list.C_Initialize(nullptr));
      const std::string after = treeOf(c.prefix);
      return rv1 + (after == before ? " unchanged" : " changed from\n" + before + "to\n" + after);
    });
    EXPECT_EQ(out, std::string(c.result) + " unchanged");
  }
}

// Calls an entry point with every argument zero (null pointers, 0 values).
template <typename... Args>
CK_RV callWithZeros(CK_RV (*function)(Args...)) {
  // Value-initialises each parameter, so pointers are null and numbers 0.
  return function(Args{}...);
}

// The forwarding exports other than C_Initialize and C_GetInfo, in the interface's order, each
// called with zero arguments.
std::vector<std::pair<std::string, std::function<CK_RV()>>> zeroCalls(const OurModule &m) {
  // Only FORWARD exports are listed. The lambdas keep m by reference, so m must outlive their
  // calls.
  std::vector<std::pair<std::string, std::function<CK_RV()>>> calls;
#define ZERO_CALL_FORWARD(name, params, args)                            \
  if (std::string(#name) != "C_GetInfo")                                 \
    calls.emplace_back(#name, [&m] { return callWithZeros(m.list.name); });
#define ZERO_CALL_LOAD(name, params, args)
#define ZERO_CALL_NONE(name, params, args)
#define ZERO_CALL_BY_USE(name, params, args) \
  SANDIVO_APPLY_USE(ZERO_CALL, SANDIVO_EXPORT_OF_##name, name, params, args)
  SANDIVO_FOR_EACH_EXPORT(ZERO_CALL)
  return calls;
}

// Partly empty: C_Initialize and C_GetInfo answer 0x0, and C_Finalize is the only forwarder that
// does not give 0x54. Empty: every entry gives 0x54. Each missing entry, and a missing
// C_GetFunctionList, logs its own line, and C_GetFunctionList then gives 0x5 and leaves the output
// untouched.
TEST_F(OurModuleTest, EmptyEntriesOfTheMiddlewaresListAreRefusedAndLogged) {
  // The fake middleware's list holds C_Initialize, C_Finalize and C_GetInfo only (not even
  // C_GetFunctionList); emptied, it holds nothing at all.
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  const auto logLine = [](const std::string &name) {
    return "Kovrin::CryptoToken::LogError() - Error: the function list of the Cryptoki DSO has "
           "no `" + name + "`.\n";
  };
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty list" : "partly empty list");
    const std::string out = inChild([empty] {
      if (empty) ::setenv("FAKE_CRYPTOKI_EMPTY_LIST", "1", 1);
      enterFreshDirectory();
      const OurModule m = loadOurModule();
      std::ostringstream t;
      t << "C_Initialize " << rv(m.list.C_Initialize(nullptr)) << "\n";
      CK_FUNCTION_LIST_PTR list = reinterpret_cast<CK_FUNCTION_LIST_PTR>(0x1);
      t << "C_GetFunctionList " << rv(m.list.C_GetFunctionList(&list))
        << (list == reinterpret_cast<CK_FUNCTION_LIST_PTR>(0x1) ? " untouched" : " changed") << "\n";
      CK_INFO info{};
      t << "C_GetInfo " << rv(m.list.C_GetInfo(&info)) << "\n";
      for (const auto &call : zeroCalls(m)) t << call.first << " " << rv(call.second()) << "\n";
      t << "log:\n" << errorLog();
      return t.str();
    });

    const std::string present = empty ? "0x54" : "0x0";
    std::string expected = "C_Initialize " + present + "\nC_GetFunctionList 0x5 untouched\n" +
                           "C_GetInfo " + present + "\n";
    std::string log = (empty ? logLine("C_Initialize") : "") + logLine("C_GetFunctionList") +
                      (empty ? logLine("C_GetInfo") : "");
    size_t forwarders = 0;
    // A default OurModule is used only for the names and order. Its entries are null and are never
    // called.
    for (const auto &call : zeroCalls(OurModule{})) {
      ++forwarders;
      const bool there = !empty && call.first == "C_Finalize";
      expected += call.first + (there ? " 0x0\n" : " 0x54\n");
      if (!there) log += logLine(call.first);
    }
    EXPECT_EQ(forwarders, 43u);  // the 46 functions less C_Initialize, C_GetFunctionList, C_GetInfo
    EXPECT_EQ(out, expected + "log:\n" + log);
  }
}

TEST_F(OurModuleTest, Pkcs11ToolReportsAMiddlewareWithoutItsOwnGetFunctionList) {
  // Our C_GetFunctionList refuses such a middleware, so the tool stops with its error message.
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  // "exit $?" is appended so that the tool's exit status shows in the output.
  for (const char *option : {"-I", "-L"}) {
    SCOPED_TRACE(option);
    const std::string out =
        commandOutput(toolPrefix() + "pkcs11-tool --module '" + SANDIVO_PKCS11_MODULE + "' " +
                      option + " 2>&1; echo \"exit $?\"");
    EXPECT_THAT(out, HasSubstr("C_GetFunctionList failed"));
    EXPECT_THAT(out, ::testing::EndsWith("exit 1\n"));
  }
}

// With the fake's C_GetFunctionList giving 0x30 (CKR_DEVICE_ERROR), C_Initialize fails with 0x5
// and logs one line. The next call loads the module and passes the caller's own argument pointer
// on.
TEST_F(OurModuleTest, ModuleWhoseFunctionListFailedLoadsOnALaterCall) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  const std::string out = inChild([] {
    ::setenv("FAKE_CRYPTOKI_GETLIST_RV", "0x30", 1);
    enterFreshDirectory();
    OurModule m = loadOurModule();
    std::ostringstream t;
    CK_C_INITIALIZE_ARGS args{};
    t << rv(m.list.C_Initialize(&args)) << "\n";
    ::setenv("FAKE_CRYPTOKI_GETLIST_RV", "0", 1);
    t << rv(m.list.C_Initialize(&args)) << "\n";
    // The instance our module talks to.
    void *fake = ::dlopen(FAKE_MODULE, RTLD_NOW | RTLD_NOLOAD);
    // Has the same layout as the fake module's FakeCryptokiCalls.
    struct Calls {
      int initializeCalls;
      CK_VOID_PTR initializeArgument;
      int unblockCalls;
      CK_ULONG unblockArguments[5];
    };
    auto calls = fake ? symbol<const Calls *(*)()>(fake, "fakeCryptokiCalls")() : nullptr;
    if (!calls) return std::string("fake module not loaded");
    // One call means the failed attempt never reached the fake's C_Initialize.
    t << "initialize calls " << calls->initializeCalls
      << (calls->initializeArgument == &args ? " with our argument" : " with another argument")
      << "\n";
    // The vendor function gets the five arguments unchanged and its result comes back.
    CK_UTF8CHAR puk[] = "1111", pin[] = "222222";
    t << rv(m.unblockPin(77, puk, 4, pin, 6)) << "\n";
    t << "unblock calls " << calls->unblockCalls << " "
      << (calls->unblockArguments[0] == 77 &&
                  calls->unblockArguments[1] == reinterpret_cast<CK_ULONG>(puk) &&
                  calls->unblockArguments[2] == 4 &&
                  calls->unblockArguments[3] == reinterpret_cast<CK_ULONG>(pin) &&
                  calls->unblockArguments[4] == 6
              ? "arguments unchanged"
              : "arguments changed")
      << "\n"
      << errorLog();
    return t.str();
  });
  EXPECT_EQ(out,
            "0x5\n0x0\ninitialize calls 1 with our argument\n0x80000123\n"
            "unblock calls 1 arguments unchanged\n" +
                kErrorLoad + "\n");
}

// Runs `body` on `count` threads that start together, and waits for them.
void onThreadsTogether(int count, const std::function<void(int)> &body) {
  // Each thread counts down and then spins until all have started, so the bodies overlap. The
  // threads capture by reference, so every one is joined before the counter goes out of scope.
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(i);
    });
  for (std::thread &t : threads) t.join();
}

// Phase one: 8 threads × 25 rounds × 2 loading calls give 400 kErrorLoad lines. C_GetInfo reports
// not initialised and logs nothing. An exact comparison shows that no line was interleaved with
// another.
TEST_F(OurModuleTest, EightThreadsLoadForwardAndLogAtOnce) {
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(""));
  const std::string out = inChild([] {
    enterFreshDirectory();
    const OurModule m = loadOurModule();
    constexpr int kThreads = 8, kRounds = 25;
    std::ostringstream t;

    // Without the middleware every load fails and logs its line, while the forwarders find
    // nothing loaded.
    std::atomic<int> unexpected{0};
    onThreadsTogether(kThreads, [&](int) {
      for (int r = 0; r < kRounds; ++r) {
        CK_INFO info;
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (m.list.C_Initialize(nullptr) != CKR_GENERAL_ERROR) ++unexpected;
        if (m.list.C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) ++unexpected;
        if (m.list.C_GetFunctionList(&list) != CKR_GENERAL_ERROR || list) ++unexpected;
      }
    });
    std::string expectedLog;
    for (int i = 0; i < 2 * kThreads * kRounds; ++i) expectedLog += kErrorLoad + "\n";
    t << "absent: unexpected " << unexpected.load() << ", log "
      << (errorLog() == expectedLog ? "whole lines" : "damaged:\n" + errorLog()) << "\n";

    // Installed: the threads race to load it, initialise it, and use it side by side, each
    // with sessions of its own; C_UnblockPIN logs through the token's own log meanwhile.
    softhsm_fixture::placeMiddlewareModule(LOCKED_MODULE);
    // Phase two: exactly one C_Initialize wins, and the others must get
    // CKR_CRYPTOKI_ALREADY_INITIALIZED. Every thread must be handed the same list.
    std::vector<CK_FUNCTION_LIST_PTR> lists(kThreads);
    std::atomic<int> initialized{0};
    onThreadsTogether(kThreads, [&](int i) {
      if (m.list.C_GetFunctionList(&lists[i]) != CKR_OK) ++unexpected;
      CK_C_INITIALIZE_ARGS args{};
      args.flags = CKF_OS_LOCKING_OK;
      const CK_RV rv = m.list.C_Initialize(&args);
      if (rv == CKR_OK)
        ++initialized;
      else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        ++unexpected;
      for (int r = 0; r < kRounds; ++r) {
        CK_INFO info;
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_SESSION_INFO sessionInfo;
        if (m.list.C_GetInfo(&info) != CKR_OK) ++unexpected;
        if (m.list.C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0) {
          ++unexpected;
          continue;
        }
        if (m.list.C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
                CKR_OK ||
            m.list.C_GetSessionInfo(session, &sessionInfo) != CKR_OK ||
            sessionInfo.slotID != slots[0] || m.list.C_CloseSession(session) != CKR_OK)
          ++unexpected;
        // Rounds 0, 5, 10, 15 and 20 call it, so 5 calls per thread make 40 kErrorUnblock lines,
        // which is kThreads × kRounds / 5.
        if (r % 5 == 0 && m.unblockPin(session, nullptr, 0, nullptr, 0) != CKR_GENERAL_ERROR)
          ++unexpected;
      }
    });
    bool sameList = true;
    for (CK_FUNCTION_LIST_PTR list : lists) sameList = sameList && list && list == lists[0];
    std::string unblockLines;
    for (int i = 0; i < kThreads * kRounds / 5; ++i) unblockLines += kErrorUnblock + "\n";
    t << "installed: unexpected " << unexpected.load() << ", initialised " << initialized.load()
      << ", " << (sameList ? "one list" : "different lists") << ", log "
      << (errorLog() == expectedLog + unblockLines ? "whole lines" : "damaged:\n" + errorLog())
      << "\n";
    t << "C_Finalize " << rv(m.list.C_Finalize(nullptr)) << "\n";
    return t.str();
  });
  EXPECT_EQ(out,
            "absent: unexpected 0, log whole lines\n"
            "installed: unexpected 0, initialised 1, one list, log whole lines\n"
            "C_Finalize 0x0\n");
}

// The tunables turn off glibc's per-thread cache and fill freed memory with a pattern. The child's
// exit handler then reads that pattern if it uses a destroyed object.
TEST_F(OurModuleTest, ExitHandlerReachesTheExportsAfterTheStaticDestructors) {
  // A middleware that still answers after its own static destructors (SoftHSM2 does not).
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  enterFreshDirectory();
  // The allocator overwrites what is freed at once, so that a use of a destroyed object shows.
  const std::string out = commandOutput(
      "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=90 '" EXIT_HANDLER_CHILD
      "' '" SANDIVO_PKCS11_MODULE "' 2>&1; echo \"exit $?\"");
  // All three calls must succeed after the static destructors have run, and the child must exit
  // with 0.
  EXPECT_EQ(out, "C_Finalize 0x0, C_GetInfo 0x0, C_UnblockPIN 0x80000123\nexit 0\n");
}

}  // namespace
