#include "TlsCredentials.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "CertificateServer.h"
#include "codecs.h"

char *g_tlsKeyFile = nullptr;
char *g_tlsCaFile = nullptr;
char g_tlsKeyPassword[TLS_PASSWORD_SIZE] = {0};

void wipeSecret(void *buffer, size_t size)
{
  // volatile, so that the stores survive even when the memory is released right after.
  volatile unsigned char *p = static_cast<volatile unsigned char *>(buffer);
  while (size--)
    *p++ = 0;
}

namespace {

// The REG_SZ value `name` of the credential key, without its terminator; empty when the key
// or the value is missing or is not text.
std::vector<char> readStoredText(const char *name)
{
  std::vector<char> text;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TLS_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return text;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size > 0)
  {
    text.resize(size);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ)
    {
      wipeSecret(text.data(), text.size());
      text.clear();
    }
    else
    {
      text.resize(strnlen(text.data(), size));
    }
  }
  RegCloseKey(key);
  return text;
}

// Decodes a stored base64 text into a new temporary file and returns its path.
char *writeStoredFile(const char *name)
{
  std::vector<char> text = readStoredText(name);
  if (text.empty())
    return nullptr;

  std::vector<unsigned char> work(text.size());
  unsigned int length = 0;
  int decoded = base64Decode(text.data(), static_cast<unsigned int>(text.size()), work.data(),
                             static_cast<unsigned int>(work.size()), &length);
  wipeSecret(text.data(), text.size());
  if (decoded != 0)
  {
    wipeSecret(work.data(), work.size());
    return nullptr;
  }

  char *path = new char[TLS_PATH_SIZE];
  char folder[TLS_PATH_SIZE];
  // GetTempFileNameA creates the file new and private to the user; nobody can have it open.
  if (GetTempPathA(sizeof folder, folder) == 0 ||
      GetTempFileNameA(folder, "TMP", 0, path) == 0)
  {
    wipeSecret(work.data(), work.size());
    delete[] path;
    return nullptr;
  }

  FILE *file = fopen(path, "wb");
  bool written = file != nullptr && fwrite(work.data(), 1, length, file) == length;
  if (file != nullptr && fclose(file) != 0)
    written = false;
  wipeSecret(work.data(), work.size());
  if (!written)
  {
    _unlink(path);
    delete[] path;
    return nullptr;
  }
  return path;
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

char *tlsKeyPassword()
{
  char *result = new char[TLS_PATH_SIZE];
  result[0] = '\0';
  std::vector<char> text = readStoredText(TLS_KEY_PASSPHRASE_VALUE);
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
  wipeSecret(text.data(), text.size());
  wipeSecret(work.data(), work.size());
  return result;
}

void CCertificateServer::setupTls()
{
  // A set-up left over from an earlier object must not leak its files.
  removeTlsFiles();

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
  wipeSecret(text, TLS_PATH_SIZE);
  delete[] text;

  soap_ssl_init();

  m_soap->recv_timeout = TLS_CALL_TIMEOUT;
  m_soap->send_timeout = TLS_CALL_TIMEOUT;
  m_soap->connect_timeout = TLS_CALL_TIMEOUT;
  m_soap->accept_timeout = TLS_CALL_TIMEOUT;

  g_tlsKeyFile = writeTlsKeyFile();
  if (g_tlsKeyFile == nullptr)
    return;
  g_tlsCaFile = writeTlsCaFile();
  if (g_tlsCaFile == nullptr)
    return;
  // The context is built at once: the key is read and decrypted now. A failure is recorded in
  // the context and shows in the call, which then cannot complete the handshake.
  soap_ssl_client_context(m_soap,
                          TLS_CLIENT_FLAGS,  // verify the server and its host name, TLS 1.0-1.3
                          g_tlsKeyFile,      // client certificate, chain and encrypted key (PEM)
                          g_tlsKeyPassword,  // pass phrase of that key
                          g_tlsCaFile,       // trusted CA certificates (PEM)
                          nullptr,           // no CA directory
                          nullptr);          // no random file: the TLS library seeds itself
}

void CCertificateServer::removeTlsFiles()
{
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
  memset(g_tlsKeyPassword, 'X', sizeof g_tlsKeyPassword);
  g_tlsKeyPassword[0] = '\0';
  g_tlsKeyPassword[TLS_PASSWORD_SIZE - 1] = '\0';
}
