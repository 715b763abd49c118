// The few PKCS#11 version 2 declarations the token providers call, in the standard's layout
// (platform form: CK_ULONG is `unsigned long`, natural structure packing). The function list is
// declared up to C_Sign, the last entry used; it is only ever read through a module's pointer.
#pragma once

namespace wincrypt {
namespace token {
namespace ck {

typedef unsigned char BYTE;
typedef unsigned long ULONG;
typedef ULONG RV;

// Two bytes, major then minor, as the standard lays out a version.
struct Version {
    BYTE major;
    BYTE minor;
};

// The text fields are blank-padded and not NUL-terminated, so they must be read by length and
// trimmed of trailing blanks.
struct SlotInfo {
    BYTE slotDescription[64];
    BYTE manufacturerID[32];
    ULONG flags;
    Version hardwareVersion;
    Version firmwareVersion;
};

struct TokenInfo {
    BYTE label[32];
    BYTE manufacturerID[32];
    BYTE model[16];
    BYTE serialNumber[16];
    ULONG flags;
    // The ten counters that the standard places between flags and hardwareVersion, kept as one
    // array so the fields after them stay at the right offsets.
    ULONG counts[10];
    Version hardwareVersion;
    Version firmwareVersion;
    BYTE utcTime[16];
};

// ulValueLen is in bytes; per the standard, the module writes the actual length back after
// C_GetAttributeValue.
struct Attribute {
    ULONG type;
    void *pValue;
    ULONG ulValueLen;
};

struct Mechanism {
    ULONG mechanism;
    void *pParameter;
    ULONG ulParameterLen;
};

// Type for entries that are never called; keeping them in place holds every later pointer at the
// offset the module fills.
typedef void (*Unused)();

// Members must stay in the standard's order, since this struct is overlaid on the module's own
// table up to C_Sign.
struct FunctionList {
    Version version;
    RV (*C_Initialize)(void *);
    Unused C_Finalize, C_GetInfo, C_GetFunctionList;
    RV (*C_GetSlotList)(BYTE tokenPresent, ULONG *slots, ULONG *count);
    RV (*C_GetSlotInfo)(ULONG slot, SlotInfo *info);
    RV (*C_GetTokenInfo)(ULONG slot, TokenInfo *info);
    Unused C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN;
    RV (*C_OpenSession)(ULONG slot, ULONG flags, void *application, void *notify, ULONG *session);
    RV (*C_CloseSession)(ULONG session);
    Unused C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState;
    RV (*C_Login)(ULONG session, ULONG userType, BYTE *pin, ULONG pinLength);
    RV (*C_Logout)(ULONG session);
    Unused C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize;
    RV (*C_GetAttributeValue)(ULONG session, ULONG object, Attribute *attributes, ULONG count);
    Unused C_SetAttributeValue;
    RV (*C_FindObjectsInit)(ULONG session, Attribute *attributes, ULONG count);
    RV (*C_FindObjects)(ULONG session, ULONG *objects, ULONG maxCount, ULONG *count);
    RV (*C_FindObjectsFinal)(ULONG session);
    Unused C_EncryptInit, C_Encrypt, C_EncryptUpdate, C_EncryptFinal;
    Unused C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal;
    Unused C_DigestInit, C_Digest, C_DigestUpdate, C_DigestKey, C_DigestFinal;
    RV (*C_SignInit)(ULONG session, Mechanism *mechanism, ULONG key);
    RV (*C_Sign)(ULONG session, BYTE *data, ULONG dataLength, BYTE *signature, ULONG *signatureLength);
};

// Return values and constants carry the standard's numbers; a different value would misread a
// module's answers or send it the wrong request.
const RV OK = 0x000;
const RV PIN_INCORRECT = 0x0A0;
const RV USER_ALREADY_LOGGED_IN = 0x100;
const RV CRYPTOKI_ALREADY_INITIALIZED = 0x191;

const ULONG SERIAL_SESSION = 0x4;
const ULONG TOKEN_PRESENT = 0x1;
const ULONG LOGIN_REQUIRED = 0x4;
const ULONG PROTECTED_AUTHENTICATION_PATH = 0x100;
const ULONG USER = 1;

const ULONG CLASS = 0x000;
const ULONG ID = 0x102;
const ULONG KEY_TYPE = 0x100;
const ULONG ENCRYPT = 0x104;
const ULONG VERIFY = 0x10A;
const ULONG MODULUS = 0x120;
const ULONG PUBLIC_EXPONENT = 0x122;
const ULONG PUBLIC_KEY = 2;
const ULONG PRIVATE_KEY = 3;
const ULONG RSA = 0;
const ULONG RSA_PKCS = 1;

}  // namespace ck
}  // namespace token
}  // namespace wincrypt
