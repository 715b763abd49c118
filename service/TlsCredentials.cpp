#include "TlsCredentials.h"

#include <windows.h>
#include <io.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CertificateServer.h"
#include "codecs.h"

char *g_tlsKeyFile = nullptr;
char *g_tlsCaFile = nullptr;
char g_tlsKeyPassword[TLS_PASSWORD_SIZE] = {0};

namespace {

// Bytes read at the first try of a stored text: a key file with its chain fits, so one query
// reads it; a longer text takes a second query with the size the first one gave.
const DWORD kStoredTextFirstRead = 16 * 1024;

// The folder of the record that this process writes now; empty when it writes none.
char s_recordFolder[TLS_PATH_SIZE] = {0};

// The credential key, opened for reading for as long as this object lives; `key` is null when
// the key is missing.
struct TlsSettingsKey
{
  HKEY key = nullptr;

  TlsSettingsKey()
  {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TLS_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
      key = nullptr;
  }
  ~TlsSettingsKey()
  {
    if (key != nullptr)
      RegCloseKey(key);
  }
  TlsSettingsKey(const TlsSettingsKey &) = delete;
  TlsSettingsKey &operator=(const TlsSettingsKey &) = delete;
};

// The REG_SZ value `name` of the credential key, without its terminator; empty when the key
// or the value is missing or is not text.
std::vector<char> readStoredText(HKEY key, const char *name)
{
  std::vector<char> text;
  if (key == nullptr)
    return text;
  text.resize(kStoredTextFirstRead);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(text.size());
  LONG status =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  if (status == ERROR_MORE_DATA && type == REG_SZ)
  {
    SecureZeroMemory(text.data(), text.size());
    text.resize(size);
    status =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  }
  if (status != ERROR_SUCCESS || type != REG_SZ || size == 0 || size > text.size())
  {
    SecureZeroMemory(text.data(), text.size());
    text.clear();
    return text;
  }
  const size_t length = strnlen(text.data(), size);
  SecureZeroMemory(text.data() + length, size - length);
  text.resize(length);
  return text;
}

// The temporary folder, with its trailing separator; false when the platform gives none or it
// does not fit the buffer (the platform then returns the size it needs and writes nothing).
bool tempFolder(char (&folder)[TLS_PATH_SIZE])
{
  const DWORD length = GetTempPathA(sizeof folder, folder);
  return length != 0 && length < sizeof folder;
}

// Volume serial number and file index: together they name one file while it exists.
struct FileIdentity
{
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
};

bool identityOf(const char *path, FileIdentity &identity)
{
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known)
    return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.indexHigh = info.nFileIndexHigh;
  identity.indexLow = info.nFileIndexLow;
  return true;
}

// A name that GetTempFileNameA makes with the prefix "TMP": "TMP", one to four hex digits,
// ".TMP". Nothing else is ever deleted on the record's word.
bool isTempFileName(const char *name)
{
  if (strncmp(name, "TMP", 3) != 0)
    return false;
  size_t digits = 0;
  while (strchr("0123456789ABCDEF", name[3 + digits]) != nullptr && name[3 + digits] != '\0')
    ++digits;
  return digits >= 1 && digits <= 4 && strcmp(name + 3 + digits, ".TMP") == 0;
}

// Notes a temporary file of `folder` in this process's record, before anything secret is written
// to it.
void recordTlsFile(const char *folder, const char *path)
{
  FileIdentity identity;
  const size_t folderLength = strlen(folder);
  if (strncmp(path, folder, folderLength) != 0 || !identityOf(path, identity))
    return;
  const std::string record = std::string(folder) + tlsFilesRecordName(GetCurrentProcessId());
  FILE *file = fopen(record.c_str(), "ab");
  if (file == nullptr)
    return;
  fprintf(file, "%08X %08X %08X %s\n", identity.volume, identity.indexHigh, identity.indexLow,
          path + folderLength);
  fclose(file);
  strcpy(s_recordFolder, folder);
}

