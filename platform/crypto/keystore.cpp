// Container files: a short header naming the container, then one PKCS#8 PEM block per key,
// each preceded by a line with its key spec and whether it may be exported:
//
//   sandivo key container 1
//   name <container name>
//   key signature exportable
//   -----BEGIN PRIVATE KEY-----
//   ...
//
// Files are written to a temporary name (0600) and renamed, so a reader never sees half a file.

#include "keystore.h"

#include <win32_host.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace wincrypt {
namespace keystore {

namespace {

const char kMagic[] = "sandivo key container 1";
const char kSuffix[] = ".key";

bool makeFolder(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileOf(const std::string &name) { return folder() + "/" + name + kSuffix; }

bool writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Replaces the container file with `text` atomically.
HRESULT writeFile(const std::string &name, const std::string &text) {
    std::string path = fileOf(name);
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return NTE_FAIL;
    bool ok = writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return NTE_FAIL;
    }
    return 0;
}

HRESULT readFile(const std::string &name, SecureString &text) {
    int fd = ::open(fileOf(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NTE_BAD_KEYSET;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.value.append(buf, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buf, sizeof buf);
    ::close(fd);
    return 0;
}

const char *specWord(DWORD spec) { return spec == AT_SIGNATURE ? "signature" : "exchange"; }

HRESULT serialize(const std::string &name, const std::vector<StoredKey> &keys,
                  SecureString &out) {
    out.value = std::string(kMagic) + "\nname " + name + "\n";
    for (const StoredKey &k : keys) {
        out.value += std::string("key ") + specWord(k.keySpec) +
                     (k.exportable ? " exportable\n" : " fixed\n");
        BIO *bio = BIO_new(BIO_s_secmem());
        if (!bio) return NTE_NO_MEMORY;
        if (!PEM_write_bio_PrivateKey(bio, k.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
            BIO_free(bio);
            return NTE_FAIL;
        }
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        out.value.append(data, static_cast<size_t>(n));
        BIO_free(bio);  // a secure-memory BIO clears itself
    }
    return 0;
}

}  // namespace

std::string folder() {
    std::string f = win32::prefixDir() + "/keys/rsa";
    makeFolder(f);
    return f;
}

HRESULT checkName(const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.size() > MAX_PATH)
        return NTE_BAD_KEYSET_PARAM;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return NTE_BAD_KEYSET_PARAM;
    return 0;
}

std::string defaultName() {
    std::string user;
    if (const struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
    if (user.empty())
        if (const char *u = std::getenv("USER")) user = u;
    if (checkName(user) != 0) user = "default";
    return user;
}

bool exists(const std::string &name) {
    struct stat st;
    return ::stat(fileOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT create(const std::string &name) {
    // O_EXCL makes two concurrent creations of one name meet NTE_EXISTS, not each other.
    int fd = ::open(fileOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? NTE_EXISTS : NTE_FAIL;
    std::string text = std::string(kMagic) + "\nname " + name + "\n";
    bool ok = writeAll(fd, text.data(), text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(fileOf(name).c_str());
        return NTE_FAIL;
    }
    return 0;
}

HRESULT remove(const std::string &name) {
    if (::unlink(fileOf(name).c_str()) != 0) return errno == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL;
    return 0;
}

HRESULT load(const std::string &name, std::vector<StoredKey> &keys) {
    keys.clear();
    SecureString text;
    if (HRESULT rc = readFile(name, text)) return rc;
    std::istringstream in(text.value);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return NTE_KEYSET_ENTRY_BAD;
    StoredKey pending;
    bool inKey = false;
    SecureString pem;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "key ") == 0) {
            pending = StoredKey();
            pending.keySpec = line.compare(4, 9, "signature") == 0 ? AT_SIGNATURE : AT_KEYEXCHANGE;
            pending.exportable = line.find(" exportable") != std::string::npos;
            inKey = true;
            pem.value.clear();
            continue;
        }
        if (!inKey) continue;
        pem.value += line + "\n";
        if (line.compare(0, 9, "-----END ") == 0) {
            BIO *bio = BIO_new_mem_buf(pem.value.data(), static_cast<int>(pem.value.size()));
            EVP_PKEY *pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
            BIO_free(bio);
            OPENSSL_cleanse(&pem.value[0], pem.value.size());
            pem.value.clear();
            inKey = false;
            if (!pkey) return NTE_KEYSET_ENTRY_BAD;
            pending.pkey = ownPkey(pkey);
            keys.push_back(pending);
        }
    }
    if (!line.empty()) OPENSSL_cleanse(&line[0], line.size());
    return 0;
}

HRESULT store(const std::string &name, const StoredKey &key) {
    std::vector<StoredKey> keys;
    if (HRESULT rc = load(name, keys)) return rc;
    bool replaced = false;
    for (StoredKey &k : keys)
        if (k.keySpec == key.keySpec) {
            k = key;
            replaced = true;
        }
    if (!replaced) keys.push_back(key);
    SecureString text;
    if (HRESULT rc = serialize(name, keys, text)) return rc;
    return writeFile(name, text.value);
}

std::vector<std::string> list() {
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder().c_str());
    if (!dir) return names;
    const size_t suffix = std::strlen(kSuffix);
    while (struct dirent *e = ::readdir(dir)) {
        std::string f = e->d_name;
        if (f.size() > suffix && f.compare(f.size() - suffix, suffix, kSuffix) == 0)
            names.push_back(f.substr(0, f.size() - suffix));
    }
    ::closedir(dir);
    return names;
}

}  // namespace keystore
}  // namespace wincrypt
