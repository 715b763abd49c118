// Helpers for the program's tests: what a pickup has made before the server's answer, files of
// the test's prefix, string-table texts, and external readers.
#pragma once

#include "QuenloDlg.h"

#include <string>
#include <vector>

namespace pickup_test {

// What the pickup makes before the backup: a new container in the software provider, a
// 3072-bit exportable signature key and a request signed with it, into the dialog's members.
void makeKeyAndRequest(CQuenloDlg &dlg);

// Host path of a platform path ("C:\...") in the test's prefix.
std::string hostPath(const CString &platformPath);

// Runs a shell command; returns its exit code and stores standard output and error in `output`.
int run(const std::string &command, std::string *output = nullptr);

// Whether a container of that name exists in the software provider.
bool containerExists(const CString &name);

// The test's private prefix ($SANDIVO_PREFIX).
std::string prefix();
// A string-table text, and one formatted with the arguments of its format.
std::string loaded(UINT id);
std::string formatted(UINT id, ...);

// The 24-byte Triple-DES key that the key backup derives from a pass phrase (SHA-1 over 150
// repetitions of it, then one SHA-1 each of the 0x36 and 0x5C pads combined with that digest),
// computed with OpenSSL alone.
std::vector<unsigned char> backupCipherKey(const std::string &passPhrase);

std::vector<unsigned char> readFile(const std::string &path);
std::string readText(const std::string &path);
void writeFile(const std::string &path, const std::vector<unsigned char> &data);
bool fileExists(const std::string &path);
// The names in a folder in sorted order (none for a missing folder), without "." and "..".
std::vector<std::string> filesIn(const std::string &folder);

}  // namespace pickup_test
