// The last road of an issued certificate that could not be saved: its text goes where support
// can find it, and the user is told only what is true about where that is.
#include "QuenloDlg.h"

#include "resource.h"

#include <applog.h>
#include <codecs.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The bytes as one line of base64.
std::string base64Line(const BYTE *data, DWORD size)
{
    std::string text(2 * static_cast<size_t>(size) + 4, '\0');
    uint32_t length = 0;
    base64Encode(data, size, &text[0], static_cast<uint32_t>(text.size()), &length);
    text.resize(length);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// The certificate's text in a read-only field, from which the user selects and copies it.
class CUnsavedCertificateDlg : public CDialog
{
public:
    CUnsavedCertificateDlg(CWnd *parent, const CString &text)
        : CDialog(IDD_UNSAVED_CERTIFICATE, parent), m_text(text)
    {
    }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_UNSAVED_PROMPT, CQuenloDlg::loadString(IDS_CERT_NOT_LOGGED));
        SetDlgItemText(IDC_UNSAVED_TEXT, m_text);
        // The field is the first tab stop: it has the focus, ready to select and copy.
        return TRUE;
    }

private:
    CString m_text;
};

}  // namespace

void CQuenloDlg::handOverUnsavedCertificate(const CString &path, const BYTE *data, DWORD size, bool named)
{
    // A certificate is public: in the log and on the standard error it harms no one, and from
    // either support can recover it.
    const std::string text = base64Line(data, size);
    const char *format = named ? "Certificate saved to %s, but its name may not be on the disk yet; its base64: %s"
                               : "Certificate not saved to %s; its base64: %s";
    const std::string logged = logMessageOnDisk(format, (LPCSTR)path, text.c_str());
    std::fprintf(stderr, format, (LPCSTR)path, text.c_str());
    std::fputc('\n', stderr);
    if (logged.empty())
        return;
    std::fprintf(stderr, "The log did not take it: %s\n", logged.c_str());
    // A certificate in its file needs no window: the file is there whatever the log took.
    if (named)
        return;
    // The question before promised the log; the user now sees that it did not take the
    // certificate, and the certificate itself.
    CUnsavedCertificateDlg dialog(this, text.c_str());
    dialog.DoModal();
}
