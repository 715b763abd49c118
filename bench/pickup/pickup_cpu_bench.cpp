// The CPU path of a software-key pickup (key generation, signed request, key backup,
// installation of the issued certificate with the backed-up key, PKCS#12 export) through the
// cryptography stand-in, beside the same work done with OpenSSL 3 directly, in pairs within one
// run. The stand-in side makes the program's platform calls in the program's order (the two-call
// size queries included); the dialogs and the server call are left out, and the certificate is
// issued by a test CA outside the timed steps.
//
// Both sides generate the same key: the process draws its random bytes from a seeded generator
// that is reset before each generation. Each benchmark reports the medians of its pairs and
// their ratio (counters sandivo_ms, openssl_ms, ratio).
//
// The PKCS#12 file goes to the disk as the program writes it before the other copies of
// certificate and key go: the file flushed, then its folder (the OpenSSL side does the same with
// fsync). On the memory file system where the figures are taken by default a flush costs next to
// nothing; BM_FlushToDisk measures it on a disk. On the machine these figures come from (ext4 on
// a virtual disk) the flush of a 4 KiB file took a median of 0.14 to 0.18 ms, and the flush of
// its folder after it 0.03 ms: about 0.2 ms per export. With the flushes, the whole pickup's
// ratio stayed where it was without them (0.97 to 1.03; after the key generation 1.03 to 1.12),
// on the memory file system and with SANDIVO_BENCH_DIR on that disk alike. A disk that honours
// a flush without a volatile cache takes longer: run BM_FlushToDisk there.

// Seeding goes through OpenSSL's deprecated random-method hook, the one way to reach the
// generator that key generation draws from.
#define OPENSSL_SUPPRESS_DEPRECATED

// OpenSSL's headers first: its X509_NAME type and the platform's constant share a name.
#include "bench_median.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <wincrypt.h>

static const LPCSTR kNameStruct = X509_NAME;
#undef X509_NAME

#include <benchmark/benchmark.h>

#include "test_ca.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const DWORD kKeyFlags = (3072u << 16) | CRYPT_EXPORTABLE;
const char kPassPhrase[] = "Geslo1234";
const int kPassPhraseRepetitions = 150;
const int kPfxIterations = 2000;

// ---- Seeded random bytes ----

uint64_t g_random = 0;

