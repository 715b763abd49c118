// Time-based UUIDs (RFC 4122 version 1) and their text form.
#include <rpc.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace {

// 100 ns intervals between 1582-10-15 (the UUID epoch) and 1970-01-01.
constexpr uint64_t kEpochOffset = 0x01B21DD213814000ULL;

std::mutex g_mutex;
uint64_t g_last = 0;
uint16_t g_clockSeq = 0;
BYTE g_node[6];
pid_t g_owner = 0;  // a forked child draws its own clock sequence and node

}  // namespace

RPC_STATUS UuidCreateSequential(UUID *Uuid) {
  if (!Uuid) return RPC_S_INVALID_ARG;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_owner != ::getpid()) {
    std::random_device rd;
    g_clockSeq = static_cast<uint16_t>(rd() & 0x3FFF);
    const unsigned a = rd(), b = rd();
    for (int i = 0; i < 4; ++i) g_node[i] = static_cast<BYTE>(a >> (8 * i));
    g_node[4] = static_cast<BYTE>(b);
    g_node[5] = static_cast<BYTE>(b >> 8);
    g_node[0] |= 0x01;  // multicast bit: a random node, no network address
    g_owner = ::getpid();
    g_last = 0;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t t = static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 100 +
               kEpochOffset;
  if (t <= g_last) t = g_last + 1;  // strictly rising, also when the clock stands or steps back
  g_last = t;
  Uuid->Data1 = static_cast<DWORD>(t);
  Uuid->Data2 = static_cast<WORD>(t >> 32);
  Uuid->Data3 = static_cast<WORD>(((t >> 48) & 0x0FFF) | 0x1000);
  Uuid->Data4[0] = static_cast<BYTE>(0x80 | (g_clockSeq >> 8));
  Uuid->Data4[1] = static_cast<BYTE>(g_clockSeq);
  for (int i = 0; i < 6; ++i) Uuid->Data4[2 + i] = g_node[i];
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID *Uuid, RPC_CSTR *StringUuid) {
  if (!Uuid || !StringUuid) return RPC_S_INVALID_ARG;
  char *text = static_cast<char *>(std::malloc(37));
  if (!text) return RPC_S_OUT_OF_MEMORY;
  const BYTE *d = Uuid->Data4;
  std::snprintf(text, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(Uuid->Data1), Uuid->Data2, Uuid->Data3, d[0], d[1], d[2],
                d[3], d[4], d[5], d[6], d[7]);
  *StringUuid = reinterpret_cast<RPC_CSTR>(text);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR *String) {
  if (!String) return RPC_S_INVALID_ARG;
  std::free(*String);
  *String = nullptr;
  return RPC_S_OK;
}