// Decodes a stored base64 text of `key` into a new temporary file in `folder` (null when there
// is none) and returns its path.
char *writeStoredFile(HKEY key, const char *name, const char *folder)
{
  std::vector<char> text = readStoredText(key, name);
  if (text.empty())
    return nullptr;

  std::vector<unsigned char> work(text.size());
  unsigned int length = 0;
  int decoded = base64Decode(text.data(), static_cast<unsigned int>(text.size()), work.data(),
                             static_cast<unsigned int>(work.size()), &length);
  SecureZeroMemory(text.data(), text.size());
  if (decoded != 0)
  {
    SecureZeroMemory(work.data(), work.size());
    return nullptr;
  }

  char *path = new char[TLS_PATH_SIZE];
  // GetTempFileNameA creates the file new and private to the user; nobody can have it open.
  if (folder == nullptr || GetTempFileNameA(folder, "TMP", 0, path) == 0)
  {
    SecureZeroMemory(work.data(), work.size());
    delete[] path;
    return nullptr;
  }
  recordTlsFile(folder, path);

  // The file is new and empty, so it is written in place, not truncated: a file system may write
  // a truncated file out as soon as it is closed, which makes the write and the deletion after
  // the call cost far more than the call's own work. Whatever the file holds at the end must be
  // the decoded bytes and nothing more.
  FILE *file = fopen(path, "r+b");
  bool written = file != nullptr && fwrite(work.data(), 1, length, file) == length &&
                 fseek(file, 0, SEEK_END) == 0 && ftell(file) == static_cast<long>(length);
  if (file != nullptr && fclose(file) != 0)
    written = false;
  SecureZeroMemory(work.data(), work.size());
  if (!written)
  {
    _unlink(path);
    delete[] path;
    return nullptr;
  }
  return path;
}

// The TLS library's default trust locations (its CA bundle and its hashed CA folder, or what
// SSL_CERT_FILE and SSL_CERT_DIR name), read once per process and only when a chain needs them:
// parsing the whole bundle costs more than the rest of a call, and the stored CA list verifies
// the server's chain without them. Never freed, like the library's own initialisation.
X509_STORE *defaultTrust()
{
  static X509_STORE *const store = [] {
    X509_STORE *s = X509_STORE_new();
    // A missing bundle or folder is no error: whatever exists is used.
    if (s != nullptr)
      X509_STORE_set_default_paths(s);
    ERR_clear_error();
    return s;
  }();
  return store;
}

// Lookup of a call's trust store: the certificates of the default locations with the subject
// asked for, copied into the call's store (so that every one of them is found afterwards).
int lookUpDefaultTrust(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, const X509_NAME *name,
                       X509_OBJECT *result)
{
  X509_STORE *defaults = defaultTrust();
  if (type != X509_LU_X509 || defaults == nullptr || name == nullptr)
    return 0;
  X509_STORE_CTX *search = X509_STORE_CTX_new();
  if (search == nullptr)
    return 0;
  STACK_OF(X509) *found = nullptr;
  if (X509_STORE_CTX_init(search, defaults, nullptr, nullptr) == 1)
    found = X509_STORE_CTX_get1_certs(search, name);
  X509_STORE_CTX_free(search);
  int ok = 0;
  if (found != nullptr)
  {
    X509_STORE *target = X509_LOOKUP_get_store(lookup);
    for (int i = 0; i < sk_X509_num(found); ++i)
    {
      if (target != nullptr)
        X509_STORE_add_cert(target, sk_X509_value(found, i));
    }
    if (sk_X509_num(found) > 0)
      ok = X509_OBJECT_set1_X509(result, sk_X509_value(found, 0));
    sk_X509_pop_free(found, X509_free);
  }
  ERR_clear_error();
  return ok;
}

