// The card mode's token operations: initialise PKCS#11, count and list the slots with a token,
// read their descriptions, find the X.509 certificates on the tokens with their key identifiers,
// and write an issued certificate to a token. Every call goes to this program's own exported
// entry points. Every step is logged; a failing PKCS#11 call other than the final write ends the
// process with an error box and exit code 1.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <list>
#include <string>

#include "cryptoki.h"

class CPkcs11Token
{
public:
    // Slot-information records and key-identifier table entries.
    static const CK_ULONG kMaxEntries = 100;

    CPkcs11Token();
    ~CPkcs11Token();

    CPkcs11Token(const CPkcs11Token &) = delete;
    CPkcs11Token &operator=(const CPkcs11Token &) = delete;

    // Clears the reset word.
    void reset();
    // C_Initialize without arguments.
    void initCryptoki();
    // The number of slots with a token present.
    CK_ULONG slotCount();
    // Fills the slot-id list (100 entries while the count is still 0); also the first step of
    // getCertificates.
    void getSlotList();
    // Reads and logs the information of the slot at `slotIndex`.
    void getSlotInfo(CK_ULONG slotIndex);
    // One description per slot, at most 63 characters each (trailing blanks kept).
    std::list<std::string> slotDescriptions();
    // A serial session on the slot at `slotIndex` with `flags` added.
    CK_SESSION_HANDLE openSession(CK_ULONG slotIndex, CK_FLAGS flags);
    // Contexts of every X.509 certificate on the tokens, in the order found; refills the
    // key-identifier table. The caller frees the contexts.
    std::list<PCCERT_CONTEXT> getCertificates();
    // Writes a certificate object to the slot at `slotIndex`, its CKA_ID taken from the second
    // certificate the last getCertificates found. 0, or the module's refusal.
    CK_RV writeCertificate(CK_ULONG slotIndex, CK_ULONG subjectLength, const CK_BYTE *subject,
                           CK_ULONG issuerLength, const CK_BYTE *issuer, CK_ULONG serialLength,
                           const CK_BYTE *serial, const CK_BYTE *certificate,
                           CK_ULONG certificateLength);

    // Reports "<text>: 0x%04x (%d)" through fatalError; does not return.
    [[noreturn]] static void fatalPkcs11Error(const char *text, CK_RV rv);
    // Returns when `condition` is true; otherwise logs and shows the formatted message and ends
    // the process with exit code 1.
    static void fatalError(bool condition, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Read access for checks of the token's state.
    CK_ULONG currentSlotCount() const { return m_slotCount; }
    const CK_SLOT_ID *slotList() const { return m_slotList; }
    std::string keyId(CK_ULONG index) const;

private:
    struct KeyId {
        CK_BYTE *bytes;
        CK_ULONG length;
    };

    void clearKeyIds();

    uint32_t m_resetWord;
    CK_FUNCTION_LIST_PTR m_functionList;   // never set: the calls go to the exports
    CK_ULONG m_slotCount;
    uint32_t m_useFunctionList;
    CK_SLOT_ID *m_slotList;                 // malloc'd; m_slotListSize entries
    CK_SLOT_INFO m_slotInfo[kMaxEntries];
    KeyId m_keyIds[kMaxEntries];
    CK_ULONG m_slotListSize;
};
