// PKCS#11 version 2 (Cryptoki) declarations, as the smart-card middleware's modules speak it:
// base types, the structures, constants and the function list. Written here from the
// standard's definitions; the one set used by every part that talks PKCS#11.
//
// Platform form on Linux: CK_ULONG is `unsigned long` and structures use the compiler's natural
// packing, because the modules loaded here (and the consumers of a module) speak that ABI.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// CK_BYTE is the unit behind every byte-sized type below. CK_CHAR, CK_UTF8CHAR and CK_BBOOL are
// all one unsigned byte, so a boolean attribute value is exactly one byte long (ulValueLen 1), not
// the size of an int.
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
typedef CK_BYTE CK_BBOOL;
// CK_ULONG is the platform's unsigned long: 8 bytes on 64-bit Linux and 4 on 32-bit. Every handle,
// length, flags word and return value below takes this width. Replacing it with a fixed 32-bit
// type would move every structure member after the first CK_ULONG and break the ABI shared with
// loaded modules.
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
// A CK_FLAGS word is a set of bits tested with & against the CKF_ constants further down. Which
// constants apply depends on the structure or parameter the word comes from.
typedef CK_ULONG CK_FLAGS;

// Each _PTR type is a plain pointer. They appear in the CK_FUNCTIONS parameter lists, where the
// caller owns the buffer or count the pointer refers to.
typedef CK_BYTE *CK_BYTE_PTR;
typedef CK_CHAR *CK_CHAR_PTR;
typedef CK_UTF8CHAR *CK_UTF8CHAR_PTR;
typedef CK_ULONG *CK_ULONG_PTR;
typedef void *CK_VOID_PTR;
// Only CK_CREATEMUTEX takes this type; the new mutex is written through it.
typedef CK_VOID_PTR *CK_VOID_PTR_PTR;

// Every function in CK_FUNCTIONS returns a CK_RV. CKR_OK (0) is success, and any other CKR_ value
// is a failure code.
typedef CK_ULONG CK_RV;
// Slot IDs are numbers chosen by the module. They are not indexes into any table of this process.
typedef CK_ULONG CK_SLOT_ID;
typedef CK_SLOT_ID *CK_SLOT_ID_PTR;
// Session and object handles are CK_ULONG values issued by the module. CK_INVALID_HANDLE (0) is
// reserved to mean no handle.
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE *CK_SESSION_HANDLE_PTR;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE *CK_OBJECT_HANDLE_PTR;
// These CK_ULONG aliases only help the reader. The compiler treats them as one type, so passing a
// CKA_ constant where a CKO_ class is expected still compiles.
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_CERTIFICATE_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_MECHANISM_TYPE *CK_MECHANISM_TYPE_PTR;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;

// CK_TRUE and CK_FALSE are stored in a one-byte CK_BBOOL, for example as the value of a boolean
// attribute.
#define CK_TRUE 1
#define CK_FALSE 0
#define CK_INVALID_HANDLE 0UL
// Every bit is set: on 64-bit Linux this is 0xFFFFFFFFFFFFFFFF, the largest CK_ULONG. It is a
// marker value, so it must never be read as a real length or count.
#define CK_UNAVAILABLE_INFORMATION (~0UL)
// This is 0 like CK_INVALID_HANDLE, but it is used in counters such as ulMaxSessionCount, where 0
// means no limit rather than none allowed.
#define CK_EFFECTIVELY_INFINITE 0UL

// A version is two bytes, major then minor. For example {2, 40} reads as version 2.40.
typedef struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION *CK_VERSION_PTR;

// The text fields are fixed-width byte arrays with no room reserved for a terminator, so they are
// copied by their array size, never with strlen. On 64-bit Linux with natural packing, flags
// follows 2 + 32 = 34 bytes and is aligned up to offset 40. libraryDescription then sits at 48 and
// libraryVersion at 80, and the size rounds up to 88.
typedef struct CK_INFO {
  CK_VERSION cryptokiVersion;
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
} CK_INFO;
typedef CK_INFO *CK_INFO_PTR;

// slotDescription (64) and manufacturerID (32) end at offset 96, which is already aligned for
// flags. The two versions follow at 104, and the size on 64-bit Linux is 112.
typedef struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO *CK_SLOT_INFO_PTR;

