// Key generation and request signing through the cryptography stand-in, beside the same work
// done with OpenSSL's EVP calls directly, in the same run.
//
// The stand-in writes key containers; the benchmark points it at a private temporary folder
// so that no user's key store is touched.

// OpenSSL's headers first: its X509_NAME type and the platform's constant share a name.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wincrypt.h>

// Takes the platform's value before the #undef, so the encode calls below can still name the
// structure while X509_NAME from here on means OpenSSL's type.
static const LPCSTR kNameStruct = X509_NAME;
#undef X509_NAME

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const DWORD kBits = 3072;

// Built as a global before any benchmark runs; setenv's last argument 1 replaces any existing
// SANDIVO_PREFIX. If mkdtemp fails, dir stays empty, the variable is left as it was and the
// destructor removes nothing.
struct PrivatePrefix {
    std::string dir;
    PrivatePrefix() {
        char tmpl[] = "/tmp/sandivo-crypto-bench.XXXXXX";
        if (::mkdtemp(tmpl)) {
            dir = tmpl;
            ::setenv("SANDIVO_PREFIX", tmpl, 1);
        }
    }
    // Removes the folder depth-first (FTW_DEPTH), so files go before their folders, and without
    // following symbolic links (FTW_PHYS).
    ~PrivatePrefix() {
        if (!dir.empty())
            ::nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
                   16, FTW_DEPTH | FTW_PHYS);
    }
} g_prefix;

// The program's request steps on an open container: subject name, public key, signature.
Bytes signRequest(HCRYPTPROV prov, const std::string &cn) {
    // The common name's bytes point into cn, so cn must outlive every encode and sign call below.
    CERT_RDN_ATTR attr = {const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING,
                          {static_cast<DWORD>(cn.size()), reinterpret_cast<BYTE *>(const_cast<char *>(cn.data()))}};
    CERT_RDN rdn = {1, &attr};
    CERT_NAME_INFO name = {1, &rdn};
    DWORD size = 0;
    // Two-call pattern: with a null buffer the call only reports the size needed in size, and the
    // second call fills the buffer.
    CryptEncodeObject(kEncoding, kNameStruct, &name, nullptr, &size);
    Bytes subject(size);
    CryptEncodeObject(kEncoding, kNameStruct, &name, subject.data(), &size);

    // size is reused for this query and is overwritten by it.
    CryptExportPublicKeyInfo(prov, AT_SIGNATURE, kEncoding, nullptr, &size);
    Bytes keyInfo(size);
    CryptExportPublicKeyInfo(prov, AT_SIGNATURE, kEncoding, reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()),
                             &size);

    CERT_REQUEST_INFO info = {};
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    // The copied structure still points into keyInfo's bytes, so keyInfo must stay alive until the
    // request is signed.
    info.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
    CRYPT_ALGORITHM_IDENTIFIER alg = {const_cast<LPSTR>(szOID_OIWSEC_sha1RSASign), {0, nullptr}};
    CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &info, &alg,
                                  nullptr, nullptr, &size);
    Bytes out(size);
    // If signing fails, the request comes back empty rather than as an unsigned buffer.
    if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, &info, &alg,
                                       nullptr, out.data(), &size))
        out.clear();
    return out;
}

Bytes evpRequest(EVP_PKEY *key, const std::string &cn) {
    X509_REQ *req = X509_REQ_new();
    X509_NAME *name = X509_REQ_get_subject_name(req);
    X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING, reinterpret_cast<const BYTE *>(cn.c_str()), -1,
                               -1, 0);
    X509_REQ_set_pubkey(req, key);
    X509_REQ_sign(req, key, EVP_sha1());
    int n = i2d_X509_REQ(req, nullptr);
    // A negative length from i2d is treated as zero, which gives an empty request.
    Bytes out(static_cast<size_t>(n > 0 ? n : 0));
    // i2d advances the pointer it is given past the written bytes, so a copy is passed and out
    // keeps its start.
    BYTE *p = out.data();
    i2d_X509_REQ(req, &p);
    X509_REQ_free(req);
    return out;
}

// For example, pid 4242 and i 3 give "bench-4242-3". The pid keeps runs from sharing containers,
// and the name also serves as the request's common name.
std::string containerName(int64_t i) { return "bench-" + std::to_string(::getpid()) + "-" + std::to_string(i); }

void StandIn_KeyGenerationAndRequest(benchmark::State &state) {
    int64_t i = 0;
    for (auto _ : state) {
        std::string name = containerName(i++);
        HCRYPTPROV prov = 0;
        HCRYPTKEY key = 0;
        // CRYPT_NEWKEYSET needs a container that does not exist yet, hence a new name for each
        // iteration. The key length sits in the upper 16 bits of the flags.
        if (!CryptAcquireContextA(&prov, name.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGenKey(prov, AT_SIGNATURE, (kBits << 16) | CRYPT_EXPORTABLE, &key)) {
            state.SkipWithError("container or key generation failed");
            break;
        }
        Bytes request = signRequest(prov, name);
        benchmark::DoNotOptimize(request.data());
        // Destroying the key and deleting the container are left out of the timed part.
        state.PauseTiming();
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        CryptAcquireContextA(&prov, name.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        state.ResumeTiming();
    }
}
BENCHMARK(StandIn_KeyGenerationAndRequest)->Unit(benchmark::kMillisecond)->Iterations(20);

void Evp_KeyGenerationAndRequest(benchmark::State &state) {
    int64_t i = 0;
    for (auto _ : state) {
        // No container here: the name is used only as the request's subject.
        EVP_PKEY *key = EVP_RSA_gen(kBits);
        Bytes request = evpRequest(key, containerName(i++));
        benchmark::DoNotOptimize(request.data());
        EVP_PKEY_free(key);
    }
}
BENCHMARK(Evp_KeyGenerationAndRequest)->Unit(benchmark::kMillisecond)->Iterations(20);

// Signing alone, on one key, without the noise of prime search.
void StandIn_RequestOnly(benchmark::State &state) {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    const std::string name = containerName(-1);
    // The container and key are made once, before the loop, so each iteration times the signing
    // alone.
    CryptAcquireContextA(&prov, name.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET);
    CryptGenKey(prov, AT_SIGNATURE, (kBits << 16) | CRYPT_EXPORTABLE, &key);
    for (auto _ : state) {
        Bytes request = signRequest(prov, name);
        benchmark::DoNotOptimize(request.data());
    }
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    // Deletes the container so it does not stay in the temporary key store.
    CryptAcquireContextA(&prov, name.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}
BENCHMARK(StandIn_RequestOnly)->Unit(benchmark::kMillisecond);

void Evp_RequestOnly(benchmark::State &state) {
    EVP_PKEY *key = EVP_RSA_gen(kBits);
    for (auto _ : state) {
        Bytes request = evpRequest(key, containerName(-1));
        benchmark::DoNotOptimize(request.data());
    }
    EVP_PKEY_free(key);
}
BENCHMARK(Evp_RequestOnly)->Unit(benchmark::kMillisecond);

}  // namespace
