// Helpers shared by the cryptography tests: running the independent readers (openssl,
// pk12util) and small byte utilities.
#pragma once

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<BYTE>;

// Runs a shell command (stderr joined to stdout); returns its exit status, output in *out.
inline int run(const std::string &command, std::string *out = nullptr) {
    std::string text;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void writeFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Exports a key blob with the two-call convention; empty on failure.
inline Bytes exportKey(HCRYPTKEY key, DWORD type) {
    DWORD size = 0;
    if (!CryptExportKey(key, 0, type, 0, nullptr, &size)) return Bytes();
    Bytes blob(size);
    if (!CryptExportKey(key, 0, type, 0, blob.data(), &size)) return Bytes();
    blob.resize(size);
    return blob;
}

// The modulus that `openssl rsa` reads from a file ("Modulus=..." line), or the error text.
inline std::string opensslModulus(const std::string &args) {
    std::string out;
    run("openssl rsa " + args + " -noout -modulus", &out);
    return out;
}

}  // namespace cryptotest
