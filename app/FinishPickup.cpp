// Finishing a pickup that was interrupted after its certificate had been issued: the question
// that names it, the pass phrase chosen for it, the installation and the export, as at the end
// of a pickup.
#include "QuenloDlg.h"

#include "BackupFiles.h"
#include "SelectPassword.h"
#include "resource.h"

#include <ctime>
#include <vector>

namespace {

// The day a FILETIME falls on in the user's time zone, as "d. m. yyyy"; empty when it has none.
CString localDate(const FILETIME &time)
{
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 100-nanosecond intervals since 1601; the run-time library counts seconds since 1970.
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL) - static_cast<time_t>(11644473600LL);
    struct tm day;
    CString text;
    if (ticks != 0 && localtime_s(&day, &seconds) == 0)
        text.Format("%d. %d. %d", day.tm_mday, day.tm_mon + 1, day.tm_year + 1900);
    return text;
}

// The question about one kept pickup: it names the certificate's holder (the subject's common
// name) and the day it was issued (the start of its validity), so that with more than one kept
// pickup the user knows which pass phrase to give.
CString finishQuestion(const CString &certPath)
{
    char holder[128];
    holder[0] = '\0';
    CString issued;
    std::vector<BYTE> bytes;
    if (readCertificateFile(certPath, bytes) == 0 && !bytes.empty()) {
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(CQuenloDlg::kCertificateEncoding, bytes.data(),
                                                                  static_cast<DWORD>(bytes.size()));
        if (certificate != NULL) {
            CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), holder,
                               sizeof(holder));
            holder[sizeof(holder) - 1] = '\0';
            issued = localDate(certificate->pCertInfo->NotBefore);
            CertFreeCertificateContext(certificate);
        }
    }
    CString question;
    question.Format(CQuenloDlg::loadString(IDS_FINISH_PICKUP_QUESTION), holder, (LPCSTR)issued);
    return question;
}

}  // namespace

void CQuenloDlg::finishInterruptedPickup(const CString &certPath, const CString &backupPath)
{
    if (MessageBox(finishQuestion(certPath), loadString(IDS_INFO_CAPTION), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    for (;;) {
        CString passPhrase;
        {
            CSelectPassword dialog(this, 1);
            dialog.DoModal();
            passPhrase = dialog.m_password;
        }
        // A cancelled pass phrase touches nothing: the question comes again at the next start.
        if (passPhrase.IsEmpty())
            break;
        m_passPhrase = passPhrase;
        m_backupPath = backupPath;
        // The backup is the only copy of the key: no ending deletes it before the PKCS#12 file
        // holds the key.
        m_certificateReceived = true;

        BeginWaitCursor();
        m_certPublicKey = NULL;
        const int installed = installCertificate(certPath);
        if (installed == 0) {
            RestoreWaitCursor();
            // Removes the certificate file and the backup once the PKCS#12 file is written.
            exportPfx(certPath);
            CertFreeCertificateContext(m_certContext);
            m_certContext = NULL;
        }
        delete[] m_certPublicKey;
        m_certPublicKey = NULL;
        EndWaitCursor();
        if (installed == 0 || !m_passPhraseRefused)
            break;
    }
    // The main dialog stays open for a pickup of its own, which starts from nothing.
    m_passPhrase.Empty();
    m_backupPath.Empty();
    m_certificateReceived = false;
}
