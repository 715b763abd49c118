/*
 * Checks how folder lookups and temporary names map onto the host tree of the per-test prefix that
 * FreshPrefix sets up. Platform paths returned by the calls are turned into host paths with
 * win32::hostPath and inspected with stat through modeOf. That lets a test tell a folder that was
 * made from one that was only named. User folders must exist with mode 0700, while system and
 * installation folders must not exist on the host at all. Temporary files must be new, empty and
 * 0600, and must never be placed at a name that another file already holds.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fresh_prefix.h"
#include "win32_host.h"

namespace {

// Gives 0 when stat fails; an existing entry always has type bits set, so a 0 result stands for a
// missing path in the checks below.
mode_t modeOf(const std::string &host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

class FoldersTest : public FreshPrefix {};

TEST_F(FoldersTest, UserFoldersAreMadePrivateAndInstallationFoldersOnlyNamed) {
  const std::string user = "C:\\users\\" + win32::userName();
  // made tells whether the folder must exist on the host after the lookup; CSIDL_FLAG_CREATE on
  // the Program Files entry shows that asking for creation still does not make an installation
  // folder.
  struct Case { int csidl; std::string path; bool made; };
  const Case cases[] = {
      {CSIDL_APPDATA, user + "\\AppData\\Roaming", true},
      {CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE, "C:\\Program Files", false},
      {CSIDL_SYSTEM, "C:\\Windows\\system32", false},
  };
  for (const Case &c : cases) {
    char path[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), c.path);
    const mode_t mode = modeOf(win32::hostPath(path));
    if (c.made) {
      EXPECT_TRUE(S_ISDIR(mode)) << path;
      EXPECT_EQ(mode & 0777, 0700u) << path;
    } else {
      EXPECT_EQ(mode, 0u) << path;
    }
  }
  char path[MAX_PATH] = {};
  // A folder id the call rejects gives E_INVALIDARG instead of a path.
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7f, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PROGRAM_FILES, TRUE));
  EXPECT_STREQ(path, "C:\\Program Files");
}

TEST_F(FoldersTest, SystemDirectoryReportsTheSizeItNeeds) {
  char buf[MAX_PATH];
  // n counts the characters without the NUL: 19 for C:\Windows\system32.
  const UINT n = GetSystemDirectoryA(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "C:\\Windows\\system32");
  EXPECT_EQ(modeOf(win32::hostPath(buf)), 0u) << "named, not made";
  char small[5] = "keep";
  // A 5-byte buffer cannot hold 19 characters, so the call returns the size it needs with the NUL,
  // 20, and writes nothing, which is why the buffer still reads keep.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), n + 1);
  EXPECT_STREQ(small, "keep");
}

TEST_F(FoldersTest, TemporaryFilesAreNewUniqueAndPrivate) {
  char dir[MAX_PATH];
  // The temporary folder comes back as a host path below the prefix, ending in a slash, so stat
  // can use it directly without hostPath.
  const DWORD n = GetTempPathA(sizeof dir, dir);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof dir);
  EXPECT_EQ(std::string(dir), prefix() + "/drive_c/users/" + win32::userName() + "/Temp/");
  EXPECT_EQ(modeOf(dir) & 0777, 0700u);

  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char name[MAX_PATH];
    // A unique number of 0 asks the call to pick the number and create the file; fifty calls must
    // give fifty different names.
    ASSERT_NE(GetTempFileNameA(dir, "TMPX", 0, name), 0u) << GetLastError();
    const std::string s(name);
    // Only the first three characters of the prefix TMPX appear in a name, so the comparison
    // covers strlen(dir) + 3 characters against dir plus TMP.
    EXPECT_EQ(s.compare(0, std::strlen(dir) + 3, std::string(dir) + "TMP"), 0) << s;
    EXPECT_TRUE(names.insert(s).second) << "name given twice: " << s;
    struct stat st;
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // Each new file is an empty regular file, readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  char name[MAX_PATH];
  // With 0 the call must create the file, so a folder that does not exist fails with
  // ERROR_DIRECTORY.
  EXPECT_EQ(GetTempFileNameA("C:\\missing\\dir", "TMP", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // With a number given, only the name is made.
  EXPECT_EQ(GetTempFileNameA("C:\\missing\\dir", "TMP", 0xAB, name), 0xABu);
  // The number is written in upper-case hex without padding, and a backslash is put between the
  // folder and the name because this folder has no trailing separator.
  EXPECT_STREQ(name, "C:\\missing\\dir\\TMPAB.TMP");
}

// Someone else's files hold every temporary name but one. The one free name is given, and no
// file found at a name is opened for writing, emptied or replaced: each planted name is a hard
// link of one of a few files, whose link counts and contents show any such change.
TEST_F(FoldersTest, TemporaryNameTakenByAFileIsNeverReused) {
  char dir[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
  // kFree is the one number from 1 to 0xFFFF left without a file, so the call must search the
  // whole range to reach it.
  const unsigned kFree = 0xBEEF;
  const std::string kept = prefix() + "/kept-";
  // Sixteen plain files, one for each high hex digit of a number; each holds a text naming its
  // group, so any rewrite shows in its contents.
  for (unsigned group = 0; group < 16; ++group) {
    std::FILE *f = std::fopen((kept + std::to_string(group)).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "someone else's file %u", group);
    ASSERT_EQ(std::fclose(f), 0);
  }
  auto nameOf = [&](unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, "TMP%X.TMP", n);
    return std::string(dir) + name;
  };
  // Number n becomes a hard link to kept-(n >> 12): for example, 0x1234 links to kept-1 as
  // TMP1234.TMP. After the loop, every name from 1 to 0xFFFF except kFree is taken.
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    if (n == kFree) continue;
    ASSERT_EQ(::link((kept + std::to_string(n >> 12)).c_str(), nameOf(n).c_str()), 0) << n;
  }

  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(dir, "TMP", 0, name), kFree);
  EXPECT_EQ(std::string(name), nameOf(kFree));
  struct stat st;
  ASSERT_EQ(::stat(nameOf(kFree).c_str(), &st), 0);
  // One link and size 0 show that a new file was created at the free name, rather than a kept file
  // being linked or reused.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 0);

  for (unsigned group = 0; group < 16; ++group) {
    const std::string file = kept + std::to_string(group);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Group 0 has no name 0, group 0xB has no free name: 4096 links each, one more for the file.
    EXPECT_EQ(st.st_nlink, group == 0 || group == (kFree >> 12) ? 4096u : 4097u) << group;
    EXPECT_EQ(readHostFile(file), "someone else's file " + std::to_string(group)) << group;
  }
  // With every name taken, none is given.
  EXPECT_EQ(GetTempFileNameA(dir, "TMP", 0, name), 0u);
  // Once the free name is taken too, the search over all numbers fails with ERROR_FILE_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}
