// ASN.1 encoding of names, public keys and signed certification requests.
//
// Requests are assembled here rather than by OpenSSL so that the signature algorithm carries
// exactly the identifier the caller names (for example 1.3.14.3.2.29, which OpenSSL would
// never choose itself).

#include "internal.h"
#include <injected_failure.h>

#include <algorithm>
#include <cstring>

namespace wincrypt {

namespace {

using der::Bytes;

// Compares pointer values, not text. Only the very constants passed here match; a different string
// with the same characters would not.
bool isType(LPCSTR structType, LPCSTR known) { return structType == known; }

// The PrintableString character set: letters, digits, space and the listed punctuation.
bool printableChar(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?", c) != nullptr;
}

// Appends UTF-16BE (BMPString) or UCS-4BE (UniversalString) of the wide text in `v`.
void putWide(const CERT_RDN_VALUE_BLOB &v, int width, Bytes &out) {
    // The character count is cbData divided by the size of wchar_t, and the loop also stops at the
    // first NUL. Each character is written most significant byte first: 'A' gives 00 41 at width 2
    // and 00 00 00 41 at width 4. At width 2, characters above U+FFFF become FFFD.
    const wchar_t *w = reinterpret_cast<const wchar_t *>(v.pbData);
    size_t n = v.cbData / sizeof(wchar_t);
    for (size_t i = 0; i < n && w[i]; ++i) {
        uint32_t c = static_cast<uint32_t>(w[i]);
        if (width == 2 && c > 0xFFFF) c = 0xFFFD;
        for (int b = width - 1; b >= 0; --b) out.push_back(static_cast<BYTE>(c >> (8 * b)));
    }
}

// One attribute value under its string type; 0 or the platform's error for a bad character.
HRESULT encodeValue(const CERT_RDN_ATTR &attr, Bytes &out) {
    const CERT_RDN_VALUE_BLOB &v = attr.Value;
    const BYTE *p = v.pbData;
    const size_t n = v.cbData;
    if (n && !p) return E_INVALIDARG;
    auto simple = [&](BYTE tag) { out = der::tlv(tag, p, n); };
    switch (attr.dwValueType) {
    // An encoded blob is passed through unchanged. Only its first element's header and length are
    // checked to fit within the n bytes.
    case CERT_RDN_ENCODED_BLOB: {
        der::Element e;
        if (HRESULT rc = der::read(p, n, e)) return rc;
        out.assign(p, p + n);
        return 0;
    }
    case CERT_RDN_OCTET_STRING: simple(0x04); return 0;
    // Only digits and spaces are allowed, otherwise CRYPT_E_INVALID_NUMERIC_STRING.
    case CERT_RDN_NUMERIC_STRING:
        for (size_t i = 0; i < n; ++i)
            if (!(p[i] == ' ' || (p[i] >= '0' && p[i] <= '9'))) return CRYPT_E_INVALID_NUMERIC_STRING;
        simple(0x12);
        return 0;
    // ANY_TYPE becomes a PrintableString when every byte is in the printable set and a UTF8String
    // of the same bytes otherwise. For example, "Ab 1" gets tag 13 and "a@b" gets tag 0C.
    case CERT_RDN_ANY_TYPE:
    case CERT_RDN_PRINTABLE_STRING:
        for (size_t i = 0; i < n; ++i)
            if (!printableChar(p[i])) {
                if (attr.dwValueType == CERT_RDN_ANY_TYPE) {
                    simple(0x0C);  // not printable: UTF-8, the stand-in's code page
                    return 0;
                }
                return CRYPT_E_INVALID_PRINTABLE_STRING;
            }
        simple(0x13);
        return 0;
    case CERT_RDN_TELETEX_STRING: simple(0x14); return 0;
    case CERT_RDN_VIDEOTEX_STRING: simple(0x15); return 0;
    // IA5 accepts only 7-bit bytes.
    case CERT_RDN_IA5_STRING:
        for (size_t i = 0; i < n; ++i)
            if (p[i] >= 0x80) return CRYPT_E_INVALID_IA5_STRING;
        simple(0x16);
        return 0;
    case CERT_RDN_GRAPHIC_STRING: simple(0x19); return 0;
    case CERT_RDN_VISIBLE_STRING: simple(0x1A); return 0;
    case CERT_RDN_GENERAL_STRING: simple(0x1B); return 0;
    case CERT_RDN_BMP_STRING: {
        Bytes content;
        putWide(v, 2, content);
        out = der::tlv(0x1E, content);
        return 0;
    }
    case CERT_RDN_UNIVERSAL_STRING: {
        Bytes content;
        putWide(v, 4, content);
        out = der::tlv(0x1C, content);
        return 0;
    }
    case CERT_RDN_UTF8_STRING: {
        // The platform passes wide characters for UTF-8 values.
        std::wstring w(reinterpret_cast<const wchar_t *>(p), n / sizeof(wchar_t));
        // The byte count becomes n / sizeof(wchar_t) characters, and narrow stops at the first
        // NUL. Any leftover odd bytes and anything after a NUL are dropped.
        std::string s = narrow(w.c_str());
        out = der::tlv(0x0C, reinterpret_cast<const BYTE *>(s.data()), s.size());
        return 0;
    }
    default:
        return CRYPT_E_NOT_CHAR_STRING;
    }
}

// DER orders the members of a SET OF by their encodings.
Bytes setOf(std::vector<Bytes> members) {
    // std::sort compares the byte vectors lexicographically. The members are taken by value, so
    // the caller's vector is unchanged, and duplicates are kept.
    std::sort(members.begin(), members.end());
    Bytes content;
    for (const Bytes &m : members) der::append(content, m);
    return der::tlv(0x31, content);
}

// Each RDN becomes a SET of SEQUENCE {OID, value} pairs, and the RDNs stay in caller order inside
// the outer SEQUENCE. A name with no RDNs encodes as 30 00. The first bad OID or value stops the
// walk and leaves `out` untouched.
HRESULT encodeName(const CERT_NAME_INFO *info, Bytes &out) {
    if (!info || (info->cRDN && !info->rgRDN)) return E_INVALIDARG;
    Bytes rdns;
    for (DWORD i = 0; i < info->cRDN; ++i) {
        const CERT_RDN &rdn = info->rgRDN[i];
        if (rdn.cRDNAttr && !rdn.rgRDNAttr) return E_INVALIDARG;
        std::vector<Bytes> attrs;
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            Bytes oid, value;
            if (!der::oid(rdn.rgRDNAttr[j].pszObjId, oid)) return CRYPT_E_OID_FORMAT;
            if (HRESULT rc = encodeValue(rdn.rgRDNAttr[j], value)) return rc;
            attrs.push_back(der::sequence({oid, value}));
        }
        der::append(rdns, setOf(attrs));
    }
    out = der::tlv(0x30, rdns);
    return 0;
}

// AlgorithmIdentifier; signature algorithms without parameters get an explicit NULL, as the
// RSA signature identifiers require.
HRESULT encodeAlgorithm(const CRYPT_ALGORITHM_IDENTIFIER &alg, bool nullIfEmpty, Bytes &out) {
    // Parameters are the caller's DER, copied unchanged. With no parameters and nullIfEmpty false,
    // the sequence holds only the OID.
    Bytes oid;
    if (!der::oid(alg.pszObjId, oid)) return CRYPT_E_OID_FORMAT;
    Bytes params;
    if (alg.Parameters.cbData) {
        if (!alg.Parameters.pbData) return E_INVALIDARG;
        params.assign(alg.Parameters.pbData, alg.Parameters.pbData + alg.Parameters.cbData);
    } else if (nullIfEmpty) {
        params = Bytes{0x05, 0x00};
    }
    out = der::sequence({oid, params});
    return 0;
}

// The BIT STRING content is the unused-bits count byte followed by the key bytes. For example, a
// three-byte key with no unused bits gives 03 04 00 and then those three bytes.
HRESULT encodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO &info, Bytes &out) {
    Bytes alg;
    if (HRESULT rc = encodeAlgorithm(info.Algorithm, false, alg)) return rc;
    if (info.PublicKey.cbData && !info.PublicKey.pbData) return E_INVALIDARG;
    if (info.PublicKey.cUnusedBits > 7) return E_INVALIDARG;
    Bytes bits(1 + info.PublicKey.cbData);
    bits[0] = static_cast<BYTE>(info.PublicKey.cUnusedBits);
    if (info.PublicKey.cbData) std::memcpy(&bits[1], info.PublicKey.pbData, info.PublicKey.cbData);
    out = der::sequence({alg, der::tlv(0x03, bits)});
    return 0;
}

