// The About box (template 100: one picture).
#pragma once

#include <afxwin.h>

class CAboutDlg : public CDialog
{
public:
    CAboutDlg();
    virtual ~CAboutDlg();

protected:
    DECLARE_MESSAGE_MAP()
};
