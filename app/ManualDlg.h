// The user manual: a modeless dialog with a banner and two rich-edit controls filled from the
// program's two RTF documents.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

class CManualDlg : public CDialog
{
public:
    explicit CManualDlg(CWnd *pParent = NULL);
    virtual ~CManualDlg();

    // The text of RTF document 134 (title line) when `title` is true, else of 135 (the manual).
    static CString loadRtfDocument(bool title);
    // Stream-in callback: the cookie is a CString that is consumed from the front.
    static DWORD CALLBACK rtfStreamInCallback(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG *pcb);

    CRichEditCtrl m_body;    // 1001
    CRichEditCtrl m_title;   // 1000

protected:
    virtual void DoDataExchange(CDataExchange *pDX);
    virtual BOOL OnInitDialog();

    DECLARE_MESSAGE_MAP()
};
