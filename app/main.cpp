// The program's entry: the framework runs the one application object.
#include "QuenloApp.h"

// The application object lives in the library; this reference links it in.
CWinApp *g_theApplication = &theApp;

int main(int argc, char **argv)
{
    return AfxWinMain(argc, argv);
}