// Adds the default trust locations to a TLS client context's store, as a lookup: the library
// asks it only for an issuer that the store does not hold, and only then are they read.
void addDefaultTrust(SSL_CTX *context)
{
  static X509_LOOKUP_METHOD *const method = [] {
    X509_LOOKUP_METHOD *m = X509_LOOKUP_meth_new("default trust, loaded once");
    if (m != nullptr && X509_LOOKUP_meth_set_get_by_subject(m, lookUpDefaultTrust) != 1)
    {
      X509_LOOKUP_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  X509_STORE *store = context != nullptr ? SSL_CTX_get_cert_store(context) : nullptr;
  if (store != nullptr && method != nullptr)
    X509_STORE_add_lookup(store, method);
}

// Whether the process `pid` still runs. A process that cannot be asked (another user's) counts
// as running.
bool processRuns(DWORD pid)
{
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  const DWORD error = GetLastError();
  if (process == nullptr)
    return error != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return !known || code == STILL_ACTIVE;
}

// The process id in a record's name; false for a name of another form.
bool recordOwner(const char *name, DWORD &pid)
{
  const size_t prefix = strlen(TLS_FILES_RECORD_PREFIX);
  const size_t suffix = strlen(TLS_FILES_RECORD_SUFFIX);
  const size_t length = strlen(name);
  if (length <= prefix + suffix || length > prefix + 10 + suffix ||
      strncmp(name, TLS_FILES_RECORD_PREFIX, prefix) != 0 ||
      strcmp(name + length - suffix, TLS_FILES_RECORD_SUFFIX) != 0)
    return false;
  unsigned long long value = 0;
  for (const char *c = name + prefix; c < name + length - suffix; ++c)
  {
    if (*c < '0' || *c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (value > 0xFFFFFFFFull)
    return false;
  pid = static_cast<DWORD>(value);
  return true;
}

// Deletes the files that the record `name` of `folder` notes, where each is still the very file
// noted, then the record.
void sweepRecord(const char *folder, const char *name)
{
  const std::string record = std::string(folder) + name;
  FILE *file = fopen(record.c_str(), "rb");
  if (file == nullptr)
    return;
  char line[TLS_PATH_SIZE + 64];
  while (fgets(line, sizeof line, file) != nullptr)
  {
    FileIdentity noted;
    char notedName[TLS_PATH_SIZE];
    if (sscanf(line, "%8X %8X %8X %259s", &noted.volume, &noted.indexHigh, &noted.indexLow,
               notedName) != 4 ||
        !isTempFileName(notedName))
      continue;
    const std::string path = std::string(folder) + notedName;
    FileIdentity found;
    // A file that took the name since is somebody else's: only the very file noted goes.
    if (identityOf(path.c_str(), found) && found.volume == noted.volume &&
        found.indexHigh == noted.indexHigh && found.indexLow == noted.indexLow)
      DeleteFileA(path.c_str());
  }
  fclose(file);
  DeleteFileA(record.c_str());
}

// Sweeps the records in `folder` of processes that no longer run. A record under this process's
// own id is an earlier process's (this one's own went with its last call).
void removeLeftoverTlsFiles(const char *folder)
{
  const DWORD self = GetCurrentProcessId();
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(
      (std::string(folder) + TLS_FILES_RECORD_PREFIX "*" TLS_FILES_RECORD_SUFFIX).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do
  {
    DWORD pid = 0;
    if (recordOwner(found.cFileName, pid) && (pid == self || !processRuns(pid)))
      sweepRecord(folder, found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

// Deletes the temporary TLS files that interrupted earlier calls left, as their records name
// them, and the records.
void removeLeftoverTlsFiles()
{
  char folder[TLS_PATH_SIZE];
  if (tempFolder(folder))
    removeLeftoverTlsFiles(folder);
}

// The stored text `name` in a new temporary file of the temporary folder.
char *writeStoredFile(const char *name)
{
  char folder[TLS_PATH_SIZE];
  const bool haveFolder = tempFolder(folder);
  TlsSettingsKey settings;
  return writeStoredFile(settings.key, name, haveFolder ? folder : nullptr);
}

}  // namespace

char *writeTlsKeyFile()
{
  return writeStoredFile(TLS_CLIENT_KEY_VALUE);
}

char *writeTlsCaFile()
{
  return writeStoredFile(TLS_TRUSTED_CAS_VALUE);
}

std::string tlsFilesRecordName(DWORD pid)
{
  return TLS_FILES_RECORD_PREFIX + std::to_string(pid) + TLS_FILES_RECORD_SUFFIX;
}

char *tlsKeyPassword()
{
  char *result = new char[TLS_PATH_SIZE];
  result[0] = '\0';
  TlsSettingsKey settings;
  std::vector<char> text = readStoredText(settings.key, TLS_KEY_PASSPHRASE_VALUE);
  if (text.empty())
    return result;

  std::vector<char> work(text.size() + 1);
  unsigned int length = 0;
  if (base64Decode(text.data(), static_cast<unsigned int>(text.size()),
                   reinterpret_cast<unsigned char *>(work.data()),
                   static_cast<unsigned int>(work.size()), &length) == 0)
  {
    work[length] = '\0';
    strncpy(result, work.data(), TLS_PATH_SIZE - 1);
    result[TLS_PATH_SIZE - 1] = '\0';
  }
  SecureZeroMemory(text.data(), text.size());
  SecureZeroMemory(work.data(), work.size());
  return result;
}

void CCertificateServer::setupTls()
{
  // A set-up left over from an earlier object must not leak its files, nor may an earlier
  // process's.
  removeTlsFiles();
  removeLeftoverTlsFiles();

  char *text = tlsKeyPassword();
  int length = static_cast<int>(strlen(text));
  // Every two hex digits give one byte, so a text of at most 259 characters fits with room
  // for the terminator.
  int n = scrambledHexDecode(text, length, reinterpret_cast<unsigned char *>(g_tlsKeyPassword));
  if (n < 0)
    n = 0;
  if (n > TLS_PASSWORD_SIZE - 1)
    n = TLS_PASSWORD_SIZE - 1;
  g_tlsKeyPassword[n] = '\0';
  SecureZeroMemory(text, TLS_PATH_SIZE);
  delete[] text;

  if (m_soap == nullptr)
    return;

  soap_ssl_init();

  m_soap->recv_timeout = TLS_CALL_TIMEOUT;
  m_soap->send_timeout = TLS_CALL_TIMEOUT;
  m_soap->connect_timeout = TLS_CALL_TIMEOUT;
  m_soap->accept_timeout = TLS_CALL_TIMEOUT;

  // The key file, and only with it the CA file.
  g_tlsKeyFile = writeTlsKeyFile();
  if (g_tlsKeyFile != nullptr)
    g_tlsCaFile = writeTlsCaFile();
  if (g_tlsCaFile == nullptr)
    return;
  // The context is built at once: the key is read and decrypted now. A failure is recorded in
  // the context and shows in the call, which then cannot complete the handshake.
  soap_ssl_client_context(m_soap,
                          TLS_CLIENT_FLAGS,  // verify the server and its host name, TLS 1.2-1.3
                          g_tlsKeyFile,      // client certificate, chain and encrypted key (PEM)
                          g_tlsKeyPassword,  // pass phrase of that key
                          g_tlsCaFile,       // trusted CA certificates (PEM)
                          nullptr,           // no CA directory
                          nullptr);          // no random file: the TLS library seeds itself
  addDefaultTrust(m_soap->ctx);
}

void CCertificateServer::removeTlsFiles()
{
  const bool made = g_tlsKeyFile != nullptr || g_tlsCaFile != nullptr;
  if (g_tlsKeyFile != nullptr)
  {
    _unlink(g_tlsKeyFile);
    delete[] g_tlsKeyFile;
    g_tlsKeyFile = nullptr;
  }
  if (g_tlsCaFile != nullptr)
  {
    _unlink(g_tlsCaFile);
    delete[] g_tlsCaFile;
    g_tlsCaFile = nullptr;
  }
  // The record goes from the folder it was written in.
  if (made && s_recordFolder[0] != '\0')
    DeleteFileA((std::string(s_recordFolder) + tlsFilesRecordName(GetCurrentProcessId())).c_str());
  s_recordFolder[0] = '\0';
  memset(g_tlsKeyPassword, 'X', sizeof g_tlsKeyPassword);
  g_tlsKeyPassword[0] = '\0';
  g_tlsKeyPassword[TLS_PASSWORD_SIZE - 1] = '\0';
}