// Goes through unsignedInteger, so leading zeros drop: 0 gives 02 01 00 and 1 gives 02 01 01.
Bytes smallInteger(DWORD v) {
    BYTE be[4] = {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)};
    return der::unsignedInteger(be, 4);
}

// Builds the request body in the order version, subject, public key info, attributes.
HRESULT encodeRequestInfo(const CERT_REQUEST_INFO *info, Bytes &out) {
    if (!info) return E_INVALIDARG;
    der::Element subject;
    // The subject must already be encoded as exactly one SEQUENCE with no trailing bytes. It is
    // copied verbatim into the output.
    if (HRESULT rc = der::read(info->Subject.pbData, info->Subject.cbData, subject)) return rc;
    if (subject.tag != 0x30 || subject.total != info->Subject.cbData) return CRYPT_E_ASN1_CORRUPT;
    Bytes spki;
    if (HRESULT rc = encodePublicKeyInfo(info->SubjectPublicKeyInfo, spki)) return rc;
    if (info->cAttribute && !info->rgAttribute) return E_INVALIDARG;
    std::vector<Bytes> attrs;
    for (DWORD i = 0; i < info->cAttribute; ++i) {
        const CRYPT_ATTRIBUTE &a = info->rgAttribute[i];
        Bytes oid;
        if (!der::oid(a.pszObjId, oid)) return CRYPT_E_OID_FORMAT;
        if (a.cValue && !a.rgValue) return E_INVALIDARG;
        std::vector<Bytes> values;
        // Attribute values are copied as raw encodings without being parsed.
        for (DWORD j = 0; j < a.cValue; ++j)
            values.emplace_back(a.rgValue[j].pbData, a.rgValue[j].pbData + a.rgValue[j].cbData);
        attrs.push_back(der::sequence({oid, setOf(values)}));
    }
    Bytes attrSet = setOf(attrs);
    // Retagging keeps the sorted SET content. With no attributes, the field is A0 00 and is still
    // written.
    attrSet[0] = 0xA0;  // [0] IMPLICIT SET OF Attribute
    out = der::sequence({smallInteger(info->dwVersion),
                         Bytes(info->Subject.pbData, info->Subject.pbData + info->Subject.cbData),
                         spki, attrSet});
    return 0;
}

