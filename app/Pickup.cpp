// The pickup: one press of the main dialog's pickup button, from the input check to the saved
// PKCS#12 file.
//
// The certificate-server client comes first: its runtime header pulls in OpenSSL, whose names
// the platform's header would otherwise shadow.
#include "CertificateServer.h"

#include "QuenloDlg.h"

#include "BackupFiles.h"
#include "Container.h"
#include "EndHold.h"
#include "Wipe.h"
#include "resource.h"

#include <applog.h>
#include <codecs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 3072 bits in the upper half of the flags, and the key may be exported for the backup.
const DWORD kKeyFlags = (3072u << 16) | CRYPT_EXPORTABLE;

const int kReferenceLength = 27;
const char kReferenceCharacters[] = "0123456789-";

// The message of a failed answer, by the result code with either sign.
struct Refusal
{
    int code;
    UINT message;
    UINT icon;
};

const Refusal kRefusals[] = {
    {100, IDS_WRONG_REFERENCE_OR_PASSWORD, MB_ICONERROR},
    {101, IDS_CERT_NOT_AVAILABLE, MB_ICONWARNING},
    {102, IDS_ORDER_LOCKED, MB_ICONERROR},
    {103, IDS_ORDER_PROCESSED, MB_ICONERROR},
    {24, IDS_CONNECTION_ERROR, MB_ICONERROR},
};

Refusal refusalFor(int code)
{
    const int magnitude = code < 0 ? -code : code;
    for (const Refusal &row : kRefusals)
        if (row.code == magnitude)
            return row;
    return Refusal{magnitude, IDS_SYSTEM_ERROR, MB_ICONERROR};
}

bool isSuccess(int code)
{
    return code == 200 || code == -200;
}

}  // namespace

int CQuenloDlg::validateInput()
{
    UINT message = 0;
    if (m_reference.IsEmpty()) {
        message = IDS_REFERENCE_EMPTY;
    } else {
        for (int i = 0; i < m_reference.GetLength() && message == 0; ++i)
            if (m_reference[i] == '\0' || std::strchr(kReferenceCharacters, m_reference[i]) == NULL)
                message = IDS_REFERENCE_CHARACTERS;
        if (message == 0 && m_reference.GetLength() != kReferenceLength)
            message = IDS_REFERENCE_CHARACTERS;
        if (message == 0 && m_password.IsEmpty())
            message = IDS_PASSWORD_EMPTY;
    }
    if (message == 0)
        return 0;
    logMessage("Input parameters are invalid!");
    MessageBox(loadString(message), loadString(IDS_ERROR_CAPTION), MB_ICONERROR);
    return 1;
}

