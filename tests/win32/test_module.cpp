// A small shared module for the dynamic-loading tests.
extern "C" __attribute__((visibility("default"))) int C_GetFunctionList(void **list) {
  static int table = 42;
  *list = &table;
  return 0;
}
