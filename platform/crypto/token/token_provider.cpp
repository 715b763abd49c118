// The smart-card middleware's providers: key containers on PKCS#11 tokens.
//
// A token key's private half never leaves the token, so its EVP_PKEY carries only the public
// parts and signs through the token. OpenSSL 3 offers such keys without deprecated calls only
// through a provider of one's own (key management and signature operations); an RSA method
// whose sign callback goes to the token does the same in a few lines, and OpenSSL 3 still routes
// a key with its own method through it. Hence the RSA_METHOD calls below.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "token_providers.h"

// OpenSSL first: the platform's X509_NAME structure type is a macro of the same name.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include "../internal.h"

#include <windows.h>
#include <wincrypt.h>
#include <wincrypt_providers.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cryptoki.h"
#include "win32_host.h"

namespace wincrypt {
namespace token {

const char *const kProviderNames[3] = {"iD2 Cryptographic Service Provider", "Personal CSP",
                                       "SmartTrust Cryptographic Service Provider"};

namespace {

// The card refused the PIN (the smart-card subsystem's "wrong CHV").
const HRESULT kWrongPin = static_cast<HRESULT>(0x8010006BL);

// ---- PIN ----------------------------------------------------------------------------------

std::mutex &promptLock()
{
    static std::mutex m;
    return m;
}

PinPrompt &customPrompt()
{
    static PinPrompt prompt;
    return prompt;
}

// The PIN is read straight into one buffer, wiped afterwards: no stream buffer or growing string
// keeps a copy of it.
bool pinFromFile(const std::string &, std::string &pin)
{
    const std::string prefix = win32::prefixDir();
    if (prefix.empty()) return false;
    const std::string path = prefix + "/token-pin";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char buffer[256];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::getuid())
        n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n > 0) pin.assign(buffer, static_cast<size_t>(n));
    SecureZeroMemory(buffer, sizeof buffer);
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    return !pin.empty();
}

bool askPin(const std::string &label, std::string &pin)
{
    PinPrompt prompt;
    {
        std::lock_guard<std::mutex> lock(promptLock());
        prompt = customPrompt();
    }
    return prompt ? prompt(label, pin) : pinFromFile(label, pin);
}

// ---- The middleware's module --------------------------------------------------------------

// The middleware's function list, initialised (a module another part of the process initialised
// already is fine). The program loads the module: its exported C_GetFunctionList loads it on
// first use and hands out the module's own list, so the module's location is known in one
// place, and the providers and the program share one loaded module. On the platform the
// exports are the executable's own; here they come with the module the executable links.
CK_FUNCTION_LIST_PTR middleware(HRESULT &error)
{
    static std::mutex lock;
    static CK_FUNCTION_LIST_PTR list = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!list) {
        HMODULE program = GetModuleHandleA(nullptr);
        FARPROC entry = program ? GetProcAddress(program, "C_GetFunctionList") : nullptr;
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void (*)()>(entry));
        CK_FUNCTION_LIST_PTR loaded = nullptr;
        if (!getFunctionList || getFunctionList(&loaded) != CKR_OK || !loaded) {
            error = NTE_PROV_DLL_NOT_FOUND;
            return nullptr;
        }
        list = loaded;
    }
    const CK_RV rv = list->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        error = NTE_PROVIDER_DLL_FAIL;
        return nullptr;
    }
    return list;
}