void CQuenloDlg::OnOK()
{
    UpdateData(TRUE);

    // Settings changed in the settings dialog take effect here.
    {
        CConfiguration current(QUENLO_SETTINGS_KEY);
        m_configuration = current;
    }
    const bool cardRoad = m_configuration.SmartCard != 0;

    if (cardRoad)
        startCardPickup();

    if (validateInput() != 0)
        return;

    // A new attempt never reuses what an earlier one made: its handles and buffers go, and a
    // backup it left (the key of a certificate that may have been issued) is no longer ours to
    // delete on a fatal error.
    releaseCryptoState();
    releaseBackupLock();
    m_backupPath.Empty();
    m_certificateReceived = false;

    m_referenceSent = m_reference;
    m_requestInfo.dwVersion = 0;
    m_requestInfo.cAttribute = 0;
    m_requestInfo.rgAttribute = NULL;

    const CString failure = loadString(IDS_SYSTEM_ERROR);

    // The key container and its key.
    if (!cardRoad) {
        const CString name = newContainerName();
        checkLastError(this, CryptAcquireContextA(&m_hProv, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET),
                       failure, "CryptAcquireContext");
    } else {
        acquireTokenContext();
    }

    char containerName[1024];
    DWORD containerNameSize = sizeof(containerName);
    checkLastError(this,
                   CryptGetProvParam(m_hProv, PP_CONTAINER, reinterpret_cast<BYTE *>(containerName),
                                     &containerNameSize, 0),
                   failure, "CryptGetProvParam");
    containerName[sizeof(containerName) - 1] = '\0';
    m_containerName = containerName;

    if (!cardRoad) {
        checkLastError(this, CryptGenKey(m_hProv, AT_SIGNATURE, kKeyFlags, &m_hKey), failure, "CryptGenKey");
    } else {
        checkLastError(this, CryptGetUserKey(m_hProv, AT_SIGNATURE, &m_hKey), failure, "CryptGetUserKey");
    }

    // The subject: one common name, the container's name.
    CERT_RDN_ATTR commonName;
    std::memset(&commonName, 0, sizeof(commonName));
    commonName.pszObjId = const_cast<LPSTR>(szOID_COMMON_NAME);
    commonName.dwValueType = CERT_RDN_PRINTABLE_STRING;
    commonName.Value.cbData = static_cast<DWORD>(m_containerName.GetLength());
    commonName.Value.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(static_cast<LPCSTR>(m_containerName)));
    CERT_RDN rdn = {1, &commonName};
    CERT_NAME_INFO subject = {1, &rdn};

    m_subjectBlobSize = 0;
    checkLastError(this, CryptEncodeObject(kCertificateEncoding, X509_NAME, &subject, NULL, &m_subjectBlobSize),
                   failure, "CryptEncodeObject");
    m_subjectBlob = static_cast<BYTE *>(malloc(m_subjectBlobSize));
    checkErrno(this, m_subjectBlob != NULL, failure, "malloc(%lu)", (unsigned long)m_subjectBlobSize);
    checkLastError(this,
                   CryptEncodeObject(kCertificateEncoding, X509_NAME, &subject, m_subjectBlob, &m_subjectBlobSize),
                   failure, "CryptEncodeObject");
    m_requestInfo.Subject.cbData = m_subjectBlobSize;
    m_requestInfo.Subject.pbData = m_subjectBlob;

    DWORD publicKeyInfoSize = 0;
    checkLastError(this,
                   CryptExportPublicKeyInfo(m_hProv, AT_SIGNATURE, kCertificateEncoding, NULL, &publicKeyInfoSize),
                   failure, "CryptExportPublicKeyInfo");
    m_publicKeyInfo = static_cast<CERT_PUBLIC_KEY_INFO *>(malloc(publicKeyInfoSize));
    checkErrno(this, m_publicKeyInfo != NULL, failure, "malloc(%lu)", (unsigned long)publicKeyInfoSize);
    checkLastError(this,
                   CryptExportPublicKeyInfo(m_hProv, AT_SIGNATURE, kCertificateEncoding, m_publicKeyInfo,
                                            &publicKeyInfoSize),
                   failure, "CryptExportPublicKeyInfo");
    m_requestInfo.SubjectPublicKeyInfo = *m_publicKeyInfo;

    // The signed request. A provider that asks the user (a token's PIN) reports a cancelled
    // prompt as ERROR_CANCELLED; an error left over from an earlier call must not read as one.
    CRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm;
    std::memset(&signatureAlgorithm, 0, sizeof(signatureAlgorithm));
    signatureAlgorithm.pszObjId = const_cast<LPSTR>("1.3.14.3.2.29");
    SetLastError(0);
    m_signedRequestSize = 0;
    BOOL signedOk = CryptSignAndEncodeCertificate(m_hProv, AT_SIGNATURE, kCertificateEncoding,
                                                  X509_CERT_REQUEST_TO_BE_SIGNED, &m_requestInfo, &signatureAlgorithm,
                                                  NULL, NULL, &m_signedRequestSize);
    // The error is captured right after the call that reports it: the cancelled prompt is told
    // apart before the check.
    DWORD signError = GetLastError();
    if (signedOk) {
        m_signedRequest = static_cast<BYTE *>(malloc(m_signedRequestSize));
        checkErrno(this, m_signedRequest != NULL, failure, "malloc(%lu)", (unsigned long)m_signedRequestSize);
        signedOk = CryptSignAndEncodeCertificate(m_hProv, AT_SIGNATURE, kCertificateEncoding,
                                                 X509_CERT_REQUEST_TO_BE_SIGNED, &m_requestInfo, &signatureAlgorithm,
                                                 NULL, m_signedRequest, &m_signedRequestSize);
        signError = GetLastError();
    }
    if (signError == ERROR_CANCELLED)
        return;
    checkResult(this, signedOk, failure, "CryptSignAndEncodeCertificate: %d", (int)signError);

    if (!cardRoad) {
        backupPrivateKey();
        if (m_passPhrase.IsEmpty())
            return;
        reserveCertificateSpace();
    }

    // The request as one line of base64.
    std::string requestText;
    {
        char *text = static_cast<char *>(malloc(2 * m_signedRequestSize + 1));
        checkErrno(this, text != NULL, failure, "malloc(%lu)", (unsigned long)(2 * m_signedRequestSize + 1));
        uint32_t textLength = 0;
        base64Encode(m_signedRequest, m_signedRequestSize, text, 2 * m_signedRequestSize, &textLength);
        text[textLength] = '\0';
        for (const char *c = text; *c != '\0'; ++c)
            if (*c != '\n')
                requestText += *c;
        free(text);
    }

    CString address = m_configuration.HTTPSServer;
    if (address.IsEmpty())
        address = loadString(IDS_DEFAULT_SERVER);
    logMessage("Using server address: %s", (LPCSTR)address);

    CCertificateServer server(address);

    // Without a context the call reports the runtime's out-of-memory error by itself.
    if (m_configuration.EnableProxy != 0 && server.m_soap != NULL) {
        logMessage("Using proxy server: %s:%d", (LPCSTR)m_configuration.ProxyName, (int)m_configuration.ProxyPort);
        server.m_soap->proxy_host = soap_strdup(server.m_soap, m_configuration.ProxyName);
        server.m_soap->proxy_port = static_cast<int>(m_configuration.ProxyPort);
        if (!m_configuration.ProxyUsername.IsEmpty()) {
            logMessage("Using proxy username: %s", (LPCSTR)m_configuration.ProxyUsername);
            // The settings outlive the call: the context points at them.
            server.m_soap->proxy_userid = m_configuration.ProxyUsername;
            server.m_soap->proxy_passwd = m_configuration.ProxyPassword;
        }
    }

    server.setupTls();

    ns2__EnrollPersonalCertificateRequestType request;
    request.version = g_requestVersion;
    PropertyMap properties;
    properties["reference"] = static_cast<LPCSTR>(m_referenceSent);
    properties["request"] = requestText;
    properties["password"] = static_cast<LPCSTR>(m_password);
    server.toProperties(properties, request.property);
    wipeString(properties["password"]);

    ns2__EnrollPersonalCertificateResponseType response;
    // The order is used up once the server issues the certificate: an end asked from outside
    // waits from here until the certificate has its name on the disk.
    holdProcessEnd();
    BeginWaitCursor();
    server.enrollPersonalCertificate(&request, &response);
    EndWaitCursor();

    // The password's copy in the context goes with the context; it is cleared first.
    for (ns2__PropertyType *property : request.property)
        if (property != NULL && property->name == "password")
            wipeString(property->__item);

    std::string message;
    const int code = server.getResult(response.property, message);

    if (!isSuccess(code)) {
        const Refusal refusal = refusalFor(code);
        logMessage("enrollPersonalCertificate(): %d %s", code, message.c_str());
        // No certificate came to fill the space taken for it.
        if (!cardRoad)
            DeleteFileA(reservationPath());
        // Nothing came that an end could cost.
        releaseProcessEnd();
        releaseContext();
        MessageBox(loadString(refusal.message), loadString(IDS_ERROR_CAPTION), refusal.icon);
        return;
    }

    // From here the key backup is the only copy of the issued certificate's key: no ending
    // deletes it before the PKCS#12 file holds the key.
    m_certificateReceived = true;

    PropertyMap answer;
    fromProperties(response.property, answer);
    const PropertyMap::const_iterator found = answer.find("certificate");
    const std::string certificateText = found != answer.end() ? found->second : std::string();
    // Issued, yet nothing came with it: support learns so from the log.
    if (certificateText.empty())
        logMessage("The server answered %d but sent no certificate: %s", code, message.c_str());

    delete[] m_certificate;
    m_certificate = new BYTE[certificateText.size() + 1];
    uint32_t certificateSize = 0;
    // A text that is not base64 gives no certificate.
    if (base64Decode(certificateText.c_str(), static_cast<uint32_t>(certificateText.size()), m_certificate,
                     static_cast<uint32_t>(certificateText.size()), &certificateSize)
        != 0)
        certificateSize = 0;

    if (cardRoad) {
        releaseProcessEnd();
        installOnCard(certificateSize);
        return;
    }

    // Bytes that are no certificate cannot be installed, nor tied to their key by a later
    // pickup: they are kept below as the server sent them.
    DWORD decodeError = static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    if (certificateSize != 0) {
        PCCERT_CONTEXT decoded = CertCreateCertificateContext(kCertificateEncoding, m_certificate, certificateSize);
        if (decoded != NULL) {
            CertFreeCertificateContext(decoded);
        } else {
            decodeError = GetLastError();
            certificateSize = 0;
        }
    }

    BeginWaitCursor();
    m_certPublicKey = NULL;
    CString certPath = temporaryCertificateIn(backupFolder());
    int installed;
    if (certificateSize == 0) {
        // No certificate to install. A text that came is kept as it came; a later pickup could
        // not tie it to its key, so it goes straight beside this pickup's backup.
        const bool textCame = !certificateText.empty() && !m_backupPath.IsEmpty();
        if (textCame)
            certPath = keptCertificateOf(m_backupPath);
        const bool saved = saveCertificate(certPath, reinterpret_cast<const BYTE *>(certificateText.data()),
                                           static_cast<DWORD>(certificateText.size()), !textCame);
        releaseProcessEnd();
        if (saved) {
            if (textCame)
                logMessage("Certificate text that does not decode (%zu characters) kept as it came in %s",
                           certificateText.size(), (LPCSTR)certPath);
            // An empty file cannot even be mapped, which the installation would take for a
            // failing platform step and end the process; it is a bad answer, reported as any
            // certificate that does not decode.
            CString text;
            text.Format(loadString(IDS_CERT_DECODE), (LPCSTR)certPath, (int)decodeError);
            MessageBox(text, loadString(IDS_ERROR_CAPTION), MB_ICONERROR);
        }
        releaseContext();
        installed = -1;
    } else {
        const bool saved = saveCertificate(certPath, m_certificate, certificateSize, true);
        releaseProcessEnd();
        if (!saved) {
            releaseContext();
            installed = -1;
        } else {
            RestoreWaitCursor();
            installed = installCertificate(certPath);
        }
    }
    if (installed != 0) {
        delete[] m_certPublicKey;
        m_certPublicKey = NULL;
        EndWaitCursor();
        return;
    }

    RestoreWaitCursor();
    exportPfx(certPath);
    delete[] m_certPublicKey;
    m_certPublicKey = NULL;
    EndWaitCursor();
    CDialog::OnOK();
}
