// The platform's cryptography interface: provider contexts, keys, hashes, ASN.1 encoding,
// certificate contexts, memory stores and PKCS#12 export. Names, argument orders, structures,
// constants and GetLastError codes are those the platform documents; the implementation lies
// over OpenSSL 3.
//
// The software provider's key containers are files under <prefix>/keys/rsa, one per container
// (folder 0700, files 0600), holding the key pairs as PKCS#8 PEM. A container name holding "/",
// "\", a control character, or being "." or "..", or longer than 260 bytes, is refused with
// NTE_BAD_KEYSET_PARAM. An empty (or null) name is the default container, named after the
// login name of the user.
#pragma once

#include <windows.h>

// ---- Handles and base types ----------------------------------------------------------------

typedef unsigned int ALG_ID;
// Handle values are keys into per-kind handle tables, not pointers. A value absent from its table
// looks up as null, so a stale handle is never dereferenced.
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void *HCERTSTORE;

// ---- Providers -----------------------------------------------------------------------------

#define PROV_RSA_FULL 1
#define PROV_RSA_SIG 2
#define PROV_RSA_AES 24

// Only ANSI entry points are declared (CryptAcquireContext maps to the A form), so the unsuffixed
// provider names below resolve to the narrow strings that CryptAcquireContextA takes.
#define MS_DEF_PROV_A "Microsoft Base Cryptographic Provider v1.0"
#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W L"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_A "Microsoft Strong Cryptographic Provider"
#define MS_STRONG_PROV_W L"Microsoft Strong Cryptographic Provider"
#define MS_DEF_PROV MS_DEF_PROV_A
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_A
#define MS_STRONG_PROV MS_STRONG_PROV_A

// CryptAcquireContext flags
#define CRYPT_VERIFYCONTEXT 0xF0000000
// With this flag the context's keys are kept in memory by key spec and never touch a container
// file. Such a context is the one to use for throwaway keys.
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040

// CryptGetProvParam parameters and flags
#define PP_ENUMALGS 1
// CRYPT_FIRST restarts the container listing and CRYPT_NEXT continues it. The listing state is
// held per context, so two contexts enumerate independently of each other.
#define PP_ENUMCONTAINERS 2
#define PP_IMPTYPE 3
#define PP_NAME 4
#define PP_VERSION 5
#define PP_CONTAINER 6
#define PP_PROVTYPE 16
#define PP_UNIQUE_CONTAINER 36
#define CRYPT_FIRST 1
#define CRYPT_NEXT 2

// ---- Algorithms ----------------------------------------------------------------------------

#define ALG_CLASS_ANY (0)
// The class sits in bits 13 to 15, which GET_ALG_CLASS masks with 0xE000. For example,
// CALG_RSA_KEYX 0xA400 & 0xE000 = 0xA000 = 5 << 13, which is the key-exchange class. CALG_DES
// 0x6601 gives 0x6000, the data-encrypt class.
#define ALG_CLASS_SIGNATURE (1 << 13)
#define ALG_CLASS_MSG_ENCRYPT (2 << 13)
#define ALG_CLASS_DATA_ENCRYPT (3 << 13)
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_KEY_EXCHANGE (5 << 13)
#define GET_ALG_CLASS(x) ((x) & (7 << 13))

#define CALG_MD5 0x00008003
#define CALG_SHA 0x00008004
// CALG_SHA and CALG_SHA1 share one value, so a switch over algorithm ids can hold only one of them
// as a case label.
#define CALG_SHA1 0x00008004
#define CALG_SHA_256 0x0000800c
#define CALG_RSA_SIGN 0x00002400
#define CALG_RSA_KEYX 0x0000a400
// These three have fixed key lengths of 8, 16 and 24 bytes. Any other algorithm gets 0 from the
// internal length lookup.
#define CALG_DES 0x00006601
#define CALG_3DES_112 0x00006609
#define CALG_3DES 0x00006603

// The key spec selects which of a container's key pairs a call means. It is also the key under
// which a memory-only context stores its keys.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

// ---- Keys ----------------------------------------------------------------------------------

// CryptGenKey / CryptDeriveKey / CryptImportKey flags (the key length in bits goes in the upper
// 16 bits of CryptGenKey's and CryptDeriveKey's flags)
#define CRYPT_EXPORTABLE 0x00000001
// The flags occupy the low 16 bits and the key length the high 16. For example, a 2048-bit
// exportable key is (2048 << 16) | CRYPT_EXPORTABLE = 0x08000001. Any new flag must therefore stay
// below 0x10000.
#define CRYPT_USER_PROTECTED 0x00000002
#define CRYPT_CREATE_SALT 0x00000004
#define CRYPT_UPDATE_KEY 0x00000008
#define CRYPT_NO_SALT 0x00000010
#define CRYPT_ARCHIVABLE 0x00004000

