// The TLS credentials of the certificate-server call and their process-wide state.
//
// The operator installs three texts under HKEY_LOCAL_MACHINE\Software\Kovrin\Trelvik (REG_SZ):
//   "TLSClientKey"      base64 of a PEM file: client certificate, its chain, then the client's
//                       private key encrypted under the pass phrase
//   "TLSTrustedCAs"     base64 of a PEM file with the CA certificates the server must chain to
//   "TLSKeyPassphrase"  base64 of the pass phrase in the scrambled-hex form (scrambledHexEncode)
// For one call the first two are written to new temporary files, private to the user, and the
// pass phrase is decoded into g_tlsKeyPassword; removeTlsFiles undoes all three.
//
// Each temporary file is noted, with its identity (volume and file index), in its process's
// record beside it (tlsFilesRecordName in the temporary folder) before anything is written into
// it. A call that is interrupted (the process killed) leaves its files and the record; the next
// setupTls of any process deletes, for each record of a process that no longer runs, every noted
// file that is still the very file noted, and nothing else. The records of running processes,
// whose calls may be under way, are left alone.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#define TLS_SETTINGS_KEY "Software\\Kovrin\\Trelvik"
#define TLS_CLIENT_KEY_VALUE "TLSClientKey"
#define TLS_TRUSTED_CAS_VALUE "TLSTrustedCAs"
#define TLS_KEY_PASSPHRASE_VALUE "TLSKeyPassphrase"

// TLS 1.2 and 1.3 (1.0 and 1.1 are deprecated; the TLS library's configuration may still allow
// them), the server's chain verified and the server's host name checked against its
// certificate. The runtime is told to leave the TLS library's default trust locations alone
// (0x0010): setupTls adds them itself, read once per process when a chain first needs them.
#define TLS_CLIENT_FLAGS 0x0C11

// Seconds for connect, send, receive and accept.
#define TLS_CALL_TIMEOUT 30

#define TLS_PATH_SIZE 260
#define TLS_PASSWORD_SIZE 256

// The record of one process's temporary TLS files, in the temporary folder: the prefix, the
// process id in decimal, the suffix.
#define TLS_FILES_RECORD_PREFIX "TrelvikTls."
#define TLS_FILES_RECORD_SUFFIX ".rec"

extern char *g_tlsKeyFile;   // path of the temporary key file, null when there is none
extern char *g_tlsCaFile;    // path of the temporary CA file, null when there is none
extern char g_tlsKeyPassword[TLS_PASSWORD_SIZE];

// Each returns a new TLS_PATH_SIZE buffer (the caller releases it with delete[]), or null when
// the setting is absent or the file could not be made.
char *writeTlsKeyFile();
char *writeTlsCaFile();
// The stored pass-phrase text, base64-decoded (still scrambled), NUL-terminated, in a new
// TLS_PATH_SIZE buffer; empty when the setting is absent.
char *tlsKeyPassword();

// The name of the record of process `pid`'s temporary TLS files.
std::string tlsFilesRecordName(DWORD pid);