// The four text arrays take 32 + 32 + 16 + 16 = 96 bytes, so flags starts aligned at 96 on 64-bit
// Linux. serialNumber and utcTime are CK_CHAR rather than CK_UTF8CHAR. All of them are fixed-width
// and copied by array size.
typedef struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  // This word is tested against the token flags: CKF_RNG, CKF_WRITE_PROTECTED, CKF_LOGIN_REQUIRED,
  // CKF_USER_PIN_INITIALIZED, CKF_PROTECTED_AUTHENTICATION_PATH and CKF_TOKEN_INITIALIZED.
  CK_FLAGS flags;
  // The session counters may hold CK_EFFECTIVELY_INFINITE or CK_UNAVAILABLE_INFORMATION instead of
  // a real count. Check for both before doing arithmetic on them.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_CHAR utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO *CK_TOKEN_INFO_PTR;

// state holds one of the CKS_ values. flags holds the same CKF_RW_SESSION and CKF_SERIAL_SESSION
// bits that were passed to C_OpenSession.
typedef struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO *CK_SESSION_INFO_PTR;

// A template entry: type is a CKA_ constant, and the value is the ulValueLen bytes at pValue. A
// label "abc" is three bytes with no terminator. A caller that passes a null pValue to
// C_GetAttributeValue gets the needed length back in ulValueLen.
typedef struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  CK_VOID_PTR pValue;
  CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE *CK_ATTRIBUTE_PTR;

// The mechanism is a CKM_ constant, and its parameter block is opaque bytes whose layout depends
// on that mechanism. A mechanism without parameters passes a null pointer and length 0.
typedef struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  CK_VOID_PTR pParameter;
  CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM *CK_MECHANISM_PTR;

// The meaning of the key size bounds depends on the mechanism: some count bits, some bytes. flags
// tells which operations the mechanism supports.
typedef struct CK_MECHANISM_INFO {
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO *CK_MECHANISM_INFO_PTR;

// Passed to C_OpenSession. pApplication is handed back unchanged on each call, so the caller can
// find its own state from it.
typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                           CK_VOID_PTR pApplication);
// These four callbacks let a caller supply its own locking. Create writes a new mutex through its
// pointer argument, and the other three take that same pointer.
typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

// Passed through C_Initialize's CK_VOID_PTR pInitArgs, so the module must cast it back. flags
// takes CKF_LIBRARY_CANT_CREATE_OS_THREADS and CKF_OS_LOCKING_OK, and pReserved is expected to be
// null.
typedef struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS *CK_C_INITIALIZE_ARGS_PTR;

// Flags.
#define CKF_TOKEN_PRESENT 0x00000001UL
// The first three are slot flags, found in CK_SLOT_INFO.flags. The values repeat across groups,
// for example CKF_RNG and CKF_TOKEN_PRESENT are both 1, so a bit means nothing until you know
// which flags field it came from.
#define CKF_REMOVABLE_DEVICE 0x00000002UL
#define CKF_HW_SLOT 0x00000004UL
// Token flags for CK_TOKEN_INFO.flags. CKF_WRITE_PROTECTED (2) and CKF_LOGIN_REQUIRED (4) reuse
// the bit values of the two slot flags above.
#define CKF_RNG 0x00000001UL
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100UL
#define CKF_WRITE_PROTECTED 0x00000002UL
#define CKF_LOGIN_REQUIRED 0x00000004UL
#define CKF_USER_PIN_INITIALIZED 0x00000008UL
#define CKF_TOKEN_INITIALIZED 0x00000400UL
// Session flags passed to C_OpenSession and reported in CK_SESSION_INFO.flags. A read-write
// session asks for 2 | 4 = 6.
#define CKF_RW_SESSION 0x00000002UL
#define CKF_SERIAL_SESSION 0x00000004UL
// Flags for CK_C_INITIALIZE_ARGS.flags.
#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001UL
#define CKF_OS_LOCKING_OK 0x00000002UL
// The flag for C_WaitForSlotEvent: with it set, the call returns at once instead of waiting for a
// slot event.
#define CKF_DONT_BLOCK 0x00000001UL

// User types and session states.
#define CKU_SO 0UL
#define CKU_USER 1UL
// The CKS_ states are ordered: 0 and 1 are read-only sessions, and 2 to 4 are read-write. Within
// each group the higher values are logged in.
#define CKS_RO_PUBLIC_SESSION 0UL
#define CKS_RO_USER_FUNCTIONS 1UL
#define CKS_RW_PUBLIC_SESSION 2UL
#define CKS_RW_USER_FUNCTIONS 3UL
#define CKS_RW_SO_FUNCTIONS 4UL

// Object classes, key and certificate types.
#define CKO_DATA 0x00000000UL
#define CKO_CERTIFICATE 0x00000001UL
#define CKO_PUBLIC_KEY 0x00000002UL
#define CKO_PRIVATE_KEY 0x00000003UL
#define CKO_SECRET_KEY 0x00000004UL
#define CKK_RSA 0x00000000UL
#define CKK_GENERIC_SECRET 0x00000010UL
#define CKK_AES 0x0000001FUL
#define CKC_X_509 0x00000000UL

