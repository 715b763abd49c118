// The files the program writes in its own folders: a symbolic link planted at the final name is
// never written through (the write fails as at a name that may not be written, or, for the
// hive's temporary file, the link is replaced), and what is created is private to the user.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <applog.h>
#include <win32_host.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "fresh_prefix.h"

namespace {

const char kTargetText[] = "the link's target, as it was\n";
const char kContainer[] = "planted-link-test";

std::string appDataFile(const char *name) {
  char folder[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder), S_OK);
  return std::string(folder) + "\\Kovrin\\Quenlo\\" + name;
}

// Writes through the run-time library as the pickup does; false when the file did not open.
bool writeStream(const std::string &path, const char *mode) {
  FILE *file = std::fopen(path.c_str(), mode);
  if (!file) return false;
  std::fputs("written", file);
  return std::fclose(file) == 0;
}

bool writeWithCreateFile(const std::string &path, DWORD disposition) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const BOOL ok = WriteFile(file, "written", 7, &done, nullptr);
  CloseHandle(file);
  return ok == TRUE;
}

// A new key in a new container, stored through the key store's temporary file.
bool storeKey() {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextA(&prov, kContainer, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET))
    return false;
  HCRYPTKEY key = 0;
  const bool ok = CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key);
  if (ok) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  return ok;
}

bool setHiveValue() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kovrin\\Trelvik", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExA(key, "ProxyName", 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>("proxy"), 6);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

void writeHost(const std::string &host, const std::string &text) {
  FILE *file = std::fopen(host.c_str(), "wb");
  ASSERT_NE(file, nullptr) << host;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

void deleteContainer() {
  HCRYPTPROV prov = 0;
  CryptAcquireContextA(&prov, kContainer, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

bool makeParent(const std::string &host) {
  return win32::makeDirectories(host.substr(0, host.rfind('/')));
}

class WrittenFiles : public FreshPrefix {};

TEST_F(WrittenFiles, APlantedLinkIsNeverWrittenThrough) {
  struct Case {
    const char *what;
    std::function<std::string()> hostName;  // where the link is planted
    std::function<bool()> write;
    bool succeeds;  // the write goes on without the link
    DWORD error;    // the last error of a failed write, when the call reports one
  };
  const std::string certFile = appDataFile("tempCert.cer");
  const std::string backup = appDataFile("0A1B2C3D4E5F60718293A4B5C6D7E8F901234567.bin");
  const std::string pfx = "C:\\Temp\\certificate.p12";
  const std::string log = "C:\\Temp\\trelvik.log";
  const Case cases[] = {
      {"temporary certificate file", [&] { return win32::hostPath(certFile.c_str()); },
       [&] { return writeStream(certFile, "wb"); }, false, 0},
      {"key backup", [&] { return win32::hostPath(backup.c_str()); },
       [&] { return writeStream(backup, "wb"); }, false, 0},
      {"PKCS#12 file, replaced", [&] { return win32::hostPath(pfx.c_str()); },
       [&] { return writeWithCreateFile(pfx, CREATE_ALWAYS); }, false, ERROR_ACCESS_DENIED},
      {"PKCS#12 file, new", [&] { return win32::hostPath(pfx.c_str()); },
       [&] { return writeWithCreateFile(pfx, CREATE_NEW); }, false, ERROR_FILE_EXISTS},
      {"key container's temporary file",
       [&] { return prefix() + "/keys/rsa/" + kContainer + ".key.tmp." + std::to_string(::getpid()); },
       storeKey, false, 0},
      // The line is lost, as when the log cannot be opened.
      {"application log", [&] { return win32::hostPath(log.c_str()); },
       [] {
         logMessage("a line");
         return true;
       },
       true, 0},
      // The registry removes what it finds at its temporary name and writes a new file.
      {"hive's temporary file",
       [&] { return prefix() + "/user.reg.new-" + std::to_string(::getpid()); }, setHiveValue, true, 0},
  };
  const std::string target = prefix() + "/outside";
  for (const Case &c : cases) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling link" : ", link to a file"));
      const std::string name = c.hostName();
      ASSERT_TRUE(makeParent(name)) << name;
      ::unlink(target.c_str());
      if (!dangling) writeHost(target, kTargetText);
      ::unlink(name.c_str());
      ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;

      const bool written = c.write();
      const DWORD error = GetLastError();
      EXPECT_EQ(written, c.succeeds);
      if (c.error) {
        EXPECT_EQ(error, c.error);
      }

      struct stat st;
      if (dangling) {
        EXPECT_NE(::lstat(target.c_str(), &st), 0) << "the link's target was created";
      } else {
        EXPECT_EQ(readHostFile(target), kTargetText);
      }
      ::unlink(name.c_str());
      deleteContainer();
    }
  }
  // The hive's write went on into a file of its own.
  EXPECT_NE(readHostFile(prefix() + "/user.reg").find("\"ProxyName\"=\"proxy\""), std::string::npos);
}

TEST_F(WrittenFiles, NewFilesArePrivateToTheUser) {
  ::umask(022);
  struct Case {
    const char *what;
    std::function<bool()> write;
    std::function<std::string()> hostName;
  };
  const std::string certFile = appDataFile("tempCert.cer");
  const std::string pfx = "C:\\Temp\\certificate.p12";
  const std::string log = "C:\\Temp\\trelvik.log";
  const Case cases[] = {
      {"written stream", [&] { return writeStream(certFile, "wb"); },
       [&] { return win32::hostPath(certFile.c_str()); }},
      {"appended stream", [&] { return writeStream(log, "a+"); },
       [&] { return win32::hostPath(log.c_str()); }},
      {"file made by CreateFileA", [&] { return writeWithCreateFile(pfx, CREATE_NEW); },
       [&] { return win32::hostPath(pfx.c_str()); }},
      {"key container", storeKey, [&] { return prefix() + "/keys/rsa/" + kContainer + ".key"; }},
      {"hive", setHiveValue, [&] { return prefix() + "/user.reg"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(makeParent(c.hostName()));
    ASSERT_TRUE(c.write());
    struct stat st;
    ASSERT_EQ(::stat(c.hostName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

}  // namespace