// Matches the OID text with strcmp. Any identifier not in the table gives null, which the caller
// reports as CRYPT_E_UNKNOWN_ALGO.
const EVP_MD *signatureDigest(const char *oid) {
    if (!oid) return nullptr;
    static const struct {
        const char *oid;
        const EVP_MD *(*md)();
    } table[] = {
        {szOID_OIWSEC_sha1RSASign, EVP_sha1}, {szOID_RSA_SHA1RSA, EVP_sha1},
        {szOID_RSA_SHA256RSA, EVP_sha256},    {szOID_RSA_MD5RSA, EVP_md5},
        {szOID_OIWSEC_md5RSA, EVP_md5},
    };
    for (const auto &e : table)
        if (std::strcmp(e.oid, oid) == 0) return e.md();
    return nullptr;
}

// Only the X509_ASN_ENCODING bit is checked; other bits are ignored.
bool encodingOk(DWORD type) { return (type & X509_ASN_ENCODING) != 0; }

// A container key that cannot be used keeps its own error; every other failure to find the
// key reads as a missing key.
DWORD noKeyError(DWORD loadError) {
    return loadError == static_cast<DWORD>(NTE_BAD_KEY) ? loadError : static_cast<DWORD>(NTE_NO_KEY);
}

}  // namespace

}  // namespace wincrypt