// CryptHashData flag
#define CRYPT_USERDATA 1

// Key blob types and version
#define SIMPLEBLOB 0x1
// These values go in BLOBHEADER.bType, and CUR_BLOB_VERSION goes in bVersion.
#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define PLAINTEXTKEYBLOB 0x8
#define CUR_BLOB_VERSION 2

// CryptGetKeyParam parameters
#define KP_IV 1
// A key uses CBC with PKCS#5 padding. Between non-final calls, the key object carries the chaining
// block forward, so a message split across several calls encrypts the same as one call.
#define KP_PADDING 3
#define KP_MODE 4
#define KP_ALGID 7
#define KP_BLOCKLEN 8
#define KP_KEYLEN 9
#define PKCS5_PADDING 1
#define CRYPT_MODE_CBC 1

// CryptGetHashParam parameters
#define HP_ALGID 0x0001
// Reading HP_HASHVAL finishes the hash. After that, further data for the same hash object is
// refused, because an open hash is required for updates.
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// The fields fall on their natural alignment, so the structure is 8 bytes with no padding.
// Followed by the 12-byte RSAPUBKEY, a public-key blob's modulus starts at byte 20.
typedef struct _PUBLICKEYSTRUC {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

// bitlen is the modulus size in bits, for example 2048 for a 256-byte modulus. pubexp holds the
// public exponent as a plain number, commonly 65537.
typedef struct _RSAPUBKEY {
    DWORD magic;   // "RSA1" (0x31415352) public, "RSA2" (0x32415352) private
    DWORD bitlen;
    DWORD pubexp;
} RSAPUBKEY;

// ---- Errors --------------------------------------------------------------------------------

#define NTE_BAD_UID ((HRESULT)0x80090001L)
#define NTE_BAD_HASH ((HRESULT)0x80090002L)
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#define NTE_BAD_LEN ((HRESULT)0x80090004L)
#define NTE_BAD_DATA ((HRESULT)0x80090005L)
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)
#define NTE_BAD_VER ((HRESULT)0x80090007L)
#define NTE_BAD_ALGID ((HRESULT)0x80090008L)
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_BAD_TYPE ((HRESULT)0x8009000AL)
#define NTE_BAD_KEY_STATE ((HRESULT)0x8009000BL)
#define NTE_BAD_HASH_STATE ((HRESULT)0x8009000CL)
#define NTE_NO_KEY ((HRESULT)0x8009000DL)
#define NTE_NO_MEMORY ((HRESULT)0x8009000EL)
#define NTE_EXISTS ((HRESULT)0x8009000FL)
#define NTE_PERM ((HRESULT)0x80090010L)
#define NTE_NOT_FOUND ((HRESULT)0x80090011L)
#define NTE_DOUBLE_ENCRYPT ((HRESULT)0x80090012L)
#define NTE_BAD_PROVIDER ((HRESULT)0x80090013L)
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_PROV_TYPE_NOT_DEF ((HRESULT)0x80090017L)
#define NTE_PROV_TYPE_ENTRY_BAD ((HRESULT)0x80090018L)
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019L)
#define NTE_KEYSET_ENTRY_BAD ((HRESULT)0x8009001AL)
#define NTE_PROV_TYPE_NO_MATCH ((HRESULT)0x8009001BL)
#define NTE_SIGNATURE_FILE_BAD ((HRESULT)0x8009001CL)
#define NTE_PROVIDER_DLL_FAIL ((HRESULT)0x8009001DL)
#define NTE_PROV_DLL_NOT_FOUND ((HRESULT)0x8009001EL)
#define NTE_BAD_KEYSET_PARAM ((HRESULT)0x8009001FL)
#define NTE_FAIL ((HRESULT)0x80090020L)
#define NTE_SYS_ERR ((HRESULT)0x80090021L)
#define NTE_SILENT_CONTEXT ((HRESULT)0x80090022L)
#define NTE_INVALID_PARAMETER ((HRESULT)0x80090027L)
#define NTE_BUFFER_TOO_SMALL ((HRESULT)0x80090028L)
#define NTE_NOT_SUPPORTED ((HRESULT)0x80090029L)

