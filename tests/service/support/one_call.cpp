// One certificate-server call in a process of its own, as the pickup makes it: the client, its
// TLS set-up from the settings under $SANDIVO_PREFIX, the request, the result.
//   sandivo_one_call <url> <reference> <password> <request base64>
// Prints the result code and message on one line, then the answer's certificate on the next.
// Exit status 0 when the certificate was issued (code -200), 1 for any other result, 2 for a
// wrong use.
#include <signal.h>

#include <cstdio>

#include "pickup_call.h"

int main(int argc, char **argv)
{
  if (argc != 5)
  {
    std::fprintf(stderr, "usage: %s <url> <reference> <password> <request base64>\n", argv[0]);
    return 2;
  }
  // As in the program: a peer that hangs up ends the call with an error, not the process.
  signal(SIGPIPE, SIG_IGN);
  fixture::CallResult r = fixture::callServer(
      argv[1], PropertyMap{{"reference", argv[2]}, {"password", argv[3]}, {"request", argv[4]}});
  std::printf("%d %s\n%s\n", r.code, r.message.c_str(), r.answer["certificate"].c_str());
  return r.code == -200 ? 0 : 1;
}
