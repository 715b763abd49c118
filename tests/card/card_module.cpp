// A smart-card middleware's PKCS#11 module for the card tests: SoftHSM2's module behind a thin
// layer that shows what a card reader shows. Its slots are the initialised tokens only (SoftHSM2
// always adds an empty slot for a new token, which no reader has), ordered by token label, so
// that a test can say which token is the card's second slot. With CARD_MODULE_WRITE_PROTECTED
// set in the environment, the tokens refuse new objects as a write-protected card does; with
// CARD_MODULE_SLOTS=n only the first n slots are shown; with CARD_MODULE_CALLS naming a file,
// every C_Initialize that reaches the module adds the line "C_Initialize" to it. Like a reader's
// middleware, and unlike SoftHSM2, it reports how many sessions are open on a token
// (C_GetTokenInfo's session count).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cryptoki.h"

namespace {

const CK_RV kTokenWriteProtected = 0x000000E2UL;

CK_FUNCTION_LIST *g_module = nullptr;
CK_FUNCTION_LIST g_list;

// The open sessions and their slots.
std::mutex g_sessionsLock;
std::map<CK_SESSION_HANDLE, CK_SLOT_ID> g_sessions;

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session)
{
    const CK_RV rv = g_module->C_OpenSession(slot, flags, application, notify, session);
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    if (rv == CKR_OK) g_sessions[*session] = slot;
    return rv;
}

CK_RV closeSession(CK_SESSION_HANDLE session)
{
    const CK_RV rv = g_module->C_CloseSession(session);
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    if (rv == CKR_OK) g_sessions.erase(session);
    return rv;
}

CK_RV closeAllSessions(CK_SLOT_ID slot)
{
    const CK_RV rv = g_module->C_CloseAllSessions(slot);
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    if (rv == CKR_OK)
        for (auto it = g_sessions.begin(); it != g_sessions.end();)
            it = it->second == slot ? g_sessions.erase(it) : std::next(it);
    return rv;
}

CK_RV initialize(CK_VOID_PTR arguments)
{
    if (const char *calls = std::getenv("CARD_MODULE_CALLS")) {
        if (FILE *file = std::fopen(calls, "a")) {
            std::fputs("C_Initialize\n", file);
            std::fclose(file);
        }
    }
    return g_module->C_Initialize(arguments);
}

CK_RV finalize(CK_VOID_PTR reserved)
{
    const CK_RV rv = g_module->C_Finalize(reserved);
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    if (rv == CKR_OK) g_sessions.clear();
    return rv;
}

CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    const CK_RV rv = g_module->C_GetTokenInfo(slot, info);
    if (rv != CKR_OK) return rv;
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    info->ulSessionCount = 0;
    for (const auto &open : g_sessions)
        if (open.second == slot) ++info->ulSessionCount;
    return rv;
}

CK_RV slotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (!count) return CKR_ARGUMENTS_BAD;
    CK_ULONG all = 0;
    CK_RV rv = g_module->C_GetSlotList(CK_TRUE, nullptr, &all);
    if (rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> ids(all);
    rv = g_module->C_GetSlotList(CK_TRUE, ids.data(), &all);
    if (rv != CKR_OK) return rv;
    std::vector<std::pair<std::string, CK_SLOT_ID>> cards;
    for (CK_ULONG i = 0; i < all; ++i) {
        CK_TOKEN_INFO info;
        if (g_module->C_GetTokenInfo(ids[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED))
            cards.emplace_back(std::string(reinterpret_cast<char *>(info.label), sizeof info.label), ids[i]);
    }
    std::sort(cards.begin(), cards.end());
    if (const char *shown = std::getenv("CARD_MODULE_SLOTS"))
        cards.resize(std::min<size_t>(cards.size(), std::strtoul(shown, nullptr, 10)));
    if (!list) {
        *count = cards.size();
        return CKR_OK;
    }
    if (*count < cards.size()) {
        *count = cards.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < cards.size(); ++i) list[i] = cards[i].second;
    *count = cards.size();
    return CKR_OK;
}

CK_RV createObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object)
{
    if (std::getenv("CARD_MODULE_WRITE_PROTECTED")) return kTokenWriteProtected;
    return g_module->C_CreateObject(session, attributes, count, object);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list);

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    if (!list) return CKR_ARGUMENTS_BAD;
    if (!g_module) {
        const char *path = std::getenv("SOFTHSM2_MODULE");
        // SoftHSM2 must reach its own entry points, not the program's exports of the same names.
        void *softhsm = dlopen(path ? path : "/usr/lib/softhsm/libsofthsm2.so",
                               RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!softhsm) return CKR_GENERAL_ERROR;
        auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST **)>(dlsym(softhsm, "C_GetFunctionList"));
        if (!get || get(&g_module) != CKR_OK || !g_module) return CKR_GENERAL_ERROR;
        std::memcpy(&g_list, g_module, sizeof g_list);
        g_list.C_GetSlotList = slotList;
        g_list.C_CreateObject = createObject;
        g_list.C_OpenSession = openSession;
        g_list.C_CloseSession = closeSession;
        g_list.C_CloseAllSessions = closeAllSessions;
        g_list.C_Initialize = initialize;
        g_list.C_Finalize = finalize;
        g_list.C_GetTokenInfo = tokenInfo;
        g_list.C_GetFunctionList = C_GetFunctionList;   // its own list, not SoftHSM2's
    }
    *list = &g_list;
    return CKR_OK;
}
