// The files beside a key backup. The backup of a pickup's key is "<40 hex>.bin" in the backup
// folder; beside it lie the room taken for its certificate before the call ("<40 hex>.new") and
// the certificate kept for it ("<40 hex>.cer"). A pickup that runs alone names its certificate
// "tempCert.cer" in the same folder. Each of these names is made here and nowhere else, so that
// the places that make these files and the places that look for them cannot drift apart.
#pragma once

#include <afx.h>
#include <windows.h>

#include <vector>

// The extensions of a key backup's name, of the certificate kept beside it and of the room
// taken for its certificate.
extern const char kBackupExtension[];
extern const char kKeptCertificateExtension[];
extern const char kReservationExtension[];
// The extension of the name a pickup moves a file to that it takes away (asideOf).
extern const char kAsideExtension[];
// The name a running pickup gives its certificate when no other copy holds it.
extern const char kTemporaryCertificateName[];

// The certificate kept beside the backup at `backupPath`: "<40 hex>.cer".
CString keptCertificateOf(const CString &backupPath);
// The room taken for the certificate of the backup at `backupPath`: "<40 hex>.new".
CString reservationOf(const CString &backupPath);
// A name that only the pickup of the backup at `backupPath` uses, "<40 hex>.old": a file it
// takes away from a name other copies may fill, to be judged and removed where no other copy
// can put anything meanwhile.
CString asideOf(const CString &backupPath);
// The backup that the file `besidePath` ("<40 hex>.cer" or ".new") lies beside: "<40 hex>.bin".
CString backupOf(const CString &besidePath);
// tempCert.cer in `folder`.
CString temporaryCertificateIn(const CString &folder);

// Whether a file step failed because there is no such file (or folder on its way).
bool notFound(DWORD error);
// The whole file, read without following a link at its name. 0 when read, with no bytes when it
// is empty or too large to be a certificate; else the error of the step that failed.
DWORD readCertificateFile(const CString &path, std::vector<BYTE> &bytes);
// Whether the two files hold the same bytes; false when either cannot be read.
bool sameBytes(const CString &a, const CString &b);
// Whether the file holds nothing but zeros: space reserved that no certificate filled. false
// when it cannot be read.
bool unfilled(const CString &path);
// The names of the files in `folder` whose names end in `extension` (".cer"), or of all files for
// an empty one, sorted; a missing folder has none. One listing.
std::vector<CString> filesOf(const CString &folder, const char *extension = "");
// Whether the file name ends in `extension`.
bool hasExtension(const CString &name, const char *extension);
// Gives the file at `from` the name `kept` without replacing anything there, and flushes their
// folder; a copy already at `kept` with the same bytes makes `from` go, once the kept one is
// known to be on the disk. Empty when done, else the log text of why `from` stays.
CString keepAs(const CString &from, const CString &kept);
