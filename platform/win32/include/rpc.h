// UUIDs of the RPC run-time.
#pragma once

#include "windows.h"

typedef LONG RPC_STATUS;
typedef unsigned char *RPC_CSTR;

#define RPC_S_OK 0L
#define RPC_S_INVALID_ARG 87L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_UUID_LOCAL_ONLY 1824L
#define RPC_S_UUID_NO_ADDRESS 1739L

// A version-1 (time-based) UUID: the 60-bit count of 100 ns since 1582-10-15, strictly rising
// within the process, a random clock sequence and a random node (multicast bit set, as for a
// host without a network address that is used). Always RPC_S_OK.
RPC_STATUS UuidCreateSequential(UUID *Uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case; free it with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID *Uuid, RPC_CSTR *StringUuid);
RPC_STATUS RpcStringFreeA(RPC_CSTR *String);
