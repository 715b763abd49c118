// The pickup: one press of the main dialog's pickup button.
#include "QuenloDlg.h"

// The pickup's steps (input check, key and request, backup, the certificate server's call,
// installation and export) start here. Until they are in place the button does nothing but take
// the fields' texts.
void CQuenloDlg::OnOK()
{
    UpdateData(TRUE);
}
