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
// A writer killed before its rename leaves its temporary file, named after its process; the
// next write removes those of processes that no longer run.
// No file of the store is opened through a symbolic link at its name: a link planted there
// would carry the private keys elsewhere.

#include "keystore.h"

#include <win32_host.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wincrypt {
namespace keystore {

namespace {

const char kMagic[] = "sandivo key container 1";
const char kSuffix[] = ".key";
const char kTemporary[] = ".key.tmp.";  // then the writer's process id

std::string temporaryOf(const std::string &path) { return path + ".tmp." + std::to_string(::getpid()); }

// Empty when the store has no folder (no prefix): every call on it then fails.
std::string fileOf(const std::string &name) {
    const std::string f = folder();
    return f.empty() ? f : f + "/" + name + kSuffix;
}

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

std::string stampOf(const struct stat &st) {
    // Writes replace the file by rename, so the inode alone changes with every write.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// Replaces the container file with `text` atomically; `stampOut` gets the new file's stamp
// (the rename keeps inode, size and modification time).
HRESULT writeFile(const std::string &name, const SecureBytes &text, std::string &stampOut) {
    std::string path = fileOf(name);
    if (path.empty()) return NTE_FAIL;
    std::string tmp = temporaryOf(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return NTE_FAIL;
    bool ok = writeAll(fd, reinterpret_cast<const char *>(text.data()), text.size()) && ::fsync(fd) == 0;
    struct stat st;
    ok = ok && ::fstat(fd, &st) == 0;
    if (ok) stampOut = stampOf(st);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return NTE_FAIL;
    }
    return 0;
}

void appendText(SecureBytes &out, const std::string &text) {
    out.append(reinterpret_cast<const BYTE *>(text.data()), text.size());
}

// Reads a whole container file; the buffer holds private keys and is wiped when dropped.
HRESULT readFile(const std::string &name, SecureBytes &text) {
    int fd = ::open(fileOf(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return NTE_BAD_KEYSET;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > (1 << 24)) {
        ::close(fd);
        return NTE_KEYSET_ENTRY_BAD;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return 0;
}

// Serialises read-modify-write of container files between processes.
class StoreLock {
public:
    StoreLock() : m_fd(-1) {
        const std::string f = folder();
        if (!f.empty()) m_fd = ::open((f + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StoreLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    int m_fd;
};

// Reads the PKCS#8 PEM block of an RSA key at the start of `bio` without OpenSSL's decoder
// search, which costs more than the rest of loading a container; null when the block is not
// that (the caller then lets OpenSSL read it).
EVP_PKEY *readRsaPkcs8(BIO *bio) {
    char *name = nullptr;
    unsigned char *der = nullptr;
    long len = 0;
    if (!PEM_bytes_read_bio_secmem(&der, &len, &name, PEM_STRING_PKCS8INF, bio, nullptr, nullptr)) return nullptr;
    OPENSSL_free(name);
    EVP_PKEY *pkey = nullptr;
    // PrivateKeyInfo: version, rsaEncryption with NULL parameters, the RSAPrivateKey in an
    // OCTET STRING; its nine INTEGERs: version, n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
    der::Element info, version, algorithm, oid, octets, rsa;
    const BYTE *p = der;
    bool ok = der::read(p, static_cast<size_t>(len), info) == 0 && info.tag == 0x30 &&
              der::read(info.content, info.length, version) == 0 && version.tag == 0x02 &&
              der::read(version.start + version.total, info.length - version.total, algorithm) == 0 &&
              algorithm.tag == 0x30 && der::read(algorithm.content, algorithm.length, oid) == 0 &&
              oid.tag == 0x06 && der::oidText(oid.content, oid.length) == "1.2.840.113549.1.1.1" &&
              der::read(algorithm.start + algorithm.total,
                        info.length - version.total - algorithm.total, octets) == 0 &&
              octets.tag == 0x04 && der::read(octets.content, octets.length, rsa) == 0 && rsa.tag == 0x30;
    std::vector<BIGNUM *> numbers;
    const BYTE *at = ok ? rsa.content : nullptr;
    size_t left = ok ? rsa.length : 0;
    while (ok && numbers.size() < 9) {
        der::Element integer;
        ok = der::read(at, left, integer) == 0 && integer.tag == 0x02 && integer.length > 0 &&
             !(integer.content[0] & 0x80);
        if (!ok) break;
        numbers.push_back(BN_bin2bn(integer.content, static_cast<int>(integer.length), nullptr));
        ok = numbers.back() != nullptr;
        at += integer.total;
        left -= integer.total;
    }
    if (ok && BN_is_zero(numbers[0])) {
        const BIGNUM *privateParts[] = {numbers[4], numbers[5], numbers[6], numbers[7], numbers[8], numbers[3]};
        if (rsaFromParts(numbers[1], numbers[2], privateParts, &pkey) != 0) pkey = nullptr;
    }
    for (BIGNUM *bn : numbers) BN_clear_free(bn);
    OPENSSL_secure_clear_free(der, static_cast<size_t>(len));
    return pkey;
}

// Removes the temporary files that writers killed before their rename left behind. A file of a
// process that still runs is kept: its write may be under way (another user of the store does
// not hold our lock while it is being killed), or its process id has been given out again.
// Called under the store's lock.
void removeLeftoverTemporaries(const std::string &dirPath) {
    DIR *dir = ::opendir(dirPath.c_str());
    if (!dir) return;
    const size_t marker = std::strlen(kTemporary);
    while (struct dirent *e = ::readdir(dir)) {
        // The last marker: a container's own name may hold one.
        const char *at = nullptr;
        for (const char *found = std::strstr(e->d_name, kTemporary); found; found = std::strstr(found + 1, kTemporary))
            at = found;
        if (!at || at == e->d_name) continue;
        const char *digits = at + marker;
        char *end = nullptr;
        errno = 0;
        const unsigned long pid = std::strtoul(digits, &end, 10);
        if (*digits < '0' || *digits > '9' || *end != '\0' || errno != 0 || pid > 0xFFFFFFFFul) continue;
        if (!win32::processRuns(static_cast<DWORD>(pid))) ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

const char *specWord(DWORD spec) { return spec == AT_SIGNATURE ? "signature" : "exchange"; }

std::string header(const std::string &name) { return std::string(kMagic) + "\nname " + name + "\n"; }

void appendDer(SecureBytes &out, BYTE tag, const SecureBytes &content) {
    out.append(&tag, 1);
    const der::Bytes length = der::length(content.size());
    out.append(length.data(), length.size());
    out.append(content.data(), content.size());
}

// Writes an RSA key pair as OpenSSL writes it (a PKCS#8 "PRIVATE KEY" block) without OpenSSL's
// encoder search, which costs more than the rest of storing a key; false when the key is not a
// whole RSA key pair. Every buffer that holds key material is wiped.
bool writeRsaPkcs8(EVP_PKEY *pkey, SecureBytes &out) {
    static const char *const kParts[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    if (!EVP_PKEY_is_a(pkey, "RSA")) return false;
    SecureBytes integers;
    const BYTE zero[] = {0x02, 0x01, 0x00};
    integers.append(zero, sizeof zero);  // version
    for (const char *name : kParts) {
        BIGNUM *bn = nullptr;
        if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return false;
        const int n = BN_num_bytes(bn);
        SecureBytes magnitude(static_cast<size_t>(n) + 1);  // a leading zero keeps it positive
        BN_bn2binpad(bn, magnitude.data() + 1, n);
        BN_clear_free(bn);
        SecureBytes value = (n > 0 && !(magnitude[1] & 0x80)) ? SecureBytes(magnitude.data() + 1, static_cast<size_t>(n))
                                                              : magnitude;
        appendDer(integers, 0x02, value);
    }
    SecureBytes rsaKey, octets, info, body;
    appendDer(rsaKey, 0x30, integers);
    appendDer(octets, 0x04, rsaKey);
    // version 0, rsaEncryption with NULL parameters, the key
    const BYTE head[] = {0x02, 0x01, 0x00, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48,
                         0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    body.append(head, sizeof head);
    body.append(octets.data(), octets.size());
    appendDer(info, 0x30, body);

    appendText(out, "-----BEGIN PRIVATE KEY-----\n");
    BYTE line[65];
    for (size_t at = 0; at < info.size(); at += 48) {
        const int n = EVP_EncodeBlock(line, info.data() + at, static_cast<int>(std::min<size_t>(48, info.size() - at)));
        out.append(line, static_cast<size_t>(n));
        out.append(reinterpret_cast<const BYTE *>("\n"), 1);
    }
    SecureZeroMemory(line, sizeof line);
    appendText(out, "-----END PRIVATE KEY-----\n");
    return true;
}

HRESULT serialize(const std::string &name, const std::vector<StoredKey> &keys, SecureBytes &out) {
    appendText(out, header(name));
    for (const StoredKey &k : keys) {
        appendText(out, std::string("key ") + specWord(k.keySpec) +
                            (k.exportable ? " exportable\n" : " fixed\n"));
        if (writeRsaPkcs8(k.pkey.get(), out)) continue;
        BIO *bio = BIO_new(BIO_s_secmem());
        if (!bio) return NTE_NO_MEMORY;
        if (!PEM_write_bio_PrivateKey(bio, k.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
            BIO_free(bio);
            return NTE_FAIL;
        }
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        out.append(reinterpret_cast<const BYTE *>(data), static_cast<size_t>(n));
        BIO_free(bio);  // a secure-memory BIO clears itself
    }
    return 0;
}

}  // namespace

std::string folder() {
    const std::string prefix = win32::prefixDir();
    if (prefix.empty()) return prefix;
    std::string f = prefix + "/keys/rsa";
    // Every container call asks for the folder: one look when it is there, not a walk that
    // makes each folder on the way.
    struct stat st;
    if (::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) win32::makeDirectories(f);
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
    std::string user = win32::userName();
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
    std::string text = header(name);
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
    SecureBytes file;
    if (HRESULT rc = readFile(name, file)) return rc;
    // Parsed in place, so that no copy of the key text is left behind.
    const char *text = reinterpret_cast<const char *>(file.data());
    const size_t size = file.size();
    auto lineAt = [&](size_t pos, size_t &next) {
        const void *nl = std::memchr(text + pos, '\n', size - pos);
        size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) : size;
        next = nl ? end + 1 : size;
        return end - pos;
    };
    auto startsWith = [&](size_t pos, size_t len, const char *prefix) {
        size_t n = std::strlen(prefix);
        return len >= n && std::memcmp(text + pos, prefix, n) == 0;
    };
    size_t pos = 0, next = 0;
    size_t len = size ? lineAt(0, next) : 0;
    if (len != std::strlen(kMagic) || std::memcmp(text, kMagic, len) != 0) return NTE_KEYSET_ENTRY_BAD;
    for (pos = next; pos < size; pos = next) {
        len = lineAt(pos, next);
        if (!startsWith(pos, len, "key ")) continue;
        StoredKey key;
        key.keySpec = startsWith(pos, len, "key signature") ? AT_SIGNATURE : AT_KEYEXCHANGE;
        key.exportable = std::string(text + pos, len).find(" exportable") != std::string::npos;
        // Only a block of that kind right here: the reader would pass over other blocks to the
        // next key's.
        static const char kPkcs8[] = "-----BEGIN PRIVATE KEY-----";
        EVP_PKEY *pkey = nullptr;
        if (size - next >= sizeof kPkcs8 - 1 && std::memcmp(text + next, kPkcs8, sizeof kPkcs8 - 1) == 0) {
            BIO *bio = BIO_new_mem_buf(text + next, static_cast<int>(size - next));
            pkey = bio ? readRsaPkcs8(bio) : nullptr;
            BIO_free(bio);
        }
        if (!pkey) {
            BIO *bio = BIO_new_mem_buf(text + next, static_cast<int>(size - next));
            pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
            BIO_free(bio);
        }
        if (!pkey) return NTE_KEYSET_ENTRY_BAD;
        key.pkey = ownPkey(pkey);
        // A file changed behind our back could pair parts of different keys.
        if (!rsaPartsConsistent(pkey)) return NTE_BAD_KEY;
        keys.push_back(key);
    }
    return 0;
}

std::string stamp(const std::string &name) {
    struct stat st;
    if (::stat(fileOf(name).c_str(), &st) != 0) return std::string();
    return stampOf(st);
}

HRESULT store(const std::string &name, const StoredKey &key, std::vector<StoredKey> &keys,
              std::string &stampOut) {
    StoreLock lock;
    removeLeftoverTemporaries(folder());
    if (HRESULT rc = load(name, keys)) return rc;
    bool replaced = false;
    for (StoredKey &k : keys)
        if (k.keySpec == key.keySpec) {
            k = key;
            replaced = true;
        }
    if (!replaced) keys.push_back(key);
    SecureBytes text;
    if (HRESULT rc = serialize(name, keys, text)) return rc;
    return writeFile(name, text, stampOut);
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