// Attributes.
#define CKA_CLASS 0x00000000UL
// CKA_TOKEN, CKA_PRIVATE, the usage attributes from CKA_SENSITIVE to CKA_VERIFY_RECOVER, and
// CKA_EXTRACTABLE all take a one-byte CK_BBOOL value.
#define CKA_TOKEN 0x00000001UL
#define CKA_PRIVATE 0x00000002UL
#define CKA_LABEL 0x00000003UL
#define CKA_APPLICATION 0x00000010UL
// CKA_VALUE holds raw bytes, such as a certificate's encoding or a secret key. How long it is
// depends on the object.
#define CKA_VALUE 0x00000011UL
#define CKA_OBJECT_ID 0x00000012UL
#define CKA_CERTIFICATE_TYPE 0x00000080UL
#define CKA_ISSUER 0x00000081UL
#define CKA_SERIAL_NUMBER 0x00000082UL
#define CKA_KEY_TYPE 0x00000100UL
#define CKA_SUBJECT 0x00000101UL
#define CKA_ID 0x00000102UL
#define CKA_SENSITIVE 0x00000103UL
#define CKA_ENCRYPT 0x00000104UL
#define CKA_DECRYPT 0x00000105UL
#define CKA_WRAP 0x00000106UL
#define CKA_UNWRAP 0x00000107UL
#define CKA_SIGN 0x00000108UL
#define CKA_SIGN_RECOVER 0x00000109UL
#define CKA_VERIFY 0x0000010AUL
#define CKA_VERIFY_RECOVER 0x0000010BUL
// CKA_MODULUS and CKA_PUBLIC_EXPONENT are big-endian byte strings. CKA_MODULUS_BITS is a CK_ULONG,
// so its ulValueLen is sizeof(CK_ULONG), which is 8 on 64-bit Linux.
#define CKA_MODULUS 0x00000120UL
#define CKA_MODULUS_BITS 0x00000121UL
#define CKA_PUBLIC_EXPONENT 0x00000122UL
// CKA_VALUE_LEN is a CK_ULONG byte count. A 256-bit AES key has the value 32.
#define CKA_VALUE_LEN 0x00000161UL
#define CKA_EXTRACTABLE 0x00000162UL

// Mechanisms.
#define CKM_RSA_PKCS_KEY_PAIR_GEN 0x00000000UL
#define CKM_RSA_PKCS 0x00000001UL
#define CKM_RSA_X_509 0x00000003UL
#define CKM_SHA1_RSA_PKCS 0x00000006UL
#define CKM_SHA256_RSA_PKCS 0x00000040UL
// Digest mechanisms for C_DigestInit. They take no parameter block.
#define CKM_SHA_1 0x00000220UL
#define CKM_SHA256 0x00000250UL
#define CKM_GENERIC_SECRET_KEY_GEN 0x00000350UL
// AES mechanisms. The CBC forms carry their initial vector in CK_MECHANISM.pParameter.
#define CKM_AES_KEY_GEN 0x00001080UL
#define CKM_AES_ECB 0x00001081UL
#define CKM_AES_CBC 0x00001082UL
#define CKM_AES_CBC_PAD 0x00001085UL
#define CKM_AES_KEY_WRAP 0x00002109UL

// Return values.
#define CKR_OK 0x00000000UL
#define CKR_CANCEL 0x00000001UL
#define CKR_HOST_MEMORY 0x00000002UL
#define CKR_SLOT_ID_INVALID 0x00000003UL
#define CKR_GENERAL_ERROR 0x00000005UL
#define CKR_FUNCTION_FAILED 0x00000006UL
#define CKR_ARGUMENTS_BAD 0x00000007UL
#define CKR_ATTRIBUTE_TYPE_INVALID 0x00000012UL
#define CKR_ATTRIBUTE_VALUE_INVALID 0x00000013UL
#define CKR_DATA_LEN_RANGE 0x00000021UL
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054UL
#define CKR_KEY_HANDLE_INVALID 0x00000060UL
#define CKR_MECHANISM_INVALID 0x00000070UL
#define CKR_OBJECT_HANDLE_INVALID 0x00000082UL
#define CKR_OPERATION_ACTIVE 0x00000090UL
#define CKR_OPERATION_NOT_INITIALIZED 0x00000091UL
#define CKR_PIN_INCORRECT 0x000000A0UL
#define CKR_SESSION_HANDLE_INVALID 0x000000B3UL
#define CKR_SIGNATURE_INVALID 0x000000C0UL
#define CKR_USER_ALREADY_LOGGED_IN 0x00000100UL
#define CKR_USER_NOT_LOGGED_IN 0x00000101UL
// An output call returns this when the caller's buffer is shorter than needed. The needed length
// is written through the matching pul...Len argument, so the caller can allocate and call again.
#define CKR_BUFFER_TOO_SMALL 0x00000150UL
// These two codes enforce call order: other calls fail before C_Initialize has succeeded, and a
// second C_Initialize fails until C_Finalize is called.
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191UL

