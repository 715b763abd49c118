// The card road of a pickup: the request is signed with the signature key already on the smart
// card, through the middleware's cryptographic provider, and the issued certificate is written to
// the card, after which the middleware's program is restarted.
#include "QuenloDlg.h"

#include "Container.h"
#include "Registry.h"
#include "resource.h"

#include <applog.h>
#include <shellapi.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

// The card's second slot: its description names the key container, and the certificate goes
// there.
const CK_ULONG kSignatureSlot = 1;

// The middleware's providers, tried in this order; some open the container that the signature
// slot names, the other its default container.
struct TokenProvider
{
    const char *name;
    bool namedContainer;
};

const TokenProvider kTokenProviders[] = {
    {"iD2 Cryptographic Service Provider", true},
    {"Personal CSP", false},
    {"SmartTrust Cryptographic Service Provider", true},
    {NULL, false},
};

// The DER encoding of a serial number kept least significant byte first, as PKCS#11 stores a
// certificate's serial number: an INTEGER, big-endian, with a leading zero where the top bit is
// set.
std::vector<BYTE> serialNumberDer(const CRYPT_INTEGER_BLOB &serial)
{
    std::vector<BYTE> value(serial.pbData, serial.pbData + serial.cbData);
    std::vector<BYTE> bigEndian(value.rbegin(), value.rend());
    while (bigEndian.size() > 1 && bigEndian[0] == 0 && (bigEndian[1] & 0x80) == 0)
        bigEndian.erase(bigEndian.begin());
    if (bigEndian.empty() || (bigEndian[0] & 0x80) != 0)
        bigEndian.insert(bigEndian.begin(), 0);
    std::vector<BYTE> der(1, 0x02);
    const size_t length = bigEndian.size();
    if (length < 0x80) {
        der.push_back(static_cast<BYTE>(length));
    } else {
        std::vector<BYTE> lengthBytes;
        for (size_t n = length; n != 0; n >>= 8)
            lengthBytes.insert(lengthBytes.begin(), static_cast<BYTE>(n & 0xFF));
        der.push_back(static_cast<BYTE>(0x80 | lengthBytes.size()));
        der.insert(der.end(), lengthBytes.begin(), lengthBytes.end());
    }
    der.insert(der.end(), bigEndian.begin(), bigEndian.end());
    return der;
}

}  // namespace

void CQuenloDlg::startCardPickup()
{
    MessageBox(loadString(IDS_CARD_PICKUP_NOTICE), loadString(IDS_INFO_CAPTION), MB_ICONWARNING);
    m_token.reset();
    m_token.initCryptoki();
    m_token.slotCount();
    m_token.getSlotList();
}

void CQuenloDlg::acquireTokenContext()
{
    std::list<PCCERT_CONTEXT> certificates = m_token.getCertificates();
    const std::list<std::string> descriptions = m_token.slotDescriptions();
    g_slotDescriptions.assign(descriptions.begin(), descriptions.end());

    checkResult(this, !certificates.empty(), loadString(IDS_CARD_NOT_FOUND),
                "CryptAcquireContext: No smartcard or USB token inserted!");
    // A card without a second slot has no signature key to name.
    checkResult(this, g_slotDescriptions.size() > kSignatureSlot, loadString(IDS_CARD_NOT_FOUND),
                "CryptAcquireContext: No signature slot on the smartcard or USB token!");
    const std::string container = g_slotDescriptions[kSignatureSlot];

    BOOL acquired = FALSE;
    DWORD error = 0;
    const char *loaded = NULL;
    for (const TokenProvider *provider = kTokenProviders; provider->name != NULL; ++provider) {
        logMessage("Loading provider %s...", provider->name);
        acquired = CryptAcquireContextA(&m_hProv, provider->namedContainer ? container.c_str() : NULL,
                                        provider->name, PROV_RSA_FULL, 0);
        // Captured before the log line below, whose file calls may set another error.
        error = GetLastError();
        if (acquired) {
            loaded = provider->name;
            break;
        }
        logMessage("Provider not loaded");
    }
    checkResult(this, acquired, loadString(IDS_SYSTEM_ERROR), "CryptAcquireContext: %d", (int)error);
    logMessage("Loaded provider %s", loaded);

    for (PCCERT_CONTEXT certificate : certificates)
        CertFreeCertificateContext(certificate);
}

