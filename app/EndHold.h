// The process's end held back while an issued certificate is on its way to the disk.
//
// Once the server has issued the certificate its order is used up, so an end asked from outside
// (Ctrl+C in the terminal, the terminal closed, logout, shutdown) must not come between the
// request and the certificate's name on the disk. The pickup holds the end from right before the
// request leaves until then; an end asked meanwhile waits, and takes place as soon as the hold
// is released, before the pickup shows anything more. The certificate is then kept for the next
// start, which offers to finish the pickup. An end asked outside the hold takes place at once.
#pragma once

// Right before the request leaves. An end already asked takes place here instead: the request
// is not sent.
void holdProcessEnd();
// Once the certificate has its name on the disk (or went to the log), or no certificate came.
// An end asked during the hold takes place here; otherwise the pickup goes on.
void releaseProcessEnd();
