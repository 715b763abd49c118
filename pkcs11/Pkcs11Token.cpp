/*
 * Finds X.509 certificates on PKCS#11 tokens, turns them into CryptoAPI contexts, and writes a
 * certificate object back to a token. getCertificates drives the read: it refreshes the slot list,
 * then for each slot reads its information, opens a session, and searches the certificates on it.
 * It records each certificate's key identifier in m_keyIds, which owns its malloc'd buffers until
 * clearKeyIds runs. writeCertificate depends on that run, because it links the new object to the
 * second identifier recorded. Almost every failure goes through fatalPkcs11Error and fatalError,
 * which show a message box and end the process; only writeCertificate hands a failing code back.
 */
#include "Pkcs11Token.h"

#include <winuser.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applog.h"
#include "pkcs11_exports.h"

namespace {

// The template lacks a value the object needs (here: the key identifier to link it to its key).
const CK_RV kTemplateIncomplete = 0x000000D0UL;

// hexString takes a 32-bit length, so the PKCS#11 length is narrowed to that type here.
std::string hexOf(const void *bytes, CK_ULONG length)
{
    return hexString(static_cast<const unsigned char *>(bytes), static_cast<uint32_t>(length));
}

}  // namespace

CPkcs11Token::CPkcs11Token()
    : m_resetWord(0), m_functionList(NULL), m_slotCount(0), m_useFunctionList(0), m_slotList(NULL),
      m_slotListSize(0)
{
    // Zeroed tables give clearKeyIds only NULL pointers to free on an object that never searched,
    // and free(NULL) does nothing.
    std::memset(m_slotInfo, 0, sizeof(m_slotInfo));
    std::memset(m_keyIds, 0, sizeof(m_keyIds));
}

CPkcs11Token::~CPkcs11Token()
{
    if (m_slotList != NULL)
        free(m_slotList);
    clearKeyIds();
}

void CPkcs11Token::reset()
{
    // Only this word is cleared; the slot list, the slot records and the key identifiers stay as
    // they were.
    m_resetWord = 0;
}

void CPkcs11Token::initCryptoki()
{
    logMessage("Initializing PKCS#11 library with C_Initialize...");
    const CK_RV rv = C_Initialize(NULL);
    // Every card pickup starts here and PKCS#11 is never finalised: a second pickup finds it
    // initialised already, which is no error.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        fatalPkcs11Error("initCryptoki: C_Initialize error", rv);
}

CK_ULONG CPkcs11Token::slotCount()
{
    logMessage("Retrieving count of PKCS#11 library slots with C_GetSlotList...");
    // With a NULL list, C_GetSlotList only writes the count of slots that hold a token (CK_TRUE),
    // and getSlotList then uses that count to size its buffer.
    const CK_RV rv = C_GetSlotList(CK_TRUE, NULL, &m_slotCount);
    if (rv != CKR_OK)
        fatalPkcs11Error("slotCount: C_GetSlotList error", rv);
    logMessage("%d slot(s) available", (int)m_slotCount);
    return m_slotCount;
}

void CPkcs11Token::getSlotList()
{
    // When slotCount was never called or found nothing, the buffer gets kMaxEntries entries; the
    // call below then replaces m_slotCount with the true number, which may be 0.
    if (m_slotCount == 0)
        m_slotCount = kMaxEntries;
    if (m_slotList != NULL)
        free(m_slotList);
    m_slotList = static_cast<CK_SLOT_ID *>(calloc(m_slotCount, sizeof(CK_SLOT_ID)));
    // The capacity is kept apart because C_GetSlotList rewrites m_slotCount; the index checks in
    // getSlotInfo and openSession use both values.
    m_slotListSize = m_slotList != NULL ? m_slotCount : 0;
    if (m_slotList == NULL)
        fatalPkcs11Error("getSlotList: C_GetSlotList error", CKR_HOST_MEMORY);
    logMessage("Retrieving list of PKCS#11 library slots with C_GetSlotList...");
    const CK_RV rv = C_GetSlotList(CK_TRUE, m_slotList, &m_slotCount);
    logMessage("%d slot(s) retrieved", (int)m_slotCount);
    if (rv != CKR_OK)
        fatalPkcs11Error("getSlotList: C_GetSlotList error", rv);
}

