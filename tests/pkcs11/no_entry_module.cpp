// A loadable module that is no PKCS#11 module: it lacks C_GetFunctionList.
extern "C" __attribute__((visibility("default"))) int notCryptoki() { return 1; }
