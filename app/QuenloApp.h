// The application object: runs the main dialog modally, then lets the process end.
#pragma once

#include <afxwin.h>

class CQuenloApp : public CWinApp
{
public:
    CQuenloApp();
    virtual ~CQuenloApp();

    virtual BOOL InitInstance();

    DECLARE_MESSAGE_MAP()
};

extern CQuenloApp theApp;
