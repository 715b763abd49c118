// Links the program's application object into a test program: the dialogs load their icon and
// the framework its application through it.
#include "QuenloApp.h"

CWinApp *g_testApplication = &theApp;
