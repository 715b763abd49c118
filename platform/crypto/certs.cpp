// Certificate contexts (decoded X.509 certificates with properties, reference counted) and
// memory certificate stores.

#include "certs.h"
#include <injected_failure.h>

#undef X509_NAME  // OpenSSL's type from here on

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

namespace wincrypt {

// Declared ahead so that CertObject can point back to the store that holds it.
struct StoreObject;

// One certificate context and everything its CERT_CONTEXT and CERT_INFO point into. It is created
// with new, so the addresses of its members stay fixed for its whole life, and it is deleted only
// when its reference count reaches zero.
struct CertObject {
    // Its address is the PCCERT_CONTEXT given to callers and the key under which liveCerts finds
    // this object.
    CERT_CONTEXT context{};
    // Its blobs point into encoded, serial and the OID strings of this same object, so they stay
    // valid exactly as long as the object does.
    CERT_INFO info{};
    std::vector<BYTE> encoded;
    std::vector<BYTE> serial;  // least significant byte first
    std::string signatureOid, keyOid;
    std::vector<std::string> extensionOids;
    std::vector<CERT_EXTENSION> extensions;
    // Starts at 1 for the creator. Each duplicate, enumeration result, storeCertificates entry and
    // store membership adds one, and release deletes the object at zero.
    int refs = 1;
    // The store whose list holds this object, or null once the object is detached or was never
    // added; it mirrors context.hCertStore.
    StoreObject *store = nullptr;
    // Tells a cleared key-provider property apart from one set with empty strings.
    bool hasKeyProv = false;
    KeyProvInfo keyProv;
    std::map<DWORD, std::vector<BYTE>> properties;  // other properties, as plain bytes
    // The decoded certificate, shared by the copies of a context: decoding it again (its public
    // key above all) costs more than everything else a copy does.
    std::shared_ptr<X509> x509;
};

// A memory store; its handle is the object's own address.
struct StoreObject {
    // Kept in order of addition, which is the order CertEnumCertificatesInStore walks. A replaced
    // certificate's copy goes to the end.
    std::vector<CertObject *> certs;  // each holds one reference for the store
};

namespace {

// One process-wide lock guards both registries and every object in them. Function-local statics
// are built on first use, so there is no start-up order to keep. It is recursive, so a thread that
// holds it may lock it again.
std::recursive_mutex &lock() {
    static std::recursive_mutex m;
    return m;
}
// Every context handed out and not yet freed. Public calls look pointers up here, so a pointer
// this code never gave out is rejected instead of used.
std::map<const CERT_CONTEXT *, CertObject *> &liveCerts() {
    static std::map<const CERT_CONTEXT *, CertObject *> m;
    return m;
}
// Every open store. A handle is trusted only while it is found here.
std::set<StoreObject *> &liveStores() {
    static std::set<StoreObject *> s;
    return s;
}

// The cast does not read through the pointer. Only a handle found in liveStores is ever used.
StoreObject *findStore(HCERTSTORE h) {
    auto *s = static_cast<StoreObject *>(h);
    return liveStores().count(s) ? s : nullptr;
}

// Drops one reference. At zero the object leaves the registry and is deleted, and every pointer to
// its context is dead from then on. The caller must hold the lock.
void release(CertObject *c) {
    if (--c->refs > 0) return;
    liveCerts().erase(&c->context);
    delete c;
}

// An absent or unreadable time gives a zero FILETIME.
FILETIME fileTime(const ASN1_TIME *t) {
    FILETIME ft{0, 0};
    struct tm tm{};
    if (!t || !ASN1_TIME_to_tm(t, &tm)) return ft;
    // 100-nanosecond intervals since 1601-01-01.
    int64_t secs = static_cast<int64_t>(timegm(&tm)) + 11644473600LL;
    // Worked example: 1970-01-01 00:00:00 gives timegm 0, secs 11644473600 and ticks
    // 116444736000000000, which is then split into its low and high 32 bits.
    uint64_t ticks = static_cast<uint64_t>(secs) * 10000000ULL;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// CERT_INFO blobs take non-const pointers; they point into the object's own encoding, which this
// code never writes through them.
BYTE *mut(const BYTE *p) { return const_cast<BYTE *>(p); }

// AlgorithmIdentifier: the identifier as text and the raw parameters.
HRESULT readAlgorithm(const der::Element &seq, std::string &oid, CRYPT_OBJID_BLOB &params) {
    der::Element o;
    if (seq.tag != 0x30) return CRYPT_E_ASN1_BADTAG;
    if (HRESULT rc = der::read(seq.content, seq.length, o)) return rc;
    if (o.tag != 0x06) return CRYPT_E_ASN1_BADTAG;
    oid = der::oidText(o.content, o.length);
    if (oid.empty()) return CRYPT_E_ASN1_CORRUPT;
    // The parameters are whatever follows the OID inside the sequence. For example, a sequence of
    // 13 content bytes with an OID of total 11 leaves 2 bytes, such as an encoded NULL.
    params.cbData = static_cast<DWORD>(seq.length - o.total);
    params.pbData = params.cbData ? mut(o.start + o.total) : nullptr;
    return 0;
}

// The first content byte counts unused bits in the last byte and must be 0 to 7; the blob covers
// the bytes after it.
HRESULT readBits(const der::Element &e, CRYPT_BIT_BLOB &bits) {
    if (e.length < 1 || e.content[0] > 7) return CRYPT_E_ASN1_CORRUPT;
    bits.cUnusedBits = e.content[0];
    bits.cbData = static_cast<DWORD>(e.length - 1);
    bits.pbData = bits.cbData ? mut(e.content + 1) : nullptr;
    return 0;
}

// Fills the CERT_INFO of a certificate whose bytes OpenSSL has already accepted; the blobs
// point into the object's own copy of the encoding.
HRESULT decode(CertObject &c, X509 *x) {
    der::Element cert, tbs, e;
    // Walks the outer Certificate sequence and then the TBSCertificate inside it. next moves p and
    // left past each field in order, so the fields must be read in the order they are encoded.
    if (HRESULT rc = der::read(c.encoded.data(), c.encoded.size(), cert)) return rc;
    if (HRESULT rc = der::read(cert.content, cert.length, tbs)) return rc;
    const BYTE *p = tbs.content;
    size_t left = tbs.length;
    auto next = [&](der::Element &out) -> HRESULT {
        if (HRESULT rc = der::read(p, left, out)) return rc;
        p += out.total;
        left -= out.total;
        return 0;
    };
    CERT_INFO &info = c.info;
    if (HRESULT rc = next(e)) return rc;
    // The explicit [0] version is optional. When it is absent the version stays 0, and the element
    // already read must be the serial number.
    if (e.tag == 0xA0) {
        der::Element v;
        if (HRESULT rc = der::read(e.content, e.length, v)) return rc;
        info.dwVersion = v.length == 1 ? v.content[0] : 0;
        if (HRESULT rc = next(e)) return rc;
    }
    if (e.tag != 0x02) return CRYPT_E_ASN1_BADTAG;
    c.serial.assign(e.content, e.content + e.length);
    // DER stores the serial most significant byte first; reversing it gives the
    // least-significant-first order that serial keeps. For example, 01 02 03 becomes 03 02 01.
    std::reverse(c.serial.begin(), c.serial.end());
    info.SerialNumber = {static_cast<DWORD>(c.serial.size()), c.serial.data()};

    if (HRESULT rc = next(e)) return rc;
    if (HRESULT rc = readAlgorithm(e, c.signatureOid, info.SignatureAlgorithm.Parameters)) return rc;
    if (HRESULT rc = next(e)) return rc;
    // Issuer and Subject keep the whole encoded Name, with its tag and length, because
    // nameAttribute and nameText parse these bytes again with d2i_X509_NAME.
    info.Issuer = {static_cast<DWORD>(e.total), mut(e.start)};
    if (HRESULT rc = next(e)) return rc;  // validity
    // The times come from OpenSSL's parsed certificate rather than from the skipped validity
    // element.
    info.NotBefore = fileTime(X509_get0_notBefore(x));
    info.NotAfter = fileTime(X509_get0_notAfter(x));
    if (HRESULT rc = next(e)) return rc;
    info.Subject = {static_cast<DWORD>(e.total), mut(e.start)};

    der::Element spki, alg, key;
    if (HRESULT rc = next(spki)) return rc;
    if (HRESULT rc = der::read(spki.content, spki.length, alg)) return rc;
    // The subjectPublicKey BIT STRING is the element right after the AlgorithmIdentifier inside
    // the SubjectPublicKeyInfo.
    if (HRESULT rc = der::read(alg.start + alg.total, spki.length - alg.total, key)) return rc;
    if (HRESULT rc = readAlgorithm(alg, c.keyOid, info.SubjectPublicKeyInfo.Algorithm.Parameters))
        return rc;
    if (HRESULT rc = readBits(key, info.SubjectPublicKeyInfo.PublicKey)) return rc;

    while (left > 0) {
        if (HRESULT rc = next(e)) return rc;
        // Implicit [1] and [2] are the issuer and subject unique IDs, which are BIT STRINGs. Any
        // other trailing element except [3] is skipped.
        if (e.tag == 0x81 || e.tag == 0x82) {
            if (HRESULT rc = readBits(e, e.tag == 0x81 ? info.IssuerUniqueId : info.SubjectUniqueId))
                return rc;
        } else if (e.tag == 0xA3) {
            der::Element list, ext;
            if (HRESULT rc = der::read(e.content, e.length, list)) return rc;
            const BYTE *q = list.content;
            size_t qleft = list.length;
            while (qleft > 0) {
                if (HRESULT rc = der::read(q, qleft, ext)) return rc;
                q += ext.total;
                qleft -= ext.total;
                der::Element oid, field;
                const BYTE *r = ext.content;
                size_t rleft = ext.length;
                if (HRESULT rc = der::read(r, rleft, oid)) return rc;
                r += oid.total;
                rleft -= oid.total;
                CERT_EXTENSION x{};
                // Each extension's OID text is stored before its CERT_EXTENSION, so index i of
                // both vectors refers to the same extension.
                c.extensionOids.push_back(der::oidText(oid.content, oid.length));
                while (rleft > 0) {
                    if (HRESULT rc = der::read(r, rleft, field)) return rc;
                    r += field.total;
                    rleft -= field.total;
                    // Inside an extension only the BOOLEAN (critical flag) and OCTET STRING
                    // (value) are taken, and other elements are skipped. An extension with no
                    // value keeps an empty Value.
                    if (field.tag == 0x01) x.fCritical = field.length == 1 && field.content[0];
                    if (field.tag == 0x04)
                        x.Value = {static_cast<DWORD>(field.length), mut(field.content)};
                }
                c.extensions.push_back(x);
            }
        }
    }
    // The OID pointers are set only after both vectors are complete, because growing a vector
    // moves its strings and can change the address of their characters.
    for (size_t i = 0; i < c.extensions.size(); ++i)
        c.extensions[i].pszObjId = &c.extensionOids[i][0];
    info.cExtension = static_cast<DWORD>(c.extensions.size());
    info.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
    // The string members live inside the heap object and are not changed again, so these pointers
    // stay valid while it lives.
    info.SignatureAlgorithm.pszObjId = &c.signatureOid[0];
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = &c.keyOid[0];
    return 0;
}

// A new context for DER bytes; null with the last error set when they are no certificate.
CertObject *create(DWORD encodingType, const BYTE *data, size_t size,
                   const std::shared_ptr<X509> &decoded = nullptr) {
    der::Element outer;
    // A non-empty input must start with a SEQUENCE tag. Only the outer element's total bytes are
    // used, and any bytes after it are ignored both here and in the copy below.
    HRESULT rc = size && data[0] != 0x30 ? CRYPT_E_ASN1_BADTAG : der::read(data, size, outer);
    if (rc) {
        fail(rc);
        return nullptr;
    }
    // A copy passes in its source's decoded X509, which skips the OpenSSL decode; otherwise
    // d2i_X509 parses exactly the outer element.
    std::shared_ptr<X509> x = decoded;
    if (!x) {
        const BYTE *q = data;
        x.reset(d2i_X509(nullptr, &q, static_cast<long>(outer.total)), X509_free);
    }
    if (!x) {
        fail(CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    auto *c = new CertObject;
    c->encoded.assign(data, data + outer.total);
    c->x509 = x;
    // A failed decode deletes the object before it is registered, so no failed object is ever
    // reachable through liveCerts.
    rc = decode(*c, x.get());
    if (rc) {
        delete c;
        fail(rc);
        return nullptr;
    }
    c->context.dwCertEncodingType = encodingType;
    c->context.pbCertEncoded = c->encoded.data();
    c->context.cbCertEncoded = static_cast<DWORD>(c->encoded.size());
    c->context.pCertInfo = &c->info;
    // Registration makes the context valid for the public calls; the new object holds the
    // creator's single reference.
    liveCerts()[&c->context] = c;
    return c;
}

// The copy shares the decoded X509 and takes the key-provider and other properties. Its reference
// count and store are new: it starts at 1 and is in no store.
CertObject *copyOf(const CertObject &src) {
    CertObject *c = create(src.context.dwCertEncodingType, src.encoded.data(), src.encoded.size(), src.x509);
    if (c) {
        c->hasKeyProv = src.hasKeyProv;
        c->keyProv = src.keyProv;
        c->properties = src.properties;
    }
    return c;
}

std::wstring wideCopy(const wchar_t *w) { return w ? std::wstring(w) : std::wstring(); }

// Lays a CRYPT_KEY_PROV_INFO and everything it points to out in one caller buffer.
BOOL keyProvOut(const KeyProvInfo &k, void *pvData, DWORD *pcbData) {
    // The layout is the struct, then the container name, the provider name, the parameter array
    // and each parameter's bytes, each part rounded up to a multiple of 8. For example, a part of
    // 12 bytes takes 16.
    auto align = [](size_t n) { return (n + 7) & ~size_t(7); };
    size_t size = align(sizeof(CRYPT_KEY_PROV_INFO));
    const size_t containerAt = size;
    size += align((k.container.size() + 1) * sizeof(wchar_t));
    const size_t providerAt = size;
    size += align((k.provider.size() + 1) * sizeof(wchar_t));
    const size_t paramsAt = size;
    size += align(k.params.size() * sizeof(CRYPT_KEY_PROV_PARAM));
    std::vector<size_t> dataAt;
    for (const auto &p : k.params) {
        dataAt.push_back(size);
        size += align(p.data.size());
    }
    // A null buffer is a size query: it stores the needed size and succeeds.
    if (!pvData) {
        *pcbData = static_cast<DWORD>(size);
        return TRUE;
    }
    // A buffer that is too small gets the needed size written back and fails with ERROR_MORE_DATA,
    // so the caller can retry with that size.
    if (*pcbData < size) {
        *pcbData = static_cast<DWORD>(size);
        return fail(static_cast<DWORD>(ERROR_MORE_DATA));
    }
    BYTE *base = static_cast<BYTE *>(pvData);
    // Zeroing the whole layout leaves the padding defined; each pointer below points into this
    // same buffer, so the result has no outside references.
    std::memset(base, 0, size);
    auto *info = reinterpret_cast<CRYPT_KEY_PROV_INFO *>(base);
    info->pwszContainerName = reinterpret_cast<LPWSTR>(base + containerAt);
    std::memcpy(info->pwszContainerName, k.container.c_str(), (k.container.size() + 1) * sizeof(wchar_t));
    info->pwszProvName = reinterpret_cast<LPWSTR>(base + providerAt);
    std::memcpy(info->pwszProvName, k.provider.c_str(), (k.provider.size() + 1) * sizeof(wchar_t));
    info->dwProvType = k.provType;
    info->dwFlags = k.flags;
    info->dwKeySpec = k.keySpec;
    info->cProvParam = static_cast<DWORD>(k.params.size());
    info->rgProvParam = k.params.empty() ? nullptr : reinterpret_cast<PCRYPT_KEY_PROV_PARAM>(base + paramsAt);
    for (size_t i = 0; i < k.params.size(); ++i) {
        CRYPT_KEY_PROV_PARAM &p = info->rgProvParam[i];
        p.dwParam = k.params[i].param;
        p.dwFlags = k.params[i].flags;
        p.cbData = static_cast<DWORD>(k.params[i].data.size());
        p.pbData = base + dataAt[i];
        if (p.cbData) std::memcpy(p.pbData, k.params[i].data.data(), p.cbData);
    }
    *pcbData = static_cast<DWORD>(size);
    return TRUE;
}

// The text of the first attribute of `oid` in a DER Name (of the first attribute of any kind
// when `oid` is null); false when there is none.
bool nameAttribute(const CERT_NAME_BLOB &blob, const char *oid, std::string &out) {
    const BYTE *p = blob.pbData;
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(blob.cbData));
    if (!name) return false;
    bool found = false;
    // OBJ_txt2obj with 1 takes only the dotted numeric form. An OID that is given but not present
    // gives false; only a null OID falls back to the first attribute.
    ASN1_OBJECT *obj = oid ? OBJ_txt2obj(oid, 1) : nullptr;
    int idx = obj ? X509_NAME_get_index_by_OBJ(name, obj, -1) : -1;
    if (idx < 0 && !oid) idx = X509_NAME_entry_count(name) > 0 ? 0 : -1;
    if (idx >= 0) {
        unsigned char *utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
        // ASN1_STRING_to_UTF8 returns a negative length on failure, and the entry is then reported
        // as not found.
        if (n >= 0) {
            out.assign(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
            found = true;
        }
        OPENSSL_free(utf8);
    }
    ASN1_OBJECT_free(obj);
    X509_NAME_free(name);
    return found;
}

// "CN=..., O=..." in the order of the encoding.
std::string nameText(const CERT_NAME_BLOB &blob) {
    const BYTE *p = blob.pbData;
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(blob.cbData));
    std::string out;
    if (!name) return out;
    static const std::map<std::string, const char *> labels = {
        {szOID_COMMON_NAME, "CN"},       {szOID_SUR_NAME, "SN"},
        {szOID_DEVICE_SERIAL_NUMBER, "SERIALNUMBER"}, {szOID_COUNTRY_NAME, "C"},
        {szOID_LOCALITY_NAME, "L"},      {szOID_STATE_OR_PROVINCE_NAME, "S"},
        {szOID_ORGANIZATION_NAME, "O"},  {szOID_ORGANIZATIONAL_UNIT_NAME, "OU"},
        {szOID_TITLE, "T"},              {szOID_GIVEN_NAME, "G"},
        {szOID_RSA_emailAddr, "E"}};
    // Worked example: a Name with a common name then an organisation gives "CN=Test, O=Org". An
    // attribute without a label appears as "OID.<dotted oid>=", and a value that cannot be
    // converted leaves nothing after "=".
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        auto label = labels.find(oid);
        unsigned char *utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (!out.empty()) out += ", ";
        out += (label != labels.end() ? std::string(label->second) : "OID." + std::string(oid)) + "=";
        if (n > 0) out.append(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
    }
    X509_NAME_free(name);
    return out;
}

}  // namespace

// Takes no lock itself, so callers must hold lock() around the call and any use of the result.
CertObject *findCert(PCCERT_CONTEXT ctx) {
    auto it = liveCerts().find(ctx);
    return it == liveCerts().end() ? nullptr : it->second;
}

std::vector<BYTE> certEncoded(PCCERT_CONTEXT ctx) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(ctx);
    // Returns a copy of the bytes, so the result stays usable after the context is freed. An
    // unknown context gives an empty vector.
    return c ? c->encoded : std::vector<BYTE>();
}

X509 *certX509(PCCERT_CONTEXT ctx) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(ctx);
    // X509_up_ref gives the caller its own reference, which the caller must drop with X509_free;
    // the object's shared_ptr keeps its own.
    if (!c || !c->x509 || !X509_up_ref(c->x509.get())) return nullptr;
    return c->x509.get();
}

bool certKeyProvInfo(PCCERT_CONTEXT ctx, KeyProvInfo &out) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(ctx);
    if (!c || !c->hasKeyProv) return false;
    out = c->keyProv;
    return true;
}