// Every function of the version 2 interface, in the order of CK_FUNCTION_LIST:
// X(name, parameter list, argument list). One list gives the function-pointer types and the
// function list's members, and lets a module that forwards calls define its entry points from
// the same text, so that they cannot drift apart.
#define CK_FUNCTIONS(X)                                                                          \
  X(C_Initialize, (CK_VOID_PTR pInitArgs), (pInitArgs))                                          \
  X(C_Finalize, (CK_VOID_PTR pReserved), (pReserved))                                            \
  X(C_GetInfo, (CK_INFO_PTR pInfo), (pInfo))                                                     \
  X(C_GetFunctionList, (struct CK_FUNCTION_LIST * *ppFunctionList), (ppFunctionList))           \
  X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount),     \
    (tokenPresent, pSlotList, pulCount))                                                         \
  X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo), (slotID, pInfo))                 \
  X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo), (slotID, pInfo))               \
  X(C_GetMechanismList,                                                                          \
    (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),            \
    (slotID, pMechanismList, pulCount))                                                          \
  X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo), \
    (slotID, type, pInfo))                                                                       \
  X(C_InitToken,                                                                                 \
    (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),        \
    (slotID, pPin, ulPinLen, pLabel))                                                            \
  X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),            \
    (hSession, pPin, ulPinLen))                                                                  \
  X(C_SetPIN,                                                                                    \
    (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,                     \
     CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen),                                                \
    (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))                                            \
  X(C_OpenSession,                                                                               \
    (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,              \
     CK_SESSION_HANDLE_PTR phSession),                                                           \
    (slotID, flags, pApplication, Notify, phSession))                                            \
  X(C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession))                                    \
  X(C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID))                                           \
  X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), (hSession, pInfo)) \
  X(C_GetOperationState,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen), \
    (hSession, pOperationState, pulOperationStateLen))                                           \
  X(C_SetOperationState,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,      \
     CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),                      \
    (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey))        \
  X(C_Login,                                                                                     \
    (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen), \
    (hSession, userType, pPin, ulPinLen))                                                        \
  X(C_Logout, (CK_SESSION_HANDLE hSession), (hSession))                                          \
  X(C_CreateObject,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,                   \
     CK_OBJECT_HANDLE_PTR phObject),                                                             \
    (hSession, pTemplate, ulCount, phObject))                                                    \
  X(C_CopyObject,                                                                                \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject),                                        \
    (hSession, hObject, pTemplate, ulCount, phNewObject))                                        \
  X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), (hSession, hObject)) \
  X(C_GetObjectSize,                                                                             \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),                \
    (hSession, hObject, pulSize))                                                                \
  X(C_GetAttributeValue,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
     CK_ULONG ulCount),                                                                          \
    (hSession, hObject, pTemplate, ulCount))                                                     \
  X(C_SetAttributeValue,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
     CK_ULONG ulCount),                                                                          \
    (hSession, hObject, pTemplate, ulCount))                                                     \
  X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount), \
    (hSession, pTemplate, ulCount))                                                              \
  X(C_FindObjects,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,       \
     CK_ULONG_PTR pulObjectCount),                                                               \
    (hSession, phObject, ulMaxObjectCount, pulObjectCount))                                      \
  X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession))                                \
  X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                                \
  X(C_Encrypt,                                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                          \
     CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen),                              \
    (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))                           \
  X(C_EncryptUpdate,                                                                             \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                           \
  X(C_EncryptFinal,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                                 \
     CK_ULONG_PTR pulLastEncryptedPartLen),                                                      \
    (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))                                     \
  X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                                \
  X(C_Decrypt,                                                                                   \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,        \
     CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                                \
    (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))                           \
  X(C_DecryptUpdate,                                                                             \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                           \
  X(C_DecryptFinal,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),            \
    (hSession, pLastPart, pulLastPartLen))                                                       \
  X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism),                    \
    (hSession, pMechanism))                                                                      \
  X(C_Digest,                                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,     \
     CK_ULONG_PTR pulDigestLen),                                                                 \
    (hSession, pData, ulDataLen, pDigest, pulDigestLen))                                         \
  X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),         \
    (hSession, pPart, ulPartLen))                                                                \
  X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey), (hSession, hKey))          \
  X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen), \
    (hSession, pDigest, pulDigestLen))                                                           \
  X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                                \
  X(C_Sign,                                                                                      \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
     CK_ULONG_PTR pulSignatureLen),                                                              \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                   \
  X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),           \
    (hSession, pPart, ulPartLen))                                                                \
  X(C_SignFinal,                                                                                 \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen),          \
    (hSession, pSignature, pulSignatureLen))                                                     \
  X(C_SignRecoverInit,                                                                           \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
    (hSession, pMechanism, hKey))                                                                \
  X(C_SignRecover,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
     CK_ULONG_PTR pulSignatureLen),                                                              \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                   \
  X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                                \
  X(C_Verify,                                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
     CK_ULONG ulSignatureLen),                                                                   \
    (hSession, pData, ulDataLen, pSignature, ulSignatureLen))                                    \
  X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),         \
    (hSession, pPart, ulPartLen))                                                                \
  X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen), \
    (hSession, pSignature, ulSignatureLen))                                                      \
  X(C_VerifyRecoverInit,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
    (hSession, pMechanism, hKey))                                                                \
  X(C_VerifyRecover,                                                                             \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,                \
     CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                                \
    (hSession, pSignature, ulSignatureLen, pData, pulDataLen))                                   \
  X(C_DigestEncryptUpdate,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                           \
  X(C_DecryptDigestUpdate,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                           \
  X(C_SignEncryptUpdate,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                           \
  X(C_DecryptVerifyUpdate,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                           \
  X(C_GenerateKey,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,        \
     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey),                                              \
    (hSession, pMechanism, pTemplate, ulCount, phKey))                                           \
  X(C_GenerateKeyPair,                                                                           \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                                    \
     CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,                    \
     CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,                  \
     CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey),                       \
    (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,   \
     ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey))                                     \
  X(C_WrapKey,                                                                                   \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,     \
     CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),             \
    (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))                   \
  X(C_UnwrapKey,                                                                                 \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,   \
     CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,              \
     CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),                                     \
    (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,              \
     ulAttributeCount, phKey))                                                                   \
  X(C_DeriveKey,                                                                                 \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,         \
     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),         \
    (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))                        \
  X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),           \
    (hSession, pSeed, ulSeedLen))                                                                \
  X(C_GenerateRandom,                                                                            \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen),                  \
    (hSession, RandomData, ulRandomLen))                                                         \
  X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession), (hSession))                               \
  X(C_CancelFunction, (CK_SESSION_HANDLE hSession), (hSession))                                  \
  X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved),           \
    (flags, pSlot, pReserved))