void CPkcs11Token::getSlotInfo(CK_ULONG slotIndex)
{
    // A slot the list does not hold, or beyond the records, has no information to read.
    const bool known = slotIndex < m_slotCount && slotIndex < m_slotListSize && slotIndex < kMaxEntries;
    logMessage("Retrieving slot %d (ID %d) information with C_GetSlotInfo...", (int)slotIndex,
               known ? (int)m_slotList[slotIndex] : -1);
    if (!known)
        fatalPkcs11Error("getSlotInfo: C_GetSlotInfo error", CKR_SLOT_ID_INVALID);
    CK_SLOT_INFO &info = m_slotInfo[slotIndex];
    const CK_RV rv = C_GetSlotInfo(m_slotList[slotIndex], &info);
    if (rv != CKR_OK)
        fatalPkcs11Error("getSlotInfo: C_GetSlotInfo error", rv);
    const int i = (int)slotIndex;
    logMessage("Slot %d description: %64.64s", i, reinterpret_cast<const char *>(info.slotDescription));
    logMessage("Slot %d manufacturer: %32.32s", i, reinterpret_cast<const char *>(info.manufacturerID));
    logMessage("Slot %d flags: 0x%04x", i, (unsigned)info.flags);
    logMessage("Slot %d hardware version: %d.%d", i, info.hardwareVersion.major, info.hardwareVersion.minor);
    logMessage("Slot %d firmware version: %d.%d", i, info.firmwareVersion.major, info.firmwareVersion.minor);
}

std::list<std::string> CPkcs11Token::slotDescriptions()
{
    std::list<std::string> descriptions;
    // Only the first kMaxEntries slots have records; a record never filled by getSlotInfo is still
    // zero and gives an empty string.
    for (CK_ULONG i = 0; i < m_slotCount && i < kMaxEntries; ++i) {
        CK_UTF8CHAR *description = m_slotInfo[i].slotDescription;
        // The description is a fixed, space-padded field with no terminator; the NUL in its last
        // byte makes it a C string at the cost of the final character, and it stays in m_slotInfo.
        description[sizeof(m_slotInfo[i].slotDescription) - 1] = '\0';
        descriptions.push_back(reinterpret_cast<const char *>(description));
    }
    return descriptions;
}

CK_SESSION_HANDLE CPkcs11Token::openSession(CK_ULONG slotIndex, CK_FLAGS flags)
{
    const bool known = slotIndex < m_slotCount && slotIndex < m_slotListSize;
    logMessage("Opening session to slot %d (ID %d) with flags 0x%04x...", (int)slotIndex,
               known ? (int)m_slotList[slotIndex] : -1, (unsigned)flags);
    if (!known)
        fatalPkcs11Error("openSession: C_OpenSession error", CKR_SLOT_ID_INVALID);
    CK_SESSION_HANDLE session = 0;
    // PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession, so it is added to the flags the
    // caller gives, such as CKF_RW_SESSION.
    const CK_RV rv = C_OpenSession(m_slotList[slotIndex], flags | CKF_SERIAL_SESSION, NULL, NULL, &session);
    logMessage("Session: 0x%x", (unsigned)session);
    if (rv != CKR_OK)
        fatalPkcs11Error("openSession: C_OpenSession error", rv);
    return session;
}

