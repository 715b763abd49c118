// The settings dialog: the HTTP proxy and its credentials (the card flag's box is hidden).
#pragma once

#include <afxwin.h>

#include "Configuration.h"

class CSettingsDialog : public CDialog
{
public:
    explicit CSettingsDialog(CWnd *pParent = NULL);
    virtual ~CSettingsDialog();

    CConfiguration m_configuration;

protected:
    virtual void DoDataExchange(CDataExchange *pDX);
    virtual BOOL OnInitDialog();
    virtual void OnOK();

    afx_msg void OnSettingChanged();
    void updateControlStates();

    DECLARE_MESSAGE_MAP()
};
