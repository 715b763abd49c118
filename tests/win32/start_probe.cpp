// A program on the framework's entry that reports, from its InitInstance, whether the process
// may write a core dump: "dumpable <prctl value> core <soft limit> <hard limit>".
#include <afxwin.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>

class ProbeApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    struct rlimit core = {};
    getrlimit(RLIMIT_CORE, &core);
    std::printf("dumpable %d core %llu %llu\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0),
                static_cast<unsigned long long>(core.rlim_cur),
                static_cast<unsigned long long>(core.rlim_max));
    return FALSE;
  }
};

ProbeApp theProbe;

int main(int argc, char **argv) { return AfxWinMain(argc, argv); }