using namespace wincrypt;

// When failedByTest reports this call's name, the call returns FALSE before any argument is
// examined. Otherwise the structure constant picks one of three encoders, and the finished bytes
// go to copyOut for the caller's buffer and length.
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void *pvStructInfo,
                       BYTE *pbEncoded, DWORD *pcbEncoded) {
    if (win32::failedByTest("CryptEncodeObject")) return FALSE;
    if (!pcbEncoded || !pvStructInfo) return fail(E_INVALIDARG);
    if (!encodingOk(dwCertEncodingType)) return fail(E_INVALIDARG);
    der::Bytes out;
    HRESULT rc;
    if (isType(lpszStructType, X509_NAME))
        rc = encodeName(static_cast<const CERT_NAME_INFO *>(pvStructInfo), out);
    else if (isType(lpszStructType, X509_PUBLIC_KEY_INFO))
        rc = encodePublicKeyInfo(*static_cast<const CERT_PUBLIC_KEY_INFO *>(pvStructInfo), out);
    else if (isType(lpszStructType, X509_CERT_REQUEST_TO_BE_SIGNED))
        rc = encodeRequestInfo(static_cast<const CERT_REQUEST_INFO *>(pvStructInfo), out);
    else
        rc = static_cast<HRESULT>(ERROR_FILE_NOT_FOUND);  // no encoder for this structure
    // On failure the reported size is zeroed before the error is set.
    if (rc) {
        *pcbEncoded = 0;
        return fail(rc);
    }
    return copyOut(out.data(), static_cast<DWORD>(out.size()), pbEncoded, pcbEncoded);
}