bool storeCertificates(HCERTSTORE store, std::vector<PCCERT_CONTEXT> &out) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    StoreObject *s = findStore(store);
    if (!s) return false;
    // Each listed context gets one added reference, and the caller must free every one of them
    // with CertFreeCertificateContext.
    for (CertObject *c : s->certs) {
        ++c->refs;
        out.push_back(&c->context);
    }
    return true;
}

}  // namespace wincrypt

using namespace wincrypt;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE *pbCertEncoded,
                                            DWORD cbCertEncoded) {
    // When win32::failedByTest answers true for this name, the call ends before any argument check
    // or lock.
    if (win32::failedByTest("CertCreateCertificateContext")) return nullptr;
    if (!pbCertEncoded || !(dwCertEncodingType & X509_ASN_ENCODING)) {
        fail(E_INVALIDARG);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock());
    // The context returned holds one reference, which CertFreeCertificateContext or
    // CertDeleteCertificateFromStore gives back.
    CertObject *c = create(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
    return c ? &c->context : nullptr;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Freeing null succeeds. An unknown or already freed pointer fails with E_INVALIDARG instead
    // of being touched.
    if (!pCertContext) return TRUE;
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(pCertContext);
    if (!c) return fail(E_INVALIDARG);
    release(c);
    return TRUE;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (win32::failedByTest("CertDuplicateCertificateContext")) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(pCertContext);
    if (!c) {
        fail(E_INVALIDARG);
        return nullptr;
    }
    // The same pointer comes back with one more reference, so each duplicate needs its own free.
    ++c->refs;
    return pCertContext;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void *pvData) {
    if (win32::failedByTest("CertSetCertificateContextProperty")) return FALSE;
    (void)dwFlags;
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(pCertContext);
    if (!c) return fail(E_INVALIDARG);
    // The key-provider property is copied in full (strings, parameters and their bytes), so the
    // caller's structure may be freed afterwards. Null data clears it.
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
        if (!pvData) {
            c->hasKeyProv = false;
            c->keyProv = KeyProvInfo();
            return TRUE;
        }
        const auto *in = static_cast<const CRYPT_KEY_PROV_INFO *>(pvData);
        // A parameter count with no array is rejected before anything is changed, so the old
        // property stays.
        if (in->cProvParam && !in->rgProvParam) return fail(E_INVALIDARG);
        KeyProvInfo k;
        k.container = wideCopy(in->pwszContainerName);
        k.provider = wideCopy(in->pwszProvName);
        k.provType = in->dwProvType;
        k.flags = in->dwFlags;
        k.keySpec = in->dwKeySpec;
        for (DWORD i = 0; i < in->cProvParam; ++i) {
            const CRYPT_KEY_PROV_PARAM &p = in->rgProvParam[i];
            k.params.push_back({p.dwParam,
                                p.pbData ? std::vector<BYTE>(p.pbData, p.pbData + p.cbData)
                                         : std::vector<BYTE>(),
                                p.dwFlags});
        }
        c->keyProv = std::move(k);
        c->hasKeyProv = true;
        return TRUE;
    }
    // These two ids are refused. Every id not handled above is stored as a plain byte blob.
    if (dwPropId == CERT_KEY_PROV_HANDLE_PROP_ID || dwPropId == 0) return fail(E_INVALIDARG);
    // Every other property is a CRYPT_DATA_BLOB of plain bytes.
    if (!pvData) {
        c->properties.erase(dwPropId);
        return TRUE;
    }
    const auto *blob = static_cast<const CRYPT_DATA_BLOB *>(pvData);
    if (blob->cbData && !blob->pbData) return fail(E_INVALIDARG);
    // The bytes are copied. Setting the same id again replaces the earlier value.
    c->properties[dwPropId] = std::vector<BYTE>(blob->pbData, blob->pbData + blob->cbData);
    return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void *pvData,
                                       DWORD *pcbData) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(pCertContext);
    if (!c || !pcbData) return fail(E_INVALIDARG);
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
        // A context without a key-provider property fails with CRYPT_E_NOT_FOUND, even if it once
        // had one that was cleared.
        if (!c->hasKeyProv) return fail(CRYPT_E_NOT_FOUND);
        return keyProvOut(c->keyProv, pvData, pcbData);
    }
    // Stored properties are checked before the computed hashes, so a SHA-1 or MD5 hash set by a
    // caller is returned instead of one computed here.
    auto it = c->properties.find(dwPropId);
    if (it != c->properties.end())
        return copyOut(it->second.data(), static_cast<DWORD>(it->second.size()),
                       static_cast<BYTE *>(pvData), pcbData);
    if (dwPropId == CERT_SHA1_HASH_PROP_ID || dwPropId == CERT_MD5_HASH_PROP_ID) {
        BYTE md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The hash is computed over the stored DER bytes on every request and is never cached.
        EVP_Digest(c->encoded.data(), c->encoded.size(), md, &n,
                   dwPropId == CERT_SHA1_HASH_PROP_ID ? EVP_sha1() : EVP_md5(), nullptr);
        return copyOut(md, n, static_cast<BYTE *>(pvData), pcbData);
    }
    return fail(CRYPT_E_NOT_FOUND);
}

DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                         void *pvTypePara, LPSTR pszNameString, DWORD cchNameString) {
    // The text is built under the lock and copied out after it is released. An unknown context, or
    // an unhandled type, gives an empty string.
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> guard(lock());
        CertObject *c = findCert(pCertContext);
        if (c) {
            const CERT_NAME_BLOB &name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? c->info.Issuer : c->info.Subject;
            switch (dwType) {
            case CERT_NAME_ATTR_TYPE:
                if (pvTypePara) {
                    nameAttribute(name, static_cast<const char *>(pvTypePara), text);
                    break;
                }
                [[fallthrough]];  // without an identifier: as the display name
            case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
            case CERT_NAME_SIMPLE_DISPLAY_TYPE: {
                auto friendly = c->properties.find(CERT_FRIENDLY_NAME_PROP_ID);
                // Only the friendly display type uses CERT_FRIENDLY_NAME_PROP_ID, read as wide
                // characters. The attribute type without an identifier also reaches this case but
                // skips it, as the simple display.
                if (dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE && friendly != c->properties.end()) {
                    std::wstring w(reinterpret_cast<const wchar_t *>(friendly->second.data()),
                                   friendly->second.size() / sizeof(wchar_t));
                    text = narrow(w.c_str());
                    break;
                }
                // The first of common name, unit, organisation and email that is present wins; if
                // none gives text, the first attribute of any kind is used.
                for (const char *oid : {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME,
                                        szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr})
                    if (nameAttribute(name, oid, text)) break;
                if (text.empty()) nameAttribute(name, nullptr, text);
                break;
            }
            case CERT_NAME_EMAIL_TYPE:
                nameAttribute(name, szOID_RSA_emailAddr, text);
                break;
            case CERT_NAME_RDN_TYPE:
                text = nameText(name);
                break;
            default:
                break;
            }
        }
    }
    // The result counts the terminating NUL. For example, with the text "abcdef" (need 7) and
    // cchNameString 4, "abc" and a NUL are written and 4 is returned. A null buffer or zero size
    // returns 7 and writes nothing.
    const DWORD need = static_cast<DWORD>(text.size() + 1);
    if (!pszNameString || cchNameString == 0) return need;
    const DWORD n = std::min<DWORD>(need - 1, cchNameString - 1);
    std::memcpy(pszNameString, text.data(), n);
    pszNameString[n] = '\0';
    return n + 1;
}

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void *pvPara) {
    if (win32::failedByTest("CertOpenStore")) return nullptr;
    (void)dwEncodingType;
    (void)hCryptProv;
    (void)dwFlags;
    (void)pvPara;
    // Only memory stores are offered. The provider is compared as a pointer value, and the other
    // arguments are ignored.
    if (lpszStoreProvider != CERT_STORE_PROV_MEMORY) {
        fail(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // no such store provider here
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock());
    // A new store is empty and registered. The handle is its address and stays valid until
    // CertCloseStore.
    auto *s = new StoreObject;
    liveStores().insert(s);
    return s;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    (void)dwFlags;
    if (!hCertStore) return TRUE;
    std::lock_guard<std::recursive_mutex> guard(lock());
    StoreObject *s = findStore(hCertStore);
    if (!s) return fail(E_INVALIDARG);
    // Called while the store is still registered, before its certificates are detached.
    forgetPendingExport(hCertStore);
    // Contexts the caller still holds stay valid (never freed under a caller), only detached.
    for (CertObject *c : s->certs) {
        c->store = nullptr;
        c->context.hCertStore = nullptr;
        release(c);
    }
    liveStores().erase(s);
    delete s;
    return TRUE;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT *ppStoreContext) {
    if (win32::failedByTest("CertAddCertificateContextToStore")) return FALSE;
    if (ppStoreContext) *ppStoreContext = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock());
    StoreObject *s = findStore(hCertStore);
    CertObject *src = findCert(pCertContext);
    if (!s || !src) return fail(E_INVALIDARG);
    // Dispositions outside the range from ADD_NEW to REPLACE_EXISTING_INHERIT_PROPERTIES are
    // rejected before the store is searched.
    if (dwAddDisposition < CERT_STORE_ADD_NEW ||
        dwAddDisposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)
        return fail(E_INVALIDARG);

    // Two contexts are treated as the same certificate only when their stored DER bytes are
    // identical.
    auto existing = std::find_if(s->certs.begin(), s->certs.end(),
                                 [&](CertObject *c) { return c->encoded == src->encoded; });
    CertObject *old = existing == s->certs.end() ? nullptr : *existing;
    if (old && dwAddDisposition == CERT_STORE_ADD_NEW) return fail(CRYPT_E_EXISTS);
    // USE_EXISTING adds no copy. It returns the stored context with one added reference, and only
    // when the caller asks for it.
    if (old && dwAddDisposition == CERT_STORE_ADD_USE_EXISTING) {
        if (ppStoreContext) {
            ++old->refs;
            *ppStoreContext = &old->context;
        }
        return TRUE;
    }
    // The store always keeps its own copy, never the caller's object. A failed copy returns FALSE
    // with the error that create set.
    CertObject *c = copyOf(*src);
    if (!c) return FALSE;
    if (old && (dwAddDisposition == CERT_STORE_ADD_REPLACE_EXISTING ||
                dwAddDisposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)) {
        if (dwAddDisposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
            if (!c->hasKeyProv && old->hasKeyProv) {
                c->hasKeyProv = true;
                c->keyProv = old->keyProv;
            }
            // insert keeps the copy's own entries, so on a clash the new certificate's properties
            // win over the inherited ones.
            c->properties.insert(old->properties.begin(), old->properties.end());
        }
        // The existing iterator is still valid here, because copyOf does not change this store's
        // list. Any other disposition in range leaves the equal certificate and adds the copy next
        // to it.
        s->certs.erase(existing);
        old->store = nullptr;
        old->context.hCertStore = nullptr;
        release(old);
    }
    c->store = s;
    c->context.hCertStore = s;
    s->certs.push_back(c);
    // The returned store context gets its own reference next to the store's reference.
    if (ppStoreContext) {
        ++c->refs;
        *ppStoreContext = &c->context;
    }
    return TRUE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    CertObject *c = findCert(pCertContext);
    if (!c) return fail(E_INVALIDARG);
    if (StoreObject *s = c->store) {
        auto it = std::find(s->certs.begin(), s->certs.end(), c);
        if (it != s->certs.end()) {
            s->certs.erase(it);
            c->store = nullptr;
            c->context.hCertStore = nullptr;
            release(c);  // the store's reference
        }
    }
    // Worked example: a store context returned by CertAddCertificateContextToStore has 2
    // references. Leaving the store drops it to 1, and this release frees it. A context outside
    // any store just loses one reference.
    release(c);  // the caller's reference: deleting always frees the context passed in
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    StoreObject *s = findStore(hCertStore);
    if (!s) {
        fail(E_INVALIDARG);
        return nullptr;
    }
    size_t start = 0;
    if (pPrevCertContext) {
        CertObject *prev = findCert(pPrevCertContext);
        if (!prev) {
            fail(E_INVALIDARG);
            return nullptr;
        }
        auto it = std::find(s->certs.begin(), s->certs.end(), prev);
        // A previous context that is not in this store moves the start past the end, so the call
        // ends with CRYPT_E_NOT_FOUND.
        start = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
        // As with the enumeration's own result, the previous context's reference is always
        // consumed, even when it is not in this store. The next start position is found before
        // that release.
        release(prev);
    }
    if (start >= s->certs.size()) {
        fail(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    CertObject *c = s->certs[start];
    // The returned context holds a reference, which the next call takes back when the context is
    // passed as the previous one; a caller that stops early must free it.
    ++c->refs;
    return &c->context;
}