#define CRYPT_E_MSG_ERROR ((HRESULT)0x80091001L)
#define CRYPT_E_UNKNOWN_ALGO ((HRESULT)0x80091002L)
#define CRYPT_E_OID_FORMAT ((HRESULT)0x80091003L)
#define CRYPT_E_INVALID_MSG_TYPE ((HRESULT)0x80091004L)
#define CRYPT_E_UNEXPECTED_ENCODING ((HRESULT)0x80091005L)
#define CRYPT_E_BAD_LEN ((HRESULT)0x80092001L)
#define CRYPT_E_BAD_ENCODE ((HRESULT)0x80092002L)
#define CRYPT_E_FILE_ERROR ((HRESULT)0x80092003L)
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_EXISTS ((HRESULT)0x80092005L)
#define CRYPT_E_NO_PROVIDER ((HRESULT)0x80092006L)
#define CRYPT_E_SELF_SIGNED ((HRESULT)0x80092007L)
#define CRYPT_E_DELETED_PREV ((HRESULT)0x80092008L)
#define CRYPT_E_NO_MATCH ((HRESULT)0x80092009L)
#define CRYPT_E_UNEXPECTED_MSG_TYPE ((HRESULT)0x8009200AL)
#define CRYPT_E_NO_KEY_PROPERTY ((HRESULT)0x8009200BL)
#define CRYPT_E_INVALID_NUMERIC_STRING ((HRESULT)0x80092020L)
#define CRYPT_E_INVALID_PRINTABLE_STRING ((HRESULT)0x80092021L)
#define CRYPT_E_INVALID_IA5_STRING ((HRESULT)0x80092022L)
#define CRYPT_E_NOT_CHAR_STRING ((HRESULT)0x80092024L)
#define CRYPT_E_ASN1_ERROR ((HRESULT)0x80093100L)
#define CRYPT_E_ASN1_INTERNAL ((HRESULT)0x80093101L)
#define CRYPT_E_ASN1_EOD ((HRESULT)0x80093102L)
#define CRYPT_E_ASN1_CORRUPT ((HRESULT)0x80093103L)
#define CRYPT_E_ASN1_LARGE ((HRESULT)0x80093104L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)

// ---- ASN.1 structures ----------------------------------------------------------------------

#define CRYPT_ASN_ENCODING 0x00000001
// Both ASN.1 constants equal 1, and PKCS_7_ASN_ENCODING sits in the high word. A caller may pass
// X509_ASN_ENCODING | PKCS_7_ASN_ENCODING = 0x00010001.
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// Structure types of CryptEncodeObject, CryptDecodeObject and CryptSignAndEncodeCertificate
#define X509_CERT ((LPCSTR)1)
#define X509_CERT_TO_BE_SIGNED ((LPCSTR)2)
#define X509_CERT_REQUEST_TO_BE_SIGNED ((LPCSTR)4)
#define X509_NAME ((LPCSTR)7)
#define X509_PUBLIC_KEY_INFO ((LPCSTR)8)
#define RSA_CSP_PUBLICKEYBLOB ((LPCSTR)19)

// Every alias shares this layout: a byte count plus a pointer. A 32-bit count limits any single
// blob to under 4 GiB.
typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE *pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB,
    CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB,
    CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB,
    DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB,
    *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB,
    *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

// cUnusedBits counts the padding bits in the last byte, from 0 to 7. A key or signature of whole
// bytes has 0.
typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE *pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;  // DER of the parameters; empty for none
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

// The attribute carries cValue encoded values, each one blob in rgValue.
typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// dwValueType takes one of the CERT_RDN_* values below and says how Value's bytes are read.
typedef struct _CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

// A name is cRDN relative names, each holding cRDNAttr attributes. Encoding a CERT_NAME_INFO as
// X509_NAME yields the DER stored in a CERT_NAME_BLOB.
typedef struct _CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

typedef struct _CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
} CERT_NAME_INFO, *PCERT_NAME_INFO;

// Value types of CERT_RDN_ATTR (the value bytes are 8-bit characters for these)
#define CERT_RDN_ANY_TYPE 0
#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_OCTET_STRING 2
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
#define CERT_RDN_TELETEX_STRING 5
// Several CERT_RDN_* constants are aliases of another one (T61/teletex, ISO646/visible,
// Unicode/BMP). This means a switch may list only one of each pair.
#define CERT_RDN_T61_STRING 5
#define CERT_RDN_VIDEOTEX_STRING 6
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_GRAPHIC_STRING 8
#define CERT_RDN_VISIBLE_STRING 9
#define CERT_RDN_ISO646_STRING 9
#define CERT_RDN_GENERAL_STRING 10
#define CERT_RDN_UNIVERSAL_STRING 11
#define CERT_RDN_BMP_STRING 12
#define CERT_RDN_UNICODE_STRING 12
#define CERT_RDN_UTF8_STRING 13

// Subject here is already DER, not a CERT_NAME_INFO. The structure is the one
// X509_CERT_REQUEST_TO_BE_SIGNED encodes and signs.
typedef struct _CERT_REQUEST_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
} CERT_REQUEST_INFO, *PCERT_REQUEST_INFO;

// Versions are numbered from zero, as X.509 writes them: CERT_V3 is 2.
#define CERT_REQUEST_V1 0
#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