std::list<PCCERT_CONTEXT> CPkcs11Token::getCertificates()
{
    std::list<PCCERT_CONTEXT> certificates;
    CK_ULONG counter = 0;
    // Freeing the identifiers of an earlier run first keeps counter, which starts at 0, in step
    // with the table.
    clearKeyIds();

    getSlotList();

    for (CK_ULONG i = 0; i < m_slotCount; ++i) {
        logMessage("Searching for certificates on slot %d...", (int)i);
        getSlotInfo(i);
        const CK_SESSION_HANDLE session = openSession(i, 0);

        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
        CK_ATTRIBUTE search[] = {
            {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
            {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
            {CKA_VALUE, NULL, 0},
            {CKA_ID, NULL, 0},
        };

        logMessage("Initializing certificate search with C_FindObjectInit...");
        // Only the first two attributes (class and certificate type) filter the search; the value
        // and the identifier entries are used by the reads further down.
        CK_RV rv = C_FindObjectsInit(session, search, 2);
        if (rv != CKR_OK)
            fatalPkcs11Error("getCertificates: C_FindObjectsInit error", rv);

        for (;;) {
            logMessage("Finding next certificate with C_FindObjects...");
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG found = 0;
            rv = C_FindObjects(session, &object, 1, &found);
            if (rv != CKR_OK)
                fatalPkcs11Error("getCertificates: C_FindObjects error", rv);
            logMessage("Objects found: %d", (int)found);
            if (found == 0)
                break;

            // A NULL pointer makes C_GetAttributeValue report only the lengths; the reset is
            // needed because the previous object left pointers to buffers that were freed or moved
            // into the table.
            search[2].pValue = NULL;
            search[2].ulValueLen = 0;
            search[3].pValue = NULL;
            search[3].ulValueLen = 0;
            logMessage("Getting certificate value and key identifier lengths with C_GetAttributeValue...");
            rv = C_GetAttributeValue(session, object, search, 4);
            if (rv != CKR_OK)
                fatalPkcs11Error("getCertificates: C_GetAttributeValue error", rv);

            // A zero-length attribute still gets one byte, so a NULL result can only mean the
            // allocation failed.
            CK_BYTE *value = static_cast<CK_BYTE *>(malloc(search[2].ulValueLen ? search[2].ulValueLen : 1));
            CK_BYTE *id = static_cast<CK_BYTE *>(malloc(search[3].ulValueLen ? search[3].ulValueLen : 1));
            if (value == NULL || id == NULL)
                fatalPkcs11Error("getCertificates: C_GetAttributeValue error", CKR_HOST_MEMORY);
            search[2].pValue = value;
            search[3].pValue = id;
            logMessage("Getting certificate value and key identifier with C_GetAttributeValue...");
            rv = C_GetAttributeValue(session, object, search, 4);
            if (rv != CKR_OK)
                fatalPkcs11Error("getCertificates: C_GetAttributeValue error", rv);

            logMessage("Certificate: 0x%s", hexOf(value, search[2].ulValueLen).c_str());
            logMessage("Key ID: 0x%s", hexOf(id, search[3].ulValueLen).c_str());

            logMessage("Creating CryptoAPI certificate context for the certificate");
            PCCERT_CONTEXT context =
                CertCreateCertificateContext(X509_ASN_ENCODING, value, static_cast<DWORD>(search[2].ulValueLen));
            if (context == NULL)
                fatalPkcs11Error("writeCertificate: CertCreateCertificateContext error", GetLastError());
            // The context keeps its own copy of the encoding.
            free(value);
            logMessage("Certificate context: 0x%x", (unsigned)(uintptr_t)context);
            certificates.push_back(context);

            // Identifiers beyond the table's size are not kept: only the first ones are ever read.
            if (counter < kMaxEntries) {
                // The table takes over the buffer, and clearKeyIds frees it later. counter runs
                // across all slots, so with two certificates on slot 0 and one on slot 1, the
                // identifiers are stored at 0, 1 and 2.
                m_keyIds[counter].bytes = id;
                m_keyIds[counter].length = search[3].ulValueLen;
            } else {
                free(id);
            }
            ++counter;
        }

        logMessage("Closing certificate search with C_FindObjectFinal...");
        // The search is closed before its session, once per slot. Each returned context comes from
        // CertCreateCertificateContext and stays valid until it is freed with
        // CertFreeCertificateContext.
        C_FindObjectsFinal(session);
        logMessage("Closing session 0x%x", (unsigned)session);
        C_CloseSession(session);
    }

    logMessage("%d certificate(s) found", (int)certificates.size());
    return certificates;
}

CK_RV CPkcs11Token::writeCertificate(CK_ULONG slotIndex, CK_ULONG subjectLength, const CK_BYTE *subject,
                                     CK_ULONG issuerLength, const CK_BYTE *issuer, CK_ULONG serialLength,
                                     const CK_BYTE *serial, const CK_BYTE *certificate,
                                     CK_ULONG certificateLength)
{
    // The object is linked to the signature key through the identifier of the second
    // certificate found; without it the certificate would sit on the card beside no key.
    if (m_keyIds[1].bytes == NULL) {
        logMessage("writeCertificate: no key identifier of a second certificate");
        // This check comes before any session is opened, so nothing is left to close.
        // getCertificates must have found at least two certificates first.
        return kTemplateIncomplete;
    }

    const CK_SESSION_HANDLE session = openSession(slotIndex, CKF_RW_SESSION);

    logMessage("Writing certificate to slot...");
    logMessage("Subject (len = %d): %s", (int)subjectLength, hexOf(subject, subjectLength).c_str());
    logMessage("Issuer (len = %d): %s", (int)issuerLength, hexOf(issuer, issuerLength).c_str());
    logMessage("Serial (len = %d): %s", (int)serialLength, hexOf(serial, serialLength).c_str());
    logMessage("Certificate (len = %d): %s", (int)certificateLength, hexOf(certificate, certificateLength).c_str());
    logMessage("Writing certificate to slot %d...", (int)slotIndex);

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    CK_BBOOL onToken = CK_TRUE;
    static const char kLabel[] = "Digital Signature";
    // The subject, issuer, serial and value point into the caller's buffers, which must stay valid
    // through C_CreateObject. The label is passed without its terminator (17 bytes), and CKA_TOKEN
    // true makes the object persist on the card instead of ending with the session.
    CK_ATTRIBUTE object[] = {
        {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof(certificateType)},
        {CKA_SUBJECT, const_cast<CK_BYTE *>(subject), subjectLength},
        {CKA_ID, m_keyIds[1].bytes, m_keyIds[1].length},
        {CKA_ISSUER, const_cast<CK_BYTE *>(issuer), issuerLength},
        {CKA_SERIAL_NUMBER, const_cast<CK_BYTE *>(serial), serialLength},
        {CKA_VALUE, const_cast<CK_BYTE *>(certificate), certificateLength},
        {CKA_LABEL, const_cast<char *>(kLabel), sizeof(kLabel) - 1},
        {CKA_TOKEN, &onToken, sizeof(onToken)},
    };

    logMessage("Creating certificate object with C_CreateObject call...");
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv = C_CreateObject(session, object, sizeof(object) / sizeof(object[0]), &handle);
    if (rv != CKR_OK)
        return rv;   // the caller reports it
    logMessage("Certificate handle: 0x%x", (unsigned)handle);
    logMessage("Closing session 0x%x", (unsigned)session);
    C_CloseSession(session);
    return CKR_OK;
}

void CPkcs11Token::fatalPkcs11Error(const char *text, CK_RV rv)
{
    char message[10000];
    // A code of 3 comes out as "text: 0x0003 (3)". Passing the finished text through "%s" stops
    // any percent sign in it from being read as a format.
    std::snprintf(message, sizeof(message), "%s: 0x%04x (%d)", text, (unsigned)rv, (int)rv);
    // A false condition makes fatalError always report and exit.
    fatalError(false, "%s", message);
    std::exit(1);   // not reached
}

void CPkcs11Token::fatalError(bool condition, const char *format, ...)
{
    // The condition works like an assertion: when it holds, the call does nothing.
    if (condition)
        return;
    char message[10000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const std::string text = std::string("Unexpected system error:\n") + message +
                             "\n\nPlease contact your software manufacturer";
    logMessage("%s", text.c_str());
    // The box is modal, so the process waits until the user dismisses it and only then exits with
    // status 1.
    MessageBoxA(NULL, text.c_str(), "Error", MB_ICONERROR);
    std::exit(1);
}

std::string CPkcs11Token::keyId(CK_ULONG index) const
{
    // An out-of-range index or an empty entry gives an empty string, and so does an identifier of
    // length 0. The copy uses the stored length, so zero bytes inside an identifier are kept.
    if (index >= kMaxEntries || m_keyIds[index].bytes == NULL)
        return std::string();
    return std::string(reinterpret_cast<const char *>(m_keyIds[index].bytes), m_keyIds[index].length);
}

void CPkcs11Token::clearKeyIds()
{
    for (KeyId &entry : m_keyIds) {
        // Setting the pointer back to NULL keeps the destructor's later call from freeing the same
        // buffer twice.
        free(entry.bytes);
        entry.bytes = NULL;
        entry.length = 0;
    }
}