// Only RSA_CSP_PUBLICKEYBLOB is decoded, and dwFlags is not used.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE *pbEncoded,
                       DWORD cbEncoded, DWORD dwFlags, void *pvStructInfo, DWORD *pcbStructInfo) {
    (void)dwFlags;
    if (!pcbStructInfo || !pbEncoded) return fail(E_INVALIDARG);
    if (!encodingOk(dwCertEncodingType)) return fail(E_INVALIDARG);
    if (!isType(lpszStructType, RSA_CSP_PUBLICKEYBLOB))
        return fail(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER } to a PUBLICKEYBLOB
    // carrying CALG_RSA_KEYX.
    der::Element seq, n, e;
    HRESULT rc = der::read(pbEncoded, cbEncoded, seq);
    if (!rc && seq.tag != 0x30) rc = CRYPT_E_ASN1_BADTAG;
    if (!rc) rc = der::read(seq.content, seq.length, n);
    // The exponent is read from the part of the sequence that follows the modulus, which is
    // seq.length - n.total bytes.
    if (!rc) rc = der::read(n.content + n.length, seq.length - n.total, e);
    if (!rc && (n.tag != 0x02 || e.tag != 0x02)) rc = CRYPT_E_ASN1_BADTAG;
    if (rc) return fail(rc);
    const BYTE *mod = n.content;
    size_t modLen = n.length;
    // Leading zeros are dropped before measuring. A 257-byte modulus starting with 00 counts as
    // 256 bytes, that is 2048 bits.
    while (modLen > 1 && *mod == 0) {
        ++mod;
        --modLen;
    }
    size_t expLen = e.length;
    const BYTE *exp = e.content;
    while (expLen > 1 && *exp == 0) {
        ++exp;
        --expLen;
    }
    // The exponent must fit a DWORD. For example, 65537, encoded 01 00 01, becomes 0x10001.
    if (expLen > 4 || modLen == 0) return fail(CRYPT_E_ASN1_LARGE);
    DWORD pubexp = 0;
    for (size_t i = 0; i < expLen; ++i) pubexp = (pubexp << 8) | exp[i];

    // Blob layout: an 8-byte BLOBHEADER, then a 12-byte RSAPUBKEY with the bit length and
    // exponent, then the modulus reversed into little-endian order.
    der::Bytes blob(20 + modLen);
    BLOBHEADER header = {PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
    RSAPUBKEY rsa = {0x31415352, static_cast<DWORD>(modLen * 8), pubexp};
    std::memcpy(blob.data(), &header, 8);
    std::memcpy(blob.data() + 8, &rsa, 12);
    for (size_t i = 0; i < modLen; ++i) blob[20 + i] = mod[modLen - 1 - i];
    return copyOut(blob.data(), static_cast<DWORD>(blob.size()), static_cast<BYTE *>(pvStructInfo),
                   pcbStructInfo);
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                              DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD *pcbInfo) {
    if (win32::failedByTest("CryptExportPublicKeyInfo")) return FALSE;
    auto ctx = findProv(hCryptProvOrNCryptKey);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!pcbInfo) return fail(E_INVALIDARG);
    if (!encodingOk(dwCertEncodingType)) return fail(E_INVALIDARG);
    std::shared_ptr<KeyObject> key;
    DWORD keyError = 0;
    {
        // The key is looked up under the provider's lock. GetLastError is read while still inside
        // it, so the saved error belongs to this lookup.
        std::lock_guard<std::mutex> lock(ctx->lock);
        key = userKey(*ctx, dwKeySpec);
        keyError = GetLastError();
    }
    if (!key) return fail(noKeyError(keyError));

    der::Bytes params, rsaKey;
    publicKeyInfoParts(key->pkey.get(), params, rsaKey);
    if (rsaKey.empty()) return fail(NTE_FAIL);
    // sizeof on the OID text counts its terminating NUL, which is copied along with it.
    const size_t oidLen = sizeof szOID_RSA_RSA;
    // For example, a 2048-bit key with exponent 65537 yields a 270-byte RSAPublicKey (30 82 01 0A,
    // a 261-byte modulus INTEGER, a 5-byte exponent INTEGER), plus 2 bytes of parameters.
    const DWORD size = static_cast<DWORD>(sizeof(CERT_PUBLIC_KEY_INFO) + oidLen + params.size() +
                                          rsaKey.size());
    if (!pInfo) {
        *pcbInfo = size;
        return TRUE;
    }
    if (*pcbInfo < size) {
        *pcbInfo = size;
        return fail(static_cast<DWORD>(ERROR_MORE_DATA));
    }
    // The structure first, the data it points to right behind it, in the caller's buffer.
    BYTE *p = reinterpret_cast<BYTE *>(pInfo) + sizeof(CERT_PUBLIC_KEY_INFO);
    // The filled structure points into the caller's buffer. Those pointers stay valid only while
    // that buffer lives, and copying the structure elsewhere still leaves them aimed at it.
    std::memcpy(p, szOID_RSA_RSA, oidLen);
    pInfo->Algorithm.pszObjId = reinterpret_cast<LPSTR>(p);
    p += oidLen;
    std::memcpy(p, params.data(), params.size());
    pInfo->Algorithm.Parameters.pbData = p;
    pInfo->Algorithm.Parameters.cbData = static_cast<DWORD>(params.size());
    p += params.size();
    std::memcpy(p, rsaKey.data(), rsaKey.size());
    pInfo->PublicKey.pbData = p;
    pInfo->PublicKey.cbData = static_cast<DWORD>(rsaKey.size());
    pInfo->PublicKey.cUnusedBits = 0;
    *pcbInfo = size;
    return TRUE;
}