typedef struct _CERT_INFO {
    DWORD dwVersion;
    // For example, serial number 0x0102 is held as the two bytes 0x02, 0x01.
    CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;            // DER of the issuer's Name
    // FILETIME counts 100-nanosecond intervals since 1601 in UTC.
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;           // DER of the subject's Name
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

// pbCertEncoded holds the whole DER certificate, and pCertInfo is its decoded form. hCertStore
// names the store the context belongs to.
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE *pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT *PCCERT_CONTEXT;

// ---- Object identifiers --------------------------------------------------------------------

#define szOID_RSA "1.2.840.113549"
// szOID_RSA_RSA identifies the key algorithm in public key info. The *RSA entries below it name
// signature algorithms.
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_MD5RSA "1.2.840.113549.1.1.4"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_OIWSEC_sha1RSASign "1.3.14.3.2.29"
#define szOID_OIWSEC_md5RSA "1.3.14.3.2.3"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_SUR_NAME "2.5.4.4"
#define szOID_DEVICE_SERIAL_NUMBER "2.5.4.5"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_TITLE "2.5.4.12"
#define szOID_GIVEN_NAME "2.5.4.42"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"

// ---- Certificate stores and properties -----------------------------------------------------

#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
// The close flags decide whether closing a store that still has contexts in use is forced or
// reported.
#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

// The disposition decides what happens when the store already holds the same certificate: refuse,
// keep it, replace it, or add a second copy.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5

#define CERT_KEY_PROV_HANDLE_PROP_ID 1
// This property takes a CRYPT_KEY_PROV_INFO. Its container name is wide text, while the software
// store keeps container names as narrow strings, so the name must be converted before a container
// is looked up.
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11

// dwFlags of CRYPT_KEY_PROV_INFO
#define CERT_SET_KEY_PROV_HANDLE_PROP_ID 0x00000001
#define CERT_SET_KEY_CONTEXT_PROP_ID 0x00000001

typedef struct _CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE *pbData;
    DWORD cbData;
    DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

typedef struct _CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

// CertGetNameString types and flags
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1

// PFXExportCertStoreEx flags
#define REPORT_NO_PRIVATE_KEY 0x0001
#define REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY 0x0002
#define EXPORT_PRIVATE_KEYS 0x0004

// ---- Functions -----------------------------------------------------------------------------

BOOL CryptAcquireContextA(HCRYPTPROV *phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
// Only the ANSI form is declared, so container and provider names are narrow strings.
#define CryptAcquireContext CryptAcquireContextA
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// With PP_ENUMCONTAINERS, dwFlags carries CRYPT_FIRST or CRYPT_NEXT, and the position advances in
// the context between calls.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                       DWORD dwFlags);

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY *phKey);
// The key comes from the context's memory keys or from its container. Repeated calls on an
// unchanged container file reuse the keys already parsed rather than reading the file again.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY *phUserKey);
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                    BYTE *pbData, DWORD *pdwDataLen);
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE *pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                    DWORD dwFlags, HCRYPTKEY *phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                      DWORD dwFlags);

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH *phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE *pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                       DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                    HCRYPTKEY *phKey);
// On input, *pdwDataLen is the plaintext length and dwBufLen is the buffer's capacity. With
// padding, the final call can grow the data by up to one block. For example, 5 bytes under DES
// become 8, and 16 bytes become 24 because a full padding block is added.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                  DWORD *pdwDataLen, DWORD dwBufLen);
// No capacity is passed, because removing padding never makes the output longer than the input.
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                  DWORD *pdwDataLen);

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void *pvStructInfo,
                       BYTE *pbEncoded, DWORD *pcbEncoded);
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE *pbEncoded,
                       DWORD cbEncoded, DWORD dwFlags, void *pvStructInfo, DWORD *pcbStructInfo);
// pInfo receives a structure whose pointers refer into the same caller buffer. *pcbInfo therefore
// covers the structure plus its data.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                              DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD *pcbInfo);
// The structure type says what pvStructInfo points to. The key spec selects which of the context's
// key pairs signs.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                   DWORD dwKeySpec, DWORD dwCertEncodingType,
                                   LPCSTR lpszStructType, const void *pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm,
                                   const void *pvHashAuxInfo, BYTE *pbEncoded,
                                   DWORD *pcbEncoded);

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE *pbCertEncoded,
                                            DWORD cbCertEncoded);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void *pvData);
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void *pvData,
                                       DWORD *pcbData);
DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                         void *pvTypePara, LPSTR pszNameString, DWORD cchNameString);
#define CertGetNameString CertGetNameStringA

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void *pvPara);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT *ppStoreContext);
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
// A null previous context starts at the first certificate, and each call takes the one returned
// before.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);

// The password is wide text. EXPORT_PRIVATE_KEYS decides whether private keys are included
// alongside the certificates.
BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword,
                          void *pvReserved, DWORD dwFlags);
BOOL PFXExportCertStore(HCERTSTORE hStore, CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword,
                        DWORD dwFlags);
