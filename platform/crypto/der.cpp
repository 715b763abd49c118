// Minimal DER writing and reading for the structures the stand-in encodes itself.

#include "internal.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <cwchar>

namespace wincrypt {
namespace der {

// Lengths below 128 use the short form. Larger ones use a count byte 0x80|k followed by k
// big-endian length bytes with no leading zero byte. For example, 300 gives 82 01 2C and 127 gives
// 7F.
Bytes length(size_t n) {
    if (n < 0x80) return Bytes{static_cast<BYTE>(n)};
    Bytes digits;
    for (size_t v = n; v; v >>= 8) digits.insert(digits.begin(), static_cast<BYTE>(v & 0xFF));
    digits.insert(digits.begin(), static_cast<BYTE>(0x80 | digits.size()));
    return digits;
}

// Writes the tag, the DER length and a copy of the n content bytes. Only single-byte tags are
// produced.
Bytes tlv(BYTE tag, const BYTE *content, size_t n) {
    Bytes out{tag};
    append(out, length(n));
    out.insert(out.end(), content, content + n);
    return out;
}

Bytes tlv(BYTE tag, const Bytes &content) { return tlv(tag, content.data(), content.size()); }

// Concatenates the already encoded parts in the given order under tag 0x30. An empty list gives 30
// 00.
Bytes sequence(std::initializer_list<Bytes> parts) {
    Bytes content;
    for (const Bytes &p : parts) append(content, p);
    return tlv(0x30, content);
}

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// OBJ_txt2obj with its second argument 1 accepts only numeric dotted text, not names. On success
// `out` holds the whole encoding, including tag 06 and the length. Null or empty text, or text
// OpenSSL rejects, returns false.
bool oid(const char *dotted, Bytes &out) {
    if (!dotted || !*dotted) return false;
    ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
    if (!obj) return false;
    int n = i2d_ASN1_OBJECT(obj, nullptr);
    bool ok = n > 0;
    if (ok) {
        out.resize(static_cast<size_t>(n));
        BYTE *p = out.data();
        ok = i2d_ASN1_OBJECT(obj, &p) == n;
    }
    ASN1_OBJECT_free(obj);
    return ok;
}

// Leading zero bytes are stripped down to one byte. A zero byte is prepended when the top bit is
// set, so the value reads as non-negative. For example, 00 00 80 becomes 02 02 00 80, and an empty
// input gives 02 01 00.
Bytes unsignedInteger(const BYTE *bigEndian, size_t n) {
    while (n > 1 && bigEndian[0] == 0) {
        ++bigEndian;
        --n;
    }
    Bytes content;
    if (n == 0 || (bigEndian[0] & 0x80)) content.push_back(0);
    content.insert(content.end(), bigEndian, bigEndian + n);
    return tlv(0x02, content);
}

// Parses one element header and checks that its content fits in avail. On success `out` points
// into p, and total counts header plus content. For 30 82 01 00 followed by 256 bytes, length is
// 256 and total is 260.
HRESULT read(const BYTE *p, size_t avail, Element &out) {
    if (!p || avail < 2) return CRYPT_E_ASN1_EOD;
    if ((p[0] & 0x1F) == 0x1F) return CRYPT_E_ASN1_BADTAG;  // no multi-byte tags here
    size_t pos = 1, len;
    BYTE first = p[pos++];
    if (first < 0x80) {
        len = first;
    } else {
        size_t count = first & 0x7F;
        if (count == 0) return CRYPT_E_ASN1_CORRUPT;  // indefinite length: not DER
        // Capping the digit count at one byte below the width of size_t keeps the shift loop below
        // from overflowing.
        if (count > sizeof(size_t) - 1) return CRYPT_E_ASN1_LARGE;
        if (avail < pos + count) return CRYPT_E_ASN1_EOD;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = (len << 8) | p[pos++];
    }
    // Compared as avail - pos, so a huge length cannot wrap an addition.
    if (len > avail - pos) return CRYPT_E_ASN1_EOD;
    out.tag = p[0];
    out.start = p;
    out.content = p + pos;
    out.length = len;
    out.total = pos + len;
    return 0;
}

// Rewraps the bare content in tag 06 so d2i_ASN1_OBJECT can parse it, then renders it numerically.
// Returns empty text for an unparsable OID, or one whose text needs 256 bytes or more, since
// OBJ_obj2txt reports the full length it needed.
std::string oidText(const BYTE *content, size_t n) {
    Bytes enc = tlv(0x06, content, n);
    const BYTE *q = enc.data();
    ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(enc.size()));
    if (!obj) return std::string();
    char buf[256];
    int len = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    ASN1_OBJECT_free(obj);
    return len > 0 && static_cast<size_t>(len) < sizeof buf ? std::string(buf, static_cast<size_t>(len))
                                                            : std::string();
}

}  // namespace der

// The parameters are always the NULL encoding 05 00. rsaPublicKey stays empty when the key has no
// RSA modulus and exponent, and the caller treats that as failure. BN_free accepts the null left
// by a failed lookup.
void publicKeyInfoParts(EVP_PKEY *pkey, der::Bytes &algorithmParams, der::Bytes &rsaPublicKey) {
    algorithmParams = der::Bytes{0x05, 0x00};
    rsaPublicKey.clear();
    BIGNUM *n = nullptr, *e = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) &&
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e)) {
        der::Bytes nb(static_cast<size_t>(BN_num_bytes(n))), eb(static_cast<size_t>(BN_num_bytes(e)));
        BN_bn2bin(n, nb.data());
        BN_bn2bin(e, eb.data());
        rsaPublicKey = der::sequence({der::unsignedInteger(nb.data(), nb.size()),
                                      der::unsignedInteger(eb.data(), eb.size())});
    }
    BN_free(n);
    BN_free(e);
}

std::string narrow(const wchar_t *w) {
    std::string out;
    narrow(w, out);
    return out;
}

// Each wchar_t is taken as one code point, so surrogate halves and values past U+10FFFF become
// U+FFFD, and UTF-16 pairs are not combined. No character adds more than four bytes, which the
// reserve covers. For example, U+00E9 becomes C3 A9. A null pointer yields empty text.
void narrow(const wchar_t *w, std::string &out) {
    out.clear();
    if (!w) return;
    out.reserve(4 * std::wcslen(w));  // no regrowth: passwords pass through here
    for (; *w; ++w) {
        uint32_t c = static_cast<uint32_t>(*w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace wincrypt
