/*
 * Fills the manual dialog's two rich-edit controls from RTF resources when the dialog opens. Each
 * document is loaded into a CString, which the stream-in callback then consumes from the front,
 * chunk by chunk.
 */
#include "ManualDlg.h"

#include "resource.h"

#include <algorithm>
#include <cstring>

BEGIN_MESSAGE_MAP(CManualDlg, CDialog)
END_MESSAGE_MAP()

CManualDlg::CManualDlg(CWnd *pParent) : CDialog(IDD_MANUAL, pParent) {}

CManualDlg::~CManualDlg() {}

void CManualDlg::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MANUAL_BODY, m_body);
    DDX_Control(pDX, IDC_MANUAL_TITLE, m_title);
}

CString CManualDlg::loadRtfDocument(bool title)
{
    CString text;
    HMODULE module = AfxGetResourceHandle();
    // If the resource is missing or fails to load, the text stays empty and the control shows
    // nothing.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(title ? IDR_MANUAL_TITLE : IDR_MANUAL_BODY),
                                "RTFDocument");
    if (found == NULL)
        return text;
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == NULL)
        return text;
    const char *data = static_cast<const char *>(LockResource(loaded));
    const DWORD size = SizeofResource(module, found);
    // The text is copied by the resource's size rather than up to a terminator.
    if (data != NULL)
        text = CString(data, static_cast<int>(size));
    return text;
}

DWORD CALLBACK CManualDlg::rtfStreamInCallback(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG *pcb)
{
    CString *text = reinterpret_cast<CString *>(dwCookie);
    // Each call copies at most cb bytes and drops them from the front. For a 5000-character text
    // and cb of 4096, the calls return 4096, then 904, then 0, which ends the stream.
    const LONG n = std::min<LONG>(cb, text->GetLength());
    std::memcpy(pbBuff, static_cast<LPCSTR>(*text), static_cast<size_t>(n));
    *pcb = n;
    *text = text->Mid(n);
    return 0;
}

namespace {

// Streams one RTF document into a rich-edit control; the text is consumed.
void streamIn(CRichEditCtrl &control, CString &rtf)
{
    EDITSTREAM stream;
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&rtf);
    stream.dwError = 0;
    stream.pfnCallback = &CManualDlg::rtfStreamInCallback;
    control.StreamIn(SF_RTF, stream);
}

}  // namespace

BOOL CManualDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    CString title = loadRtfDocument(true);
    streamIn(m_title, title);
    m_body.SetBackgroundColor(FALSE, RGB(193, 216, 237));
    CString body = loadRtfDocument(false);
    streamIn(m_body, body);
    return TRUE;
}