// A read-only session, closed when the object goes.
class Session {
public:
    Session(CK_FUNCTION_LIST *f, CK_ULONG slot) : f_(f)
    {
        if (f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_) != CKR_OK) handle_ = 0;
    }
    ~Session()
    {
        if (handle_) f_->C_CloseSession(handle_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    bool open() const { return handle_ != 0; }
    CK_ULONG handle() const { return handle_; }

    // The first object that matches the template, or 0.
    CK_ULONG findFirst(std::vector<CK_ATTRIBUTE> match)
    {
        CK_ULONG object = 0, count = 0;
        if (f_->C_FindObjectsInit(handle_, match.data(), static_cast<CK_ULONG>(match.size())) != CKR_OK)
            return 0;
        if (f_->C_FindObjects(handle_, &object, 1, &count) != CKR_OK) count = 0;
        f_->C_FindObjectsFinal(handle_);
        return count == 1 ? object : 0;
    }

    // The values of the attributes; false when one cannot be read.
    bool read(CK_ULONG object, const std::vector<CK_ULONG> &types, std::vector<std::string> &values)
    {
        std::vector<CK_ATTRIBUTE> attributes;
        for (CK_ULONG t : types) attributes.push_back({t, nullptr, 0});
        if (f_->C_GetAttributeValue(handle_, object, attributes.data(), static_cast<CK_ULONG>(attributes.size())) !=
            CKR_OK)
            return false;
        values.assign(types.size(), std::string());
        for (size_t i = 0; i < types.size(); ++i) {
            values[i].assign(attributes[i].ulValueLen, '\0');
            attributes[i].pValue = values[i].empty() ? nullptr : &values[i][0];
        }
        return f_->C_GetAttributeValue(handle_, object, attributes.data(),
                                       static_cast<CK_ULONG>(attributes.size())) == CKR_OK;
    }

private:
    CK_FUNCTION_LIST *f_;
    CK_ULONG handle_ = 0;
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The public half of the token's RSA key for a key spec: its identifier, modulus and exponent.
struct PublicKey {
    std::string id, modulus, exponent;
};

bool findPublicKey(CK_FUNCTION_LIST *f, CK_ULONG slot, DWORD keySpec, PublicKey &key)
{
    Session session(f, slot);
    if (!session.open()) return false;
    CK_ULONG cls = CKO_PUBLIC_KEY, type = CKK_RSA;
    CK_BYTE yes = 1;
    const CK_ULONG use = keySpec == AT_KEYEXCHANGE ? CKA_ENCRYPT : CKA_VERIFY;
    const CK_ULONG object = session.findFirst(
        {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {use, &yes, 1}});
    std::vector<std::string> values;
    if (!object || !session.read(object, {CKA_ID, CKA_MODULUS, CKA_PUBLIC_EXPONENT}, values)) return false;
    key.id = values[0];
    key.modulus = values[1];
    key.exponent = values[2];
    return !key.modulus.empty() && !key.exponent.empty();
}

// ---- Token keys ---------------------------------------------------------------------------

// The token a container lives on.
struct Slot {
    CK_ULONG id = 0;
    std::string name;    // the container's name: the slot description without trailing blanks
    std::string label;   // the token's label, for the PIN prompt
    bool loginRequired = false;
    bool pinPad = false;  // protected authentication path
};

// What a token key's EVP_PKEY knows of its token.
struct KeyRef {
    CK_FUNCTION_LIST *f;
    Slot slot;
    std::string id;
    bool silent;
};

// DigestInfo prefixes (PKCS #1) of the digests a request may be signed with.
bool digestInfoPrefix(int nid, std::string &prefix)
{
    static const struct {
        int nid;
        const char *der;
        size_t size;
    } table[] = {
        {NID_sha1, "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15},
        {NID_sha256, "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19},
        {NID_sha384, "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19},
        {NID_sha512, "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19},
    };
    for (const auto &row : table)
        if (row.nid == nid) {
            prefix.assign(row.der, row.size);
            return true;
        }
    return false;
}

// Signs on the token. Failures leave the reason as the thread's last error: ERROR_CANCELLED when
// the user declined the PIN prompt.
int signOnToken(int type, const unsigned char *digest, unsigned int digestLength, unsigned char *signature,
                unsigned int *signatureLength, const RSA *rsa)
{
    const KeyRef *ref = static_cast<const KeyRef *>(RSA_get_ex_data(rsa, 0));
    std::string data;
    if (!ref || !digestInfoPrefix(type, data)) {
        SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
        return 0;
    }
    data.append(reinterpret_cast<const char *>(digest), digestLength);

    Session session(ref->f, ref->slot.id);
    if (!session.open()) {
        SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
        return 0;
    }
    bool loggedIn = false;
    if (ref->slot.loginRequired) {
        CK_RV rv;
        if (ref->slot.pinPad) {
            rv = ref->f->C_Login(session.handle(), CKU_USER, nullptr, 0);
        } else {
            if (ref->silent) {
                SetLastError(static_cast<DWORD>(NTE_SILENT_CONTEXT));
                return 0;
            }
            SecureString pin;  // wiped however the prompt ends, a declining one too
            if (!askPin(ref->slot.label, pin.value)) {
                SetLastError(ERROR_CANCELLED);
                return 0;
            }
            rv = ref->f->C_Login(session.handle(), CKU_USER, reinterpret_cast<CK_BYTE *>(&pin.value[0]),
                                 static_cast<CK_ULONG>(pin.value.size()));
        }
        if (rv == CKR_PIN_INCORRECT) {
            SetLastError(static_cast<DWORD>(kWrongPin));
            return 0;
        }
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            SetLastError(static_cast<DWORD>(NTE_FAIL));
            return 0;
        }
        loggedIn = rv == CKR_OK;
    }

    CK_ULONG cls = CKO_PRIVATE_KEY;
    std::string id = ref->id;
    const CK_ULONG key = session.findFirst(
        {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.empty() ? nullptr : &id[0], static_cast<CK_ULONG>(id.size())}});
    CK_ULONG length = static_cast<CK_ULONG>(RSA_size(rsa));
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    bool ok = key && ref->f->C_SignInit(session.handle(), &mechanism, key) == CKR_OK &&
              ref->f->C_Sign(session.handle(), reinterpret_cast<CK_BYTE *>(&data[0]),
                             static_cast<CK_ULONG>(data.size()), signature, &length) == CKR_OK;
    // Only a login of our own is undone: the token's login state is shared by its sessions.
    if (loggedIn) ref->f->C_Logout(session.handle());
    if (!ok) {
        SetLastError(static_cast<DWORD>(key ? NTE_FAIL : NTE_NO_KEY));
        return 0;
    }
    *signatureLength = static_cast<unsigned int>(length);
    return 1;
}

int finishTokenKey(RSA *rsa)
{
    delete static_cast<KeyRef *>(RSA_get_ex_data(rsa, 0));
    RSA_set_ex_data(rsa, 0, nullptr);
    const RSA_METHOD *base = RSA_PKCS1_OpenSSL();
    return RSA_meth_get_finish(base) ? RSA_meth_get_finish(base)(rsa) : 1;
}

// OpenSSL's own method with the signature going to the token.
const RSA_METHOD *tokenMethod()
{
    static RSA_METHOD *method = [] {
        RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (m) {
            RSA_meth_set1_name(m, "token key");
            RSA_meth_set_sign(m, signOnToken);
            RSA_meth_set_finish(m, finishTokenKey);
        }
        return m;
    }();
    return method;
}

EVP_PKEY *tokenKey(CK_FUNCTION_LIST *f, const Slot &slot, const PublicKey &pub, bool silent)
{
    const RSA_METHOD *method = tokenMethod();
    if (!method) return nullptr;
    BIGNUM *n = BN_bin2bn(reinterpret_cast<const unsigned char *>(pub.modulus.data()),
                          static_cast<int>(pub.modulus.size()), nullptr);
    BIGNUM *e = BN_bin2bn(reinterpret_cast<const unsigned char *>(pub.exponent.data()),
                          static_cast<int>(pub.exponent.size()), nullptr);
    RSA *rsa = RSA_new();
    EVP_PKEY *pkey = EVP_PKEY_new();
    if (!n || !e || !rsa || !pkey || RSA_set_method(rsa, method) != 1 || RSA_set0_key(rsa, n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        RSA_free(rsa);
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    RSA_set_ex_data(rsa, 0, new KeyRef{f, slot, pub.id, silent});
    if (EVP_PKEY_assign_RSA(pkey, rsa) != 1) {
        RSA_free(rsa);
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

// ---- Contexts -----------------------------------------------------------------------------

class TokenContext : public ProviderSession {
public:
    TokenContext(CK_FUNCTION_LIST *f, Slot slot, bool silent) : f_(f), slot_(std::move(slot)), silent_(silent) {}
    std::string containerName() override { return slot_.name; }
    EVP_PKEY *userKey(DWORD keySpec) override
    {
        PublicKey pub;
        if ((keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) || !findPublicKey(f_, slot_.id, keySpec, pub))
            return nullptr;
        return tokenKey(f_, slot_, pub, silent_);
    }

private:
    CK_FUNCTION_LIST *f_;
    Slot slot_;
    bool silent_;
};

// The slot of the container: the one whose description is the name, or for no name the first
// slot with an RSA key. NTE_BAD_KEYSET when there is none.
HRESULT findSlot(CK_FUNCTION_LIST *f, const char *container, Slot &slot)
{
    CK_ULONG count = 0;
    if (f->C_GetSlotList(1, nullptr, &count) != CKR_OK) return NTE_PROVIDER_DLL_FAIL;
    std::vector<CK_ULONG> ids(count);
    if (count && f->C_GetSlotList(1, ids.data(), &count) != CKR_OK) return NTE_PROVIDER_DLL_FAIL;
    ids.resize(count);
    const std::string wanted = container ? trimmed(container) : std::string();
    for (CK_ULONG id : ids) {
        CK_SLOT_INFO info;
        CK_TOKEN_INFO token;
        if (f->C_GetSlotInfo(id, &info) != CKR_OK || f->C_GetTokenInfo(id, &token) != CKR_OK) continue;
        const std::string name =
            trimmed(std::string(reinterpret_cast<char *>(info.slotDescription), sizeof info.slotDescription));
        PublicKey unused;
        if (container ? name != wanted : !findPublicKey(f, id, AT_SIGNATURE, unused)) continue;
        slot.id = id;
        slot.name = name;
        slot.label = trimmed(std::string(reinterpret_cast<char *>(token.label), sizeof token.label));
        slot.loginRequired = (token.flags & CKF_LOGIN_REQUIRED) != 0;
        slot.pinPad = (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
        return 0;
    }
    return NTE_BAD_KEYSET;
}

HRESULT openContext(const char *container, DWORD flags, std::unique_ptr<ProviderSession> &session)
{
    // Containers on a token are made by the middleware's own tools, not through the provider.
    if (flags & ~static_cast<DWORD>(CRYPT_SILENT)) return NTE_BAD_FLAGS;
    HRESULT error = 0;
    CK_FUNCTION_LIST *f = middleware(error);
    if (!f) return error;
    Slot slot;
    if (HRESULT rc = findSlot(f, container, slot)) return rc;
    session.reset(new TokenContext(f, slot, (flags & CRYPT_SILENT) != 0));
    return 0;
}

}  // namespace

void setPinPrompt(PinPrompt prompt)
{
    std::lock_guard<std::mutex> lock(promptLock());
    customPrompt() = std::move(prompt);
}

void registerTokenProviders()
{
    for (const char *name : kProviderNames) registerProvider(name, openContext);
}

bool registerInstalledProviders()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    registerTokenProviders();
    return true;
}

}  // namespace token
}  // namespace wincrypt