void CQuenloDlg::installOnCard(DWORD certificateSize)
{
    m_token.getSlotInfo(kSignatureSlot);
    // Refreshes the key identifiers the write takes the object's identifier from.
    std::list<PCCERT_CONTEXT> onCard = m_token.getCertificates();
    for (PCCERT_CONTEXT certificate : onCard)
        CertFreeCertificateContext(certificate);

    // The object needs the subject, issuer and serial number of the issued certificate.
    const CString failure = loadString(IDS_SYSTEM_ERROR);
    PCCERT_CONTEXT issued =
        CertCreateCertificateContext(kCertificateEncoding, m_certificate, certificateSize);
    checkLastError(this, issued != NULL, failure, "CertCreateCertificateContext");
    const CERT_INFO *info = issued->pCertInfo;
    const std::vector<BYTE> serial = serialNumberDer(info->SerialNumber);
    const CK_RV written =
        m_token.writeCertificate(kSignatureSlot, info->Subject.cbData, info->Subject.pbData, info->Issuer.cbData,
                                 info->Issuer.pbData, static_cast<CK_ULONG>(serial.size()), serial.data(),
                                 m_certificate, certificateSize);
    CertFreeCertificateContext(issued);
    checkResult(this, written == CKR_OK, failure, "writeCertificate: %d", (int)written);

    // The middleware reads the card when it starts: end it, then start it again.
    SHELLEXECUTEINFOA taskkill;
    std::memset(&taskkill, 0, sizeof(taskkill));
    taskkill.cbSize = sizeof(taskkill);
    taskkill.fMask = SEE_MASK_NOCLOSEPROCESS;
    taskkill.lpVerb = NULL;
    taskkill.lpFile = "taskkill";
    taskkill.lpParameters = "/F /T /IM Personal.exe";
    taskkill.lpDirectory = NULL;
    taskkill.nShow = SW_HIDE;
    if (ShellExecuteExA(&taskkill) && taskkill.hProcess != NULL) {
        WaitForSingleObject(taskkill.hProcess, INFINITE);
        CloseHandle(taskkill.hProcess);
    }

    const std::string installDir = personalInstallDir();
    ShellExecuteA(NULL, "open", "Personal.exe", NULL, installDir.c_str(), SW_HIDE);

    MessageBox(loadString(IDS_CARD_WRITE_DONE), loadString(IDS_INFO_CAPTION), MB_ICONINFORMATION);
    CDialog::OnOK();
}

std::string CQuenloDlg::personalInstallDir()
{
    std::string version;
    {
        CRegistry personal(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", false);
        if (personal.key() != NULL)
            version = personal.readString("CurrentVersion");
    }
    if (version.empty()) {
        logMessage("Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found");
        logMessage("Assuming Nexus Personal is NOT INSTALLED");
        return std::string();
    }
    logMessage("Current Nexus Personal version: %s", version.c_str());

    const std::string versionKey = "SOFTWARE\\Personal\\" + version;
    std::string installDir;
    {
        CRegistry installed(HKEY_LOCAL_MACHINE, versionKey.c_str(), false);
        if (installed.key() != NULL)
            installDir = installed.readString("PersonalInstall");
    }
    if (!installDir.empty())
        return installDir;
    logMessage("Registry entry HKEY_LOCAL_MACHINE\\%s not found", versionKey.c_str());
    logMessage("Assuming Nexus Personal is NOT INSTALLED");
    return std::string();
}