// The struct is declared here, before CK_FUNCTIONS is expanded. C_GetFunctionList's parameter list
// names struct CK_FUNCTION_LIST, and in C a struct first named inside a parameter list would be a
// separate, incompatible type.
struct CK_FUNCTION_LIST;
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST *CK_FUNCTION_LIST_PTR;
// This is the type of C_GetFunctionList's out-parameter: the module writes a pointer to its own
// function table through it.
typedef CK_FUNCTION_LIST_PTR *CK_FUNCTION_LIST_PTR_PTR;

// Function-pointer types CK_C_<name minus "C_">, e.g. CK_C_Initialize.
#define CK_DECLARE_FUNCTION_TYPE(name, params, args) typedef CK_RV(*CK_##name) params;
// Each X entry becomes one pointer typedef, and its argument list is ignored here. For example,
// X(C_Finalize, (CK_VOID_PTR pReserved), (pReserved)) expands to typedef
// CK_RV(*CK_C_Finalize)(CK_VOID_PTR pReserved);
CK_FUNCTIONS(CK_DECLARE_FUNCTION_TYPE)
#undef CK_DECLARE_FUNCTION_TYPE

struct CK_FUNCTION_LIST {
  // version comes first, then one member per CK_FUNCTIONS entry in the list's order. Modules and
  // consumers find each function by its position in this struct, so reordering, adding to or
  // removing from CK_FUNCTIONS changes the layout every loaded module relies on.
  CK_VERSION version;
// Each entry becomes a member of the matching pointer type named after the function, for example
// CK_C_Initialize C_Initialize;, so callers write list->C_Initialize(args).
#define CK_DECLARE_FUNCTION_MEMBER(name, params, args) CK_##name name;
  CK_FUNCTIONS(CK_DECLARE_FUNCTION_MEMBER)
#undef CK_DECLARE_FUNCTION_MEMBER
};

#ifdef __cplusplus
}
#endif
