/*
 * Checks the registry calls against hives kept as text files under the per-test prefix, in the
 * exported-registry format: user.reg for HKEY_CURRENT_USER and system.reg for HKEY_LOCAL_MACHINE.
 * Values written through handles are read back through new handles and through the file text.
 * Hand-written files are parsed as written. A file that fails to parse is reported on stderr and
 * kept aside as user.reg.damaged- plus a suffix, and later calls work on a new, empty hive. The
 * helpers wrap the size-then-data query, key creation and listing of set-aside files.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fresh_prefix.h"

namespace {

// The key most tests write under; some tests open it with names in other cases.
const char kSubkey[] = "Software\\Kovrin\\Trelvik";

// The size passed counts the terminating NUL, so stored strings and the data read back end in one:
// setString(k, n, "ab") stores 3 bytes.
LONG setString(HKEY key, const char *name, const std::string &text, DWORD type = REG_SZ) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// The value's type and bytes, or the call's error.
struct Read {
  // status holds the last query's result; type and data are meaningful only when it is
  // ERROR_SUCCESS.
  LONG status;
  DWORD type;
  std::string data;
};

// A first call with null data gets the size, and a second call fills a buffer of exactly that
// size; if the first call fails, the function returns with empty data.
Read readValue(HKEY key, const char *name) {
  Read r{0, 0, {}};
  DWORD size = 0;
  r.status = RegQueryValueExA(key, name, nullptr, &r.type, nullptr, &size);
  if (r.status != ERROR_SUCCESS) return r;
  r.data.assign(size, '\0');
  r.status = RegQueryValueExA(key, name, nullptr, &r.type,
                              reinterpret_cast<BYTE *>(&r.data[0]), &size);
  return r;
}

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
// returning void; callers check the key they get back.
HKEY createKey(HKEY root, const char *subkey, DWORD *disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

// Names in dir that begin with start, in readdir order; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> filesStartingWith(const std::string &dir, const std::string &start) {
  std::vector<std::string> out;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d))
      if (std::string(e->d_name).compare(0, start.size(), start) == 0) out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

}  // namespace

class RegistryTest : public FreshPrefix {};

TEST_F(RegistryTest, ValuesRoundTripThroughTheHiveText) {
  DWORD disposition = 0;
  HKEY key = createKey(HKEY_CURRENT_USER, kSubkey, &disposition);
  ASSERT_NE(key, nullptr);
  // A fresh prefix has no hive yet, so the key is new.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));

  const DWORD port = 8080;
  const BYTE blob[] = {0x00, 0xFF, 0x10};
  struct Case { const char *name; DWORD type; std::string data; };
  // Sizes count every byte stored, with the NUL for strings: proxy.example is 13 characters plus
  // 1, and the password is 11 bytes plus 1 because ö takes two bytes in UTF-8. The empty name sets
  // the key's default value.
  const Case cases[] = {
      {"ProxyName", REG_SZ, std::string("proxy.example", 14)},
      {"ProxyPassword", REG_SZ, std::string("pa\"ss\\wörd", 12)},
      {"ProxyUsername", REG_SZ, std::string()},                        // size 0
      {"Multi", REG_SZ, std::string("line one\nline two", 18)},        // kept exactly
      {"Expand", REG_EXPAND_SZ, std::string("%APPDIR%\\Personal", 18)},  // never expanded
      {"ProxyPort", REG_DWORD, std::string(reinterpret_cast<const char *>(&port), 4)},
      {"Blob", REG_BINARY, std::string(reinterpret_cast<const char *>(blob), 3)},
      {"", REG_SZ, std::string("default", 8)},
  };
  for (const Case &c : cases)
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE *>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // A new handle reads everything back from the file.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\kovrin\\TRELVIK", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The key was reopened by a path in other cases, so key names match without regard to case.
  for (const Case &c : cases) {
    const Read r = readValue(key, c.name);
    EXPECT_EQ(r.status, ERROR_SUCCESS) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
  }
  // Value names also match without regard to case.
  EXPECT_EQ(readValue(key, "proxyname").data, std::string("proxy.example", 14));
  RegCloseKey(key);

  const std::string hive = prefix() + "/user.reg";
  struct stat st;
  ASSERT_EQ(::stat(hive.c_str(), &st), 0);
  // The hive is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = readHostFile(hive);
  // The file opens with the 36-character header and a blank line, 38 bytes in all.
  EXPECT_EQ(text.compare(0, 38, "Windows Registry Editor Version 5.00\n\n"), 0) << text;
  // Quotes and backslashes are escaped, 8080 becomes dword 00001f90, binary data becomes a hex
  // list, the zero-size string becomes hex(1) with no bytes, and the default value is written as
  // @.
  for (const char *line : {"[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]\n",
                           "\"ProxyName\"=\"proxy.example\"\n",
                           "\"ProxyPassword\"=\"pa\\\"ss\\\\wörd\"\n",
                           "\"ProxyPort\"=dword:00001f90\n", "\"Blob\"=hex:00,ff,10\n",
                           "\"ProxyUsername\"=hex(1):\n", "@=\"default\"\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST_F(RegistryTest, QueryResultsLeaveTheCallersDataAlone) {
  HKEY key = createKey(HKEY_CURRENT_USER, kSubkey);
  ASSERT_EQ(setString(key, "HTTPSServer", "https://server.example/ws"), ERROR_SUCCESS);

  // Every out parameter holds a marker, so the checks can see which ones a call writes.
  char buf[8] = "keep";
  DWORD type = 77, size = sizeof buf;
  // A missing value writes nothing: buffer, type and size all stay as they were.
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(size, sizeof buf);

  // The 25-character URL needs 26 bytes but the buffer has 8. The call returns ERROR_MORE_DATA,
  // sets size to what is needed and leaves the buffer unchanged.
  EXPECT_EQ(RegQueryValueExA(key, "HTTPSServer", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 26u);  // what it needs, with the NUL
  EXPECT_STREQ(buf, "keep");

  DWORD number = 1234;
  size = sizeof number;
  // ProxyPort is never written into this test's fresh hive, so it is missing and number keeps its
  // value.
  EXPECT_EQ(RegQueryValueExA(key, "ProxyPort", nullptr, nullptr, reinterpret_cast<BYTE *>(&number), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(number, 1234u);
  // A data buffer with no size to bound it is refused.
  EXPECT_EQ(RegQueryValueExA(key, "HTTPSServer", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), nullptr),
            ERROR_INVALID_PARAMETER);

  EXPECT_EQ(RegDeleteValueA(key, "HTTPSServer"), ERROR_SUCCESS);
  EXPECT_EQ(readValue(key, "HTTPSServer").status, ERROR_FILE_NOT_FOUND);
  // Deleting a value that is no longer there reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteValueA(key, "HTTPSServer"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeysOpenOnlyWhenTheyExist) {
  // A non-null marker shows that the failing open sets the out handle to null.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_ALL_ACCESS, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  // Creating a deep key makes its parents; the empty key is kept in the hive.
  DWORD disposition = 0;
  // The trailing backslash is accepted, and both missing levels are made.
  key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\5.1\\", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  // A different case and no trailing backslash reach the same key, which is now reported as
  // opened.
  key = createKey(HKEY_LOCAL_MACHINE, "software\\personal\\5.1", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  HKEY sub = nullptr;
  EXPECT_EQ(RegOpenKeyExA(key, "5.1", 0, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
  // The empty key is still written as its own section in system.reg.
  EXPECT_NE(readHostFile(prefix() + "/system.reg").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\5.1]\n"),
            std::string::npos);
  // The current user's hive is another file.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Personal", 0, KEY_ALL_ACCESS, &key),
            ERROR_FILE_NOT_FOUND);

  // A key deleted under an open handle.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal"), ERROR_ACCESS_DENIED);  // has a subkey
  // The leaf can be deleted even though sub still holds it open; writes through sub then fail with
  // ERROR_KEY_DELETED.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\5.1"), ERROR_SUCCESS);
  EXPECT_EQ(setString(sub, "PersonalInstall", "C:\\x"), ERROR_KEY_DELETED);
  // The handle of a deleted key still closes once; a second close finds no handle.
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_INVALID_HANDLE);
  // A subkey path that begins with a backslash is refused with ERROR_BAD_PATHNAME.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_BAD_PATHNAME);
}

// What a test fixture or an operator writes by hand (or from a script) is read as written.
TEST_F(RegistryTest, ReadsAHandWrittenHive) {
  // The text has a UTF-8 byte-order mark, CRLF line ends, a comment line, a hex list continued
  // with a backslash onto an indented line, and a hex(2) entry.
  std::ofstream(prefix() + "/system.reg", std::ios::binary)
      << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      << "; made by the test\r\n"
      << "[HKEY_LOCAL_MACHINE\\Software\\Kovrin\\Trelvik]\r\n"
      << "\"TLSKeyPassphrase\"=\"QzBFNEU4\"\r\n"
      << "\"Count\"=dword:0000002a\r\n"
      << "\"Long\"=hex:01,02,\\\r\n  03,04\r\n"
      << "\"Path\"=hex(2):25,41,25,00\r\n";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSubkey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // A string comes back with a NUL added: 8 characters plus 1.
  EXPECT_EQ(readValue(key, "TLSKeyPassphrase").data, std::string("QzBFNEU4", 9));
  const Read count = readValue(key, "Count");
  ASSERT_EQ(count.data.size(), 4u);
  DWORD n;
  // The dword comes back as 4 bytes; copying them into a DWORD gives 0x2a, which is 42.
  std::memcpy(&n, count.data.data(), 4);
  EXPECT_EQ(n, 42u);
  // The two parts of the continued list join into one 4-byte value.
  EXPECT_EQ(readValue(key, "Long").data, std::string("\x01\x02\x03\x04", 4));
  const Read path = readValue(key, "Path");
  // hex(2) gives REG_EXPAND_SZ, with its bytes kept exactly as listed.
  EXPECT_EQ(path.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(path.data, std::string("%A%", 4));
  HKEY parent = nullptr;
  // Software\Kovrin has no section of its own in the file, yet it opens as the parent of the
  // written key.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kovrin", 0, KEY_ALL_ACCESS, &parent),
            ERROR_SUCCESS);
  RegCloseKey(parent);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndKeptAside) {
  const std::string good = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]\n";
  // Each text is one kind of damage; the last one parses but puts a HKEY_LOCAL_MACHINE section
  // into the user's hive.
  const std::string damaged[] = {
      "",                                                  // emptied
      "garbage\n",                                         // no header
      good + "\"ProxyName\"=\"proxy.exa",                  // cut inside a string
      good + "\"ProxyName\"=\"proxy.example\"\n\"Blob\"=hex:01,\\\n",  // hex list cut short
      good + "\"ProxyPort\"=dword:1f90",                   // cut before the last line feed
      good + "ProxyName=proxy\n",                          // not a value line
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n",  // wrong hive
  };
  const std::string hive = prefix() + "/user.reg";
  int round = 0;
  for (const std::string &text : damaged) {
    // Tags any failure with the index of the damaged text.
    SCOPED_TRACE(round);
    // Removes the previous round's set-aside file, so each round can count exactly one new one.
    for (const std::string &f : filesStartingWith(prefix(), "user.reg.damaged-"))
      ::unlink((prefix() + "/" + f).c_str());
    std::ofstream(hive, std::ios::binary) << text;

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // stderr is captured around this first call so the report it prints can be checked.
    const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &key);
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The call that met the damage says so, for the program to tell its user.
    EXPECT_EQ(status, ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(key, nullptr);
    EXPECT_NE(report.find("damaged"), std::string::npos) << report;
    EXPECT_NE(report.find(hive), std::string::npos) << report;

    // Exactly one copy is set aside, under a name beginning with user.reg.damaged-.
    const auto aside = filesStartingWith(prefix(), "user.reg.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readHostFile(prefix() + "/" + aside[0]), text);  // kept as it was
    // The calls after it go on with a new, empty hive.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &key), ERROR_FILE_NOT_FOUND);
    // Writing into the new hive works, and the value lands in user.reg again.
    key = createKey(HKEY_CURRENT_USER, kSubkey);
    EXPECT_EQ(setString(key, "ProxyName", "p"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(readHostFile(hive).find("\"ProxyName\"=\"p\""), std::string::npos);
    ++round;
  }
}

// A name the hive's text cannot hold is refused before anything is written; every other name
// survives the file.
TEST_F(RegistryTest, NamesTheHiveTextCannotHoldAreRefused) {
  HKEY key = createKey(HKEY_CURRENT_USER, kSubkey);
  ASSERT_EQ(setString(key, "Before", "kept"), ERROR_SUCCESS);
  // A line feed anywhere in a value name, including at its end, is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(setString(key, "two\nlines", "x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(setString(key, "end\n", "x"), ERROR_INVALID_PARAMETER);
  HKEY sub = nullptr;
  // The same holds for a key name, and no handle is returned.
  EXPECT_EQ(RegCreateKeyExA(key, "Sub\nKey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sub, nullptr);
  // Carriage returns, tabs, quotes, backslashes, a closing bracket and a leading equals sign are
  // all accepted; each name is stored with itself as its value.
  const char *const odd[] = {"cr\rinside", "tab\tand \"quotes\"", "back\\slash]", "=equals", "trailing\r"};
  for (const char *name : odd) EXPECT_EQ(setString(key, name, name), ERROR_SUCCESS) << name;
  RegCloseKey(key);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Reading the file back prints no damage report, so every accepted name parsed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readValue(key, "Before").data, std::string("kept", 5));
  // setString stored each name with its NUL, so that is what comes back.
  for (const char *name : odd) EXPECT_EQ(readValue(key, name).data, std::string(name) + '\0') << name;
  // The refused name left nothing behind.
  EXPECT_EQ(readValue(key, "two\nlines").status, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_TRUE(filesStartingWith(prefix(), "user.reg.damaged-").empty());
}

// Values are found by name after others before them were deleted or replaced.
TEST_F(RegistryTest, ValuesStayFoundAfterOthersChange) {
  HKEY key = createKey(HKEY_CURRENT_USER, kSubkey);
  for (const char *name : {"A", "B", "C", "D"}) ASSERT_EQ(setString(key, name, name), ERROR_SUCCESS);
  // Deleting the lower-case a removes A.
  EXPECT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
  EXPECT_EQ(setString(key, "c", "new c"), ERROR_SUCCESS);  // replaces C, keeps its place
  EXPECT_EQ(RegDeleteValueA(key, "B"), ERROR_SUCCESS);
  EXPECT_EQ(readValue(key, "A").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(readValue(key, "B").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(readValue(key, "C").data, std::string("new c", 6));
  EXPECT_EQ(readValue(key, "D").data, std::string("D", 2));
  // A re-added name goes to the end, after D, as the order checks on the file below show.
  EXPECT_EQ(setString(key, "A", "again"), ERROR_SUCCESS);
  EXPECT_EQ(readValue(key, "a").data, std::string("again", 6));
  RegCloseKey(key);
  const std::string text = readHostFile(prefix() + "/user.reg");
  EXPECT_LT(text.find("\"C\"=\"new c\""), text.find("\"D\"=\"D\""));
  EXPECT_LT(text.find("\"D\"=\"D\""), text.find("\"A\"=\"again\""));
}

// Two processes, each with two threads, write their own values into one key at the same time;
// the read-change-replace of the hive is serialised by its lock, so no value is lost.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  // Each of the four writers puts 40 values into the same key, 160 in all.
  constexpr int kValues = 40;
  // Opens and closes the key for each value, so every write is a separate read-change-replace of
  // the hive; returns false on the first failing call.
  auto writeValues = [](const std::string &tag) {
    for (int i = 0; i < kValues; ++i) {
      HKEY key = nullptr;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, kSubkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        return false;
      const std::string name = tag + std::to_string(i);
      const LONG status = setString(key, name.c_str(), name);
      RegCloseKey(key);
      if (status != ERROR_SUCCESS) return false;
    }
    return true;
  };
  auto twoThreads = [&](const std::string &tag) {
    bool a = false, b = false;
    std::thread t1([&] { a = writeValues(tag + "a"); });
    std::thread t2([&] { b = writeValues(tag + "b"); });
    t1.join();
    t2.join();
    return a && b;
  };
  // fork gives a second process; the child runs its two threads and reports success through its
  // exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from running the test framework's exit handling.
  if (child == 0) _exit(twoThreads("child") ? 0 : 1);
  const bool parentOk = twoThreads("parent");
  int status = 0;
  // Waits for the child before reading, so all 160 values have been written.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(parentOk);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  for (const char *tag : {"childa", "childb", "parenta", "parentb"})
    for (int i = 0; i < kValues; ++i) {
      const std::string name = tag + std::to_string(i);
      // Each value holds its own name and a NUL, as setString stored it.
      EXPECT_EQ(readValue(key, name.c_str()).data, name + '\0') << name;
    }
  RegCloseKey(key);
}

// A hive cut anywhere but at the end of a line is never taken as a smaller, valid hive.
TEST_F(RegistryTest, EveryCutInsideALineIsDetected) {
  HKEY key = createKey(HKEY_CURRENT_USER, kSubkey);
  // 40 bytes make a hex list long enough to continue across lines, which the check below needs;
  // only the first three bytes are non-zero.
  const BYTE blob[40] = {1, 2, 3};
  ASSERT_EQ(setString(key, "ProxyName", "proxy.example"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string hive = prefix() + "/user.reg";
  const std::string full = readHostFile(hive);
  ASSERT_NE(full.find(",\\\n"), std::string::npos) << "the fixture needs a continued hex list";

  // Tries every length from 1 up to one byte short of the whole file; a cut right after a line
  // feed ends on a whole line and is skipped.
  for (size_t cut = 1; cut < full.size(); ++cut) {
    if (full[cut - 1] == '\n') continue;
    // Clears the previous cut's set-aside file.
    for (const std::string &f : filesStartingWith(prefix(), "user.reg.damaged-"))
      ::unlink((prefix() + "/" + f).c_str());
    std::ofstream(hive, std::ios::binary) << full.substr(0, cut);
    ::testing::internal::CaptureStderr();
    HKEY k = nullptr;
    // The result is not checked: only the set-aside file counts, and the captured report is thrown
    // away.
    RegOpenKeyExA(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &k);
    ::testing::internal::GetCapturedStderr();
    if (k) RegCloseKey(k);
    // Each cut must be found damaged and set aside exactly once.
    EXPECT_EQ(filesStartingWith(prefix(), "user.reg.damaged-").size(), 1u) << "cut at " << cut;
  }
}