int seededBytes(unsigned char *out, int n) {
    for (int i = 0; i < n; ++i) {
        // splitmix64: uniform enough for prime search, and the same stream on both sides.
        uint64_t z = (g_random += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return 1;
}
int seededSeed(const void *, int) { return 1; }
int seededAdd(const void *, int, double) { return 1; }
int seededStatus() { return 1; }
void seededCleanup() {}
RAND_METHOD g_seeded = {seededSeed, seededBytes, seededCleanup, seededAdd, seededBytes, seededStatus};

void reseed() {
    RAND_set_rand_method(&g_seeded);
    g_random = 20261214;
}

// ---- Files ----

// The key store and the files live on a memory file system by default: on a machine shared
// with others the disk's latency would decide the figures, not the work. SANDIVO_BENCH_DIR
// names another parent folder (e.g. /tmp, to include the disk).
struct Workspace {
    std::string dir;
    Workspace() {
        const char *parent = std::getenv("SANDIVO_BENCH_DIR");
        if (!parent || !*parent) parent = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(parent) + "/sandivo-pickup-cpu.XXXXXX";
        std::vector<char> tmpl(pattern.begin(), pattern.end());
        tmpl.push_back('\0');
        if (::mkdtemp(tmpl.data())) {
            dir = tmpl.data();
            ::setenv("SANDIVO_PREFIX", dir.c_str(), 1);
        }
    }
    ~Workspace() {
        if (!dir.empty())
            ::nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
                   16, FTW_DEPTH | FTW_PHYS);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

Workspace &workspace() {
    static Workspace w;
    return w;
}

bool writeFile(const std::string &path, const BYTE *data, size_t n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// The folder of a file's path.
std::string folderOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// The PKCS#12 file as the program writes it: through the platform's file calls, flushed to the
// disk, then its folder's entry, before the other copies of certificate and key go.
bool flushFolder(const std::string &folder) {
    HANDLE handle = CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(handle);
    return CloseHandle(handle) && flushed;
}

bool writeFileToDisk(const std::string &path, const BYTE *data, size_t n) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) && written == n &&
                    FlushFileBuffers(file);
    return CloseHandle(file) && ok && flushFolder(folderOf(path));
}

// The same durability in plain POSIX calls, for the OpenSSL side.
bool fsyncPath(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool writeFileToDiskPosix(const std::string &path, const BYTE *data, size_t n) {
    return writeFile(path, data, n) && fsyncPath(path, O_WRONLY) && fsyncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
}

Bytes readFile(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

std::string hexUpper(const BYTE *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The certificate is issued by the tests' throw-away CA, outside the timed steps.
Bytes issue(const Bytes &request) { return pickup_test::issueFromRequest(request.data(), request.size()); }

// ---- Timing ----

struct Phases {
    double generation = 0, request = 0, backup = 0, installation = 0, pfx = 0;
    double afterGeneration() const { return request + backup + installation + pfx; }
    double total() const { return generation + afterGeneration(); }
};

class Stopwatch {
public:
    explicit Stopwatch(double &into) : m_into(into), m_start(Clock::now()) {}
    ~Stopwatch() { m_into += std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    double &m_into;
    Clock::time_point m_start;
};

// Pairs of one benchmark: each iteration runs both sides, in alternating order.
struct Pairs {
    std::vector<double> sandivo, openssl;
    void report(benchmark::State &state, const char *prefix = "") const {
        const double s = median(sandivo), o = median(openssl);
        const std::string pre(prefix);
        state.counters[pre + "sandivo_ms"] = s * 1e3;
        state.counters[pre + "openssl_ms"] = o * 1e3;
        state.counters[pre + "ratio"] = o > 0 ? s / o : 0;
    }
};

// ---- The stand-in side: the program's calls ----

class Sandivo {
public:
    ~Sandivo() { cleanUp(); }

    // CryptAcquireContext(CRYPT_NEWKEYSET), PP_CONTAINER, CryptGenKey.
    bool generate(const std::string &container, Phases &t) {
        Stopwatch w(t.generation);
        char name[1024];
        DWORD size = sizeof name;
        if (!CryptAcquireContextA(&m_prov, container.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGetProvParam(m_prov, PP_CONTAINER, reinterpret_cast<BYTE *>(name), &size, 0))
            return false;
        m_container = name;
        return CryptGenKey(m_prov, AT_SIGNATURE, kKeyFlags, &m_key);
    }

    // Subject name, public key info and the signed request, each with its size query.
    bool request(Phases &t) {
        Stopwatch w(t.request);
        CERT_RDN_ATTR cn = {const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING,
                            {static_cast<DWORD>(m_container.size()),
                             reinterpret_cast<BYTE *>(const_cast<char *>(m_container.data()))}};
        CERT_RDN rdn = {1, &cn};
        CERT_NAME_INFO subject = {1, &rdn};
        DWORD size = 0;
        if (!CryptEncodeObject(kEncoding, kNameStruct, &subject, nullptr, &size)) return false;
        Bytes name(size);
        if (!CryptEncodeObject(kEncoding, kNameStruct, &subject, name.data(), &size)) return false;
        if (!CryptExportPublicKeyInfo(m_prov, AT_SIGNATURE, kEncoding, nullptr, &size)) return false;
        Bytes keyInfo(size);
        auto *info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
        if (!CryptExportPublicKeyInfo(m_prov, AT_SIGNATURE, kEncoding, info, &size)) return false;
        CERT_REQUEST_INFO req = {};
        req.Subject = {static_cast<DWORD>(name.size()), name.data()};
        req.SubjectPublicKeyInfo = *info;
        CRYPT_ALGORITHM_IDENTIFIER alg = {const_cast<LPSTR>("1.3.14.3.2.29"), {0, nullptr}};
        if (!CryptSignAndEncodeCertificate(m_prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &req,
                                           &alg, nullptr, nullptr, &size))
            return false;
        m_request.resize(size);
        if (!CryptSignAndEncodeCertificate(m_prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &req,
                                           &alg, nullptr, m_request.data(), &size))
            return false;
        m_request.resize(size);
        return true;
    }

    // The backup: the public blob's SHA-1 names the file, the private blob is encrypted under
    // the pass phrase and written.
    bool backup(Phases &t) {
        Stopwatch w(t.backup);
        DWORD size = 0;
        if (!CryptExportKey(m_key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) return false;
        Bytes pub(size);
        if (!CryptExportKey(m_key, 0, PUBLICKEYBLOB, 0, pub.data(), &size)) return false;
        const ALG_ID keyExchange = CALG_RSA_KEYX;
        std::memcpy(pub.data() + 4, &keyExchange, sizeof keyExchange);
        HCRYPTHASH hash = 0;
        BYTE digest[20];
        DWORD digestSize = sizeof digest;
        if (!CryptCreateHash(m_prov, CALG_SHA1, 0, 0, &hash) ||
            !CryptHashData(hash, pub.data(), static_cast<DWORD>(pub.size()), 0) ||
            !CryptGetHashParam(hash, HP_HASHVAL, nullptr, &digestSize, 0) ||
            !CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0))
            return false;
        CryptDestroyHash(hash);
        if (!CryptExportKey(m_key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) return false;
        Bytes blob(size);
        if (!CryptExportKey(m_key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) return false;
        Bytes cipher;
        if (!withPassPhrase(blob, true, cipher)) return false;
        OPENSSL_cleanse(blob.data(), blob.size());
        // Both sides make the same key: the file names also carry the container's name.
        m_backupPath = workspace().path(m_container + "-" + hexUpper(digest, sizeof digest) + ".bin");
        return writeFile(m_backupPath, cipher.data(), cipher.size());
    }

    // The certificate file is written and read back, a second container receives the key
    // from the backup, the certificate names that container.
    bool install(const Bytes &certificate, const std::string &container, Phases &t) {
        Stopwatch w(t.installation);
        m_certPath = workspace().path(container + "-tempCert.cer");
        if (!writeFile(m_certPath, certificate.data(), certificate.size())) return false;
        Bytes mapped = readFile(m_certPath);
        m_cert = CertCreateCertificateContext(kEncoding, mapped.data(), static_cast<DWORD>(mapped.size()));
        if (!m_cert) return false;
        HCRYPTPROV second = 0;
        char name[1024];
        DWORD size = sizeof name;
        if (!CryptAcquireContextA(&second, container.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGetProvParam(second, PP_CONTAINER, reinterpret_cast<BYTE *>(name), &size, 0))
            return false;
        m_secondContainer = name;
        std::wstring wideContainer(m_secondContainer.begin(), m_secondContainer.end());
        wchar_t provider[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
        CRYPT_KEY_PROV_INFO info = {&wideContainer[0], provider, PROV_RSA_FULL, CERT_SET_KEY_CONTEXT_PROP_ID,
                                    0, nullptr, AT_SIGNATURE};
        if (!CertSetCertificateContextProperty(m_cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) return false;
        Bytes encrypted = readFile(m_backupPath), blob;
        if (!withPassPhrase(encrypted, false, blob)) return false;
        HCRYPTKEY imported = 0;
        const BOOL ok = CryptImportKey(second, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE,
                                       &imported);
        OPENSSL_cleanse(blob.data(), blob.size());
        if (!ok) return false;
        CryptDestroyKey(imported);
        CryptReleaseContext(second, 0);
        return true;
    }

    // A memory store with the certificate, the PKCS#12 file with its size query, the file
    // written; with `finish` the certificate file, the backup and the second container go too.
    bool exportPfx(Phases &t, bool finish) {
        Stopwatch w(t.pfx);
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        PCCERT_CONTEXT dup = CertDuplicateCertificateContext(m_cert);
        if (!store || !dup || !CertAddCertificateContextToStore(store, dup, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return false;
        wchar_t password[sizeof kPassPhrase];
        for (size_t i = 0; i < sizeof kPassPhrase; ++i) password[i] = static_cast<wchar_t>(kPassPhrase[i]);
        CRYPT_DATA_BLOB pfx = {0, nullptr};
        Bytes file;
        bool ok = PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS);
        if (ok) {
            file.resize(pfx.cbData);
            pfx.pbData = file.data();
            ok = PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS);
        }
        CertFreeCertificateContext(dup);
        CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
        ok = ok && writeFileToDisk(workspace().path("pickup.p12"), file.data(), pfx.cbData);
        OPENSSL_cleanse(file.data(), file.size());
        if (ok && finish) {
            std::remove(m_certPath.c_str());
            std::remove(m_backupPath.c_str());
            HCRYPTPROV deleting = 0;
            CryptAcquireContextA(&deleting, m_secondContainer.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                 CRYPT_DELETEKEYSET);
            m_secondContainer.clear();
        }
        return ok;
    }

    const Bytes &request() const { return m_request; }

    // Drops the second container (if the export has not), keeping the first.
    void dropSecond() {
        if (m_cert) CertFreeCertificateContext(m_cert);
        m_cert = nullptr;
        if (!m_secondContainer.empty()) {
            HCRYPTPROV deleting = 0;
            CryptAcquireContextA(&deleting, m_secondContainer.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                 CRYPT_DELETEKEYSET);
        }
        m_secondContainer.clear();
    }

    void cleanUp() {
        dropSecond();
        if (m_key) CryptDestroyKey(m_key);
        m_key = 0;
        if (m_prov) CryptReleaseContext(m_prov, 0);
        m_prov = 0;
        if (!m_container.empty()) {
            HCRYPTPROV deleting = 0;
            CryptAcquireContextA(&deleting, m_container.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        }
        m_container.clear();
        if (!m_backupPath.empty()) std::remove(m_backupPath.c_str());
    }

private:
    // The program's pass-phrase cipher: SHA-1 over 150 repetitions, 3DES derived from it.
    bool withPassPhrase(const Bytes &in, bool encrypt, Bytes &out) {
        HCRYPTHASH hash = 0;
        HCRYPTKEY key = 0;
        if (!CryptCreateHash(m_prov, CALG_SHA1, 0, 0, &hash)) return false;
        for (int i = 0; i < kPassPhraseRepetitions; ++i)
            if (!CryptHashData(hash, reinterpret_cast<const BYTE *>(kPassPhrase), sizeof kPassPhrase - 1, 0))
                return false;
        bool ok = CryptDeriveKey(m_prov, CALG_3DES, hash, CRYPT_NO_SALT, &key);
        out = in;
        DWORD length = static_cast<DWORD>(in.size());
        if (ok && encrypt) {
            // As the program does: the first call reports the size the padding needs.
            if (!CryptEncrypt(key, 0, TRUE, 0, out.data(), &length, static_cast<DWORD>(out.size()))) {
                out.assign(length, 0);
                std::copy(in.begin(), in.end(), out.begin());
                length = static_cast<DWORD>(in.size());
                ok = CryptEncrypt(key, 0, TRUE, 0, out.data(), &length, static_cast<DWORD>(out.size()));
            }
        } else if (ok) {
            ok = CryptDecrypt(key, 0, TRUE, 0, out.data(), &length);
        }
        out.resize(ok ? length : 0);
        if (key) CryptDestroyKey(key);
        CryptDestroyHash(hash);
        return ok;
    }

    HCRYPTPROV m_prov = 0;
    HCRYPTKEY m_key = 0;
    std::string m_container, m_secondContainer, m_backupPath, m_certPath;
    Bytes m_request;
    PCCERT_CONTEXT m_cert = nullptr;
};

// ---- The same work with OpenSSL 3 directly ----

class OpenSsl {
public:
    ~OpenSsl() { cleanUp(); }

    // The key, kept in a private-key file as a key container keeps it.
    bool generate(const std::string &name, Phases &t) {
        Stopwatch w(t.generation);
        m_name = name;
        m_key = EVP_RSA_gen(3072);
        return m_key && writeKey(m_key, workspace().path(name + ".pem"));
    }

    bool request(Phases &t) {
        Stopwatch w(t.request);
        X509_REQ *req = X509_REQ_new();
        X509_NAME *name = X509_REQ_get_subject_name(req);
        bool ok = X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING,
                                             reinterpret_cast<const BYTE *>(m_name.c_str()), -1, -1, 0) &&
                  X509_REQ_set_pubkey(req, m_key) && X509_REQ_sign(req, m_key, EVP_sha1()) > 0;
        int n = ok ? i2d_X509_REQ(req, nullptr) : 0;
        m_request.resize(static_cast<size_t>(n > 0 ? n : 0));
        BYTE *p = m_request.data();
        if (n > 0) i2d_X509_REQ(req, &p);
        X509_REQ_free(req);
        return n > 0;
    }

    // The same backup file: SHA-1 of the public key blob names it, the private key blob is
    // encrypted with 3DES derived from the pass phrase.
    bool backup(Phases &t) {
        Stopwatch w(t.backup);
        Bytes pub = keyBlob(false), blob = keyBlob(true);
        BYTE digest[20];
        if (pub.empty() || blob.empty() || !EVP_Digest(pub.data(), pub.size(), digest, nullptr, EVP_sha1(), nullptr))
            return false;
        Bytes cipher;
        if (!withPassPhrase(blob, true, cipher)) return false;
        OPENSSL_cleanse(blob.data(), blob.size());
        m_backupPath = workspace().path(m_name + "-" + hexUpper(digest, sizeof digest) + ".bin");
        return writeFile(m_backupPath, cipher.data(), cipher.size());
    }

    // The certificate file written and read back and decoded, the key read from the backup and
    // kept in a second private-key file.
    bool install(const Bytes &certificate, Phases &t) {
        Stopwatch w(t.installation);
        m_certPath = workspace().path(m_name + "-tempCert.cer");
        if (!writeFile(m_certPath, certificate.data(), certificate.size())) return false;
        Bytes der = readFile(m_certPath);
        const BYTE *p = der.data();
        m_cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        Bytes encrypted = readFile(m_backupPath), blob;
        if (!m_cert || !withPassPhrase(encrypted, false, blob)) return false;
        BIO *bio = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
        m_installed = b2i_PrivateKey_bio(bio);
        BIO_free(bio);
        OPENSSL_cleanse(blob.data(), blob.size());
        return m_installed && writeKey(m_installed, workspace().path(m_name + "-second.pem"));
    }

    bool exportPfx(Phases &t, bool finish) {
        Stopwatch w(t.pfx);
        PKCS12 *p12 = PKCS12_create(kPassPhrase, nullptr, m_installed, m_cert, nullptr,
                                    NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                    kPfxIterations, -1, 0);
        bool ok = p12 && PKCS12_set_mac(p12, kPassPhrase, -1, nullptr, 0, kPfxIterations, EVP_sha1());
        int n = ok ? i2d_PKCS12(p12, nullptr) : 0;
        Bytes file(static_cast<size_t>(n > 0 ? n : 0));
        BYTE *p = file.data();
        if (n > 0) i2d_PKCS12(p12, &p);
        PKCS12_free(p12);
        ok = n > 0 && writeFileToDiskPosix(workspace().path("openssl.p12"), file.data(), file.size());
        OPENSSL_cleanse(file.data(), file.size());
        if (ok && finish) {
            std::remove(m_certPath.c_str());
            std::remove(m_backupPath.c_str());
            std::remove(workspace().path(m_name + "-second.pem").c_str());
        }
        return ok;
    }

    const Bytes &request() const { return m_request; }

    void dropSecond() {
        X509_free(m_cert);
        m_cert = nullptr;
        EVP_PKEY_free(m_installed);
        m_installed = nullptr;
        std::remove(workspace().path(m_name + "-second.pem").c_str());
    }

    void cleanUp() {
        dropSecond();
        EVP_PKEY_free(m_key);
        m_key = nullptr;
        if (!m_name.empty()) std::remove(workspace().path(m_name + ".pem").c_str());
        if (!m_backupPath.empty()) std::remove(m_backupPath.c_str());
    }

private:
    static bool writeKey(EVP_PKEY *key, const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "w");
        if (!f) return false;
        const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        return std::fclose(f) == 0 && ok;
    }

    Bytes keyBlob(bool withPrivate) {
        BIO *bio = BIO_new(BIO_s_mem());
        const int n = withPrivate ? i2b_PrivateKey_bio(bio, m_key) : i2b_PublicKey_bio(bio, m_key);
        char *data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        Bytes out;
        if (n > 0) out.assign(data, data + len);
        BIO_free(bio);
        return out;
    }

    static bool withPassPhrase(const Bytes &in, bool encrypt, Bytes &out) {
        // SHA-1 over the repeated pass phrase; the 24 key bytes from hashing it into the 0x36
        // and 0x5C blocks.
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        BYTE base[20], k1[20], k2[20], block[64];
        bool ok = EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
        for (int i = 0; ok && i < kPassPhraseRepetitions; ++i)
            ok = EVP_DigestUpdate(md, kPassPhrase, sizeof kPassPhrase - 1);
        ok = ok && EVP_DigestFinal_ex(md, base, nullptr);
        for (int round = 0; ok && round < 2; ++round) {
            std::memset(block, round ? 0x5C : 0x36, sizeof block);
            for (int i = 0; i < 20; ++i) block[i] ^= base[i];
            ok = EVP_Digest(block, sizeof block, round ? k2 : k1, nullptr, EVP_sha1(), nullptr);
        }
        EVP_MD_CTX_free(md);
        BYTE key[24], iv[8] = {0};
        std::memcpy(key, k1, 20);
        std::memcpy(key + 20, k2, 4);
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        out.assign(in.size() + 8, 0);
        int n1 = 0, n2 = 0;
        ok = ok && EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) &&
             EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) &&
             EVP_CipherFinal_ex(c, out.data() + n1, &n2);
        EVP_CIPHER_CTX_free(c);
        OPENSSL_cleanse(key, sizeof key);
        out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
        return ok;
    }

    std::string m_name, m_backupPath, m_certPath;
    EVP_PKEY *m_key = nullptr, *m_installed = nullptr;
    X509 *m_cert = nullptr;
    Bytes m_request;
};

std::string containerName(const char *side, int64_t i) {
    return std::string(side) + "-" + std::to_string(::getpid()) + "-" + std::to_string(i);
}

// ---- One whole pickup per side ----

bool sandivoPickup(int64_t i, Phases &t) {
    Sandivo s;
    reseed();
    if (!s.generate(containerName("gen", i), t) || !s.request(t) || !s.backup(t)) return false;
    const Bytes certificate = issue(s.request());
    return s.install(certificate, containerName("second", i), t) && s.exportPfx(t, true);
}

bool opensslPickup(int64_t i, Phases &t) {
    OpenSsl o;
    reseed();
    if (!o.generate(containerName("openssl", i), t) || !o.request(t) || !o.backup(t)) return false;
    const Bytes certificate = issue(o.request());
    return o.install(certificate, t) && o.exportPfx(t, true);
}

// One key made once per side (checked to be the same), for the benchmarks of single steps.
struct Prepared {
    Sandivo sandivo;
    OpenSsl openssl;
    Bytes sandivoCert, opensslCert;
    bool ok = false;
    Prepared() {
        workspace();
        Phases ignored;
        reseed();
        ok = sandivo.generate(containerName("prepared", 0), ignored) && sandivo.request(ignored) &&
             sandivo.backup(ignored);
        reseed();
        ok = ok && openssl.generate(containerName("prepared-openssl", 0), ignored) && openssl.request(ignored) &&
             openssl.backup(ignored);
        sandivoCert = issue(sandivo.request());
        opensslCert = issue(openssl.request());
        ok = ok && !sandivoCert.empty() && !opensslCert.empty() && sameKey(sandivoCert, opensslCert);
    }

    // The seeded generator gave both sides the same key.
    static bool sameKey(const Bytes &a, const Bytes &b) {
        const BYTE *pa = a.data(), *pb = b.data();
        X509 *xa = d2i_X509(nullptr, &pa, static_cast<long>(a.size()));
        X509 *xb = d2i_X509(nullptr, &pb, static_cast<long>(b.size()));
        const bool same = xa && xb && EVP_PKEY_eq(X509_get0_pubkey(xa), X509_get0_pubkey(xb)) == 1;
        X509_free(xa);
        X509_free(xb);
        return same;
    }
};

Prepared &prepared() {
    static Prepared p;
    return p;
}

// One pair per iteration, the two sides in alternating order; `record` takes each pair's figures.
template <typename RunSandivo, typename RunOpenSsl, typename Record>
void inPairs(benchmark::State &state, RunSandivo runSandivo, RunOpenSsl runOpenSsl, Record record,
             const char *failure) {
    int64_t i = 0;
    for (auto _ : state) {
        Phases s, o;
        const bool ok = i % 2 == 0 ? runSandivo(i, s) && runOpenSsl(i, o) : runOpenSsl(i, o) && runSandivo(i, s);
        ++i;
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        record(s, o);
    }
}

void BM_PickupCpuPath(benchmark::State &state) {
    if (!prepared().ok) {
        state.SkipWithError("preparation failed, or the two sides' keys differ");
        return;
    }
    Pairs whole, after;
    inPairs(state, sandivoPickup, opensslPickup,
            [&](const Phases &viaSandivo, const Phases &viaOpenSsl) {
                state.SetIterationTime(viaSandivo.total());
                whole.sandivo.push_back(viaSandivo.total());
                whole.openssl.push_back(viaOpenSsl.total());
                after.sandivo.push_back(viaSandivo.afterGeneration());
                after.openssl.push_back(viaOpenSsl.afterGeneration());
            },
            "a pickup step failed");
    whole.report(state);
    after.report(state, "after_generation_");
}
// Key generation is the same on both sides (the same seed), so a handful of pairs suffices.
BENCHMARK(BM_PickupCpuPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Installation and export alone, many pairs on the prepared key.
void BM_Installation(benchmark::State &state) {
    Prepared &s = prepared();
    if (!s.ok) {
        state.SkipWithError("preparation failed");
        return;
    }
    Pairs pairs;
    inPairs(state,
            [&](int64_t i, Phases &t) {
                const bool ok = s.sandivo.install(s.sandivoCert, containerName("install", i), t);
                s.sandivo.dropSecond();
                return ok;
            },
            [&](int64_t, Phases &t) {
                const bool ok = s.openssl.install(s.opensslCert, t);
                s.openssl.dropSecond();
                return ok;
            },
            [&](const Phases &viaSandivo, const Phases &viaOpenSsl) {
                state.SetIterationTime(viaSandivo.installation);
                pairs.sandivo.push_back(viaSandivo.installation);
                pairs.openssl.push_back(viaOpenSsl.installation);
            },
            "installation failed");
    pairs.report(state);
}
BENCHMARK(BM_Installation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_Pkcs12Export(benchmark::State &state) {
    Prepared &s = prepared();
    Phases ignored;
    if (!s.ok || !s.sandivo.install(s.sandivoCert, containerName("export", 0), ignored) ||
        !s.openssl.install(s.opensslCert, ignored)) {
        state.SkipWithError("preparation failed");
        return;
    }
    Pairs pairs;
    inPairs(state, [&](int64_t, Phases &t) { return s.sandivo.exportPfx(t, false); },
            [&](int64_t, Phases &t) { return s.openssl.exportPfx(t, false); },
            [&](const Phases &viaSandivo, const Phases &viaOpenSsl) {
                state.SetIterationTime(viaSandivo.pfx);
                pairs.sandivo.push_back(viaSandivo.pfx);
                pairs.openssl.push_back(viaOpenSsl.pfx);
            },
            "export failed");
    s.sandivo.dropSecond();
    s.openssl.dropSecond();
    pairs.report(state);
}
BENCHMARK(BM_Pkcs12Export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// What the export's two flushes cost on a disk rather than the memory file system: a file of the
// PKCS#12 file's size is written, flushed (file_flush_ms), closed, and its folder flushed
// (folder_flush_ms), through the platform's calls as the program makes them. The folder is
// SANDIVO_BENCH_DISK_DIR, else /var/tmp; the medians are reported.
void BM_FlushToDisk(benchmark::State &state) {
    const char *parent = std::getenv("SANDIVO_BENCH_DISK_DIR");
    std::string pattern = std::string(parent && *parent ? parent : "/var/tmp") + "/sandivo-flush.XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!::mkdtemp(tmpl.data())) {
        state.SkipWithError("no folder on the disk");
        return;
    }
    const std::string folder = tmpl.data();
    const Bytes data(4096, 0x5A);
    std::vector<double> fileFlush, folderFlush;
    int64_t i = 0;
    for (auto _ : state) {
        const std::string path = folder + "/" + std::to_string(i++) + ".p12";
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        double fileSeconds = 0, folderSeconds = 0;
        {
            Stopwatch w(fileSeconds);
            ok = ok && FlushFileBuffers(file);
        }
        ok = file != INVALID_HANDLE_VALUE && CloseHandle(file) && ok;
        {
            Stopwatch w(folderSeconds);
            ok = ok && flushFolder(folder);
        }
        ::unlink(path.c_str());
        if (!ok) {
            state.SkipWithError("a flush failed");
            break;
        }
        state.SetIterationTime(fileSeconds + folderSeconds);
        fileFlush.push_back(fileSeconds);
        folderFlush.push_back(folderSeconds);
    }
    ::rmdir(folder.c_str());
    state.counters["file_flush_ms"] = median(fileFlush) * 1e3;
    state.counters["folder_flush_ms"] = median(folderFlush) * 1e3;
}
BENCHMARK(BM_FlushToDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
