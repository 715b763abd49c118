// The program's entry: the framework runs the one application object.
#include "QuenloApp.h"

int main(int argc, char **argv)
{
    // The application object lives in the library; naming it here links it in.
    (void)&theApp;
    return AfxWinMain(argc, argv);
}