// Only certification requests are signed, and pvHashAuxInfo is not used. The digest is chosen
// first, so an unknown algorithm fails before any encoding or key lookup.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                   DWORD dwKeySpec, DWORD dwCertEncodingType,
                                   LPCSTR lpszStructType, const void *pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm,
                                   const void *pvHashAuxInfo, BYTE *pbEncoded,
                                   DWORD *pcbEncoded) {
    if (win32::failedByTest("CryptSignAndEncodeCertificate")) return FALSE;
    (void)pvHashAuxInfo;
    auto ctx = findProv(hCryptProvOrNCryptKey);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!pcbEncoded || !pvStructInfo || !pSignatureAlgorithm) return fail(E_INVALIDARG);
    if (!encodingOk(dwCertEncodingType)) return fail(E_INVALIDARG);
    if (!isType(lpszStructType, X509_CERT_REQUEST_TO_BE_SIGNED))
        return fail(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const EVP_MD *md = signatureDigest(pSignatureAlgorithm->pszObjId);
    if (!md) return fail(CRYPT_E_UNKNOWN_ALGO);

    der::Bytes tbs, alg;
    if (HRESULT rc = encodeRequestInfo(static_cast<const CERT_REQUEST_INFO *>(pvStructInfo), tbs))
        return fail(rc);
    if (HRESULT rc = encodeAlgorithm(*pSignatureAlgorithm, true, alg)) return fail(rc);

    std::shared_ptr<KeyObject> key;
    DWORD keyError = 0;
    {
        std::lock_guard<std::mutex> lock(ctx->lock);
        key = userKey(*ctx, dwKeySpec);
        keyError = GetLastError();
    }
    if (!key) return fail(noKeyError(keyError));
    if (!key->hasPrivate) return fail(NTE_NO_KEY);

    // The signature's length is that of the modulus, so the size is known before signing.
    const size_t sigLen = static_cast<size_t>(EVP_PKEY_get_size(key->pkey.get()));
    // The extra leading zero byte is the BIT STRING's unused-bits count; the signature fills the
    // rest.
    der::Bytes sig(sigLen + 1, 0);
    // A zero-filled placeholder of the same lengths gives the exact total. For example, tbs of 300
    // bytes, alg of 15 and a 256-byte signature give a 261-byte BIT STRING, 576 bytes of content
    // (30 82 02 40) and 580 in all.
    const size_t total = der::tlv(0x30, der::Bytes(tbs.size() + alg.size() +
                                                   der::tlv(0x03, sig).size()))
                             .size();
    // A size query returns before signing, so it never uses the private key.
    if (!pbEncoded) {
        *pcbEncoded = static_cast<DWORD>(total);
        return TRUE;
    }
    if (*pcbEncoded < total) {
        *pcbEncoded = static_cast<DWORD>(total);
        return fail(static_cast<DWORD>(ERROR_MORE_DATA));
    }

    // A device may ask its user; a declined prompt comes back as ERROR_CANCELLED.
    SetLastError(0);
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    size_t written = sigLen;
    // The signature must be exactly sigLen bytes, or the size reported earlier would no longer
    // match the output.
    bool ok = mctx && EVP_DigestSignInit(mctx, nullptr, md, nullptr, key->pkey.get()) == 1 &&
              EVP_DigestSign(mctx, sig.data() + 1, &written, tbs.data(), tbs.size()) == 1 &&
              written == sigLen;
    EVP_MD_CTX_free(mctx);
    // An error recorded while signing is passed on; otherwise the call fails with NTE_FAIL.
    if (!ok) return fail(GetLastError() ? GetLastError() : static_cast<DWORD>(NTE_FAIL));

    der::Bytes out = der::sequence({tbs, alg, der::tlv(0x03, sig)});
    return copyOut(out.data(), static_cast<DWORD>(out.size()), pbEncoded, pcbEncoded);
}
