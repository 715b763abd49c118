// Menus: the window's system menu with the platform's entries and the program's additions.

#include <cstring>
#include <unordered_set>

#include "mfc_internal.h"

namespace afxq {

namespace {
std::unordered_set<MenuData *> &menus() {
  static auto *live = new std::unordered_set<MenuData *>;  // lives as long as the process
  return *live;
}
}  // namespace

MenuData *menuOf(HMENU menu) {
  MenuData *data = reinterpret_cast<MenuData *>(menu);
  // Only handles made by CreatePopupMenu and not yet destroyed map to data. Anything else gives
  // nullptr, so each entry point below returns its failure value on a bad handle.
  return (data && menus().count(data)) ? data : nullptr;
}

CMenu *systemMenu(WndInfo &wi) {
  // A window without WS_SYSMENU has no system menu.
  if (!(wi.style & WS_SYSMENU)) return nullptr;
  // The menu is built once and is then owned by WndInfo, so the program's additions and enable
  // states last across calls.
  if (!wi.systemMenu) {
    auto menu = std::make_unique<CMenu>();
    menu->CreatePopupMenu();
    // The entries a dialog frame offers; sizing, minimising and maximising only with the
    // styles that allow them.
    if (wi.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) menu->AppendMenu(MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore");
    menu->AppendMenu(MF_STRING, SC_MOVE, "&Move");
    if (wi.style & WS_THICKFRAME) menu->AppendMenu(MF_STRING, SC_SIZE, "&Size");
    if (wi.style & WS_MINIMIZEBOX) menu->AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
    if (wi.style & WS_MAXIMIZEBOX) menu->AppendMenu(MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    // The separator appears whenever any of Restore, Size, Minimize or Maximize was added. A style
    // of WS_SYSMENU alone gives just Move and Close.
    if (wi.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    wi.systemMenu = std::move(menu);
  }
  return wi.systemMenu.get();
}

}  // namespace afxq

using afxq::menuOf;

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
  CWnd *wnd = CWnd::FromHandle(hWnd);
  // A null CWnd or a null menu gives a null handle.
  CMenu *menu = wnd ? wnd->GetSystemMenu(bRevert) : nullptr;
  return menu ? menu->m_hMenu : nullptr;
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  afxq::MenuData *data = menuOf(hMenu);
  if (!data) return FALSE;
  afxq::MenuItem item;
  item.flags = uFlags;
  // Separators get id 0 and no text, so a lookup by command never finds one.
  item.id = (uFlags & MF_SEPARATOR) ? 0 : uIDNewItem;
  // A null text leaves the item's text empty.
  if (!(uFlags & MF_SEPARATOR) && lpNewItem) item.text = lpNewItem;
  data->items.push_back(item);
  return TRUE;
}

int GetMenuItemCount(HMENU hMenu) {
  afxq::MenuData *data = menuOf(hMenu);
  // -1 marks a handle that is not a live menu.
  return data ? static_cast<int>(data->items.size()) : -1;
}

UINT GetMenuItemID(HMENU hMenu, int nPos) {
  afxq::MenuData *data = menuOf(hMenu);
  if (!data || nPos < 0 || nPos >= static_cast<int>(data->items.size())) return static_cast<UINT>(-1);
  const afxq::MenuItem &item = data->items[static_cast<size_t>(nPos)];
  // A submenu entry has no command id, so it answers -1, just like a position out of range.
  if (item.flags & MF_POPUP) return static_cast<UINT>(-1);
  return static_cast<UINT>(item.id);
}

namespace {
afxq::MenuItem *findItem(HMENU hMenu, UINT id, UINT flags) {
  afxq::MenuData *data = menuOf(hMenu);
  if (!data) return nullptr;
  if (flags & MF_BYPOSITION) {
    // By position, the id is an index and a separator may be returned. By command, the first
    // non-separator item with that id wins.
    return id < data->items.size() ? &data->items[id] : nullptr;
  }
  for (afxq::MenuItem &item : data->items)
    if (!(item.flags & MF_SEPARATOR) && item.id == id) return &item;
  return nullptr;
}
}  // namespace

int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags) {
  afxq::MenuItem *item = findItem(hMenu, uIDItem, flags);
  if (!item) return 0;
  int length = static_cast<int>(item->text.size());
  // With no buffer, the length without its terminator is returned, for sizing.
  if (!lpString || cchMax <= 0) return length;
  // For example, "&Move" (length 5) with cchMax 4 copies "&Mo" and returns 3.
  int n = std::min(length, cchMax - 1);
  std::memcpy(lpString, item->text.data(), static_cast<size_t>(n));
  lpString[n] = 0;
  return n;
}

UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  // uEnable carries both MF_BYPOSITION and the new state. Only MF_GRAYED and MF_DISABLED are taken
  // from it, so MF_ENABLED, which has no bits, clears both.
  afxq::MenuItem *item = findItem(hMenu, uIDEnableItem, uEnable);
  if (!item) return static_cast<UINT>(-1);
  UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) |
                (uEnable & (MF_GRAYED | MF_DISABLED));
  // The call returns the previous state bits, or -1 when no item was found.
  return previous;
}

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::CreatePopupMenu() {
  // Any menu this object already held is destroyed first.
  DestroyMenu();
  auto *data = new afxq::MenuData;
  afxq::menus().insert(data);
  m_hMenu = reinterpret_cast<HMENU>(data);
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  afxq::MenuData *data = menuOf(m_hMenu);
  // The handle is cleared even when it was not a live menu.
  m_hMenu = nullptr;
  if (!data) return FALSE;
  afxq::menus().erase(data);
  delete data;
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  return AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
  return ::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable);
}

// A dead handle's -1 becomes the largest UINT after the cast.
UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
UINT CMenu::GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }

int CMenu::GetMenuString(UINT nIDItem, CString &rString, UINT nFlags) const {
  // The first call gets the length, and the second fills a buffer of that length plus the
  // terminator. A missing item gives length 0 and an empty string.
  int length = GetMenuStringA(m_hMenu, nIDItem, nullptr, 0, nFlags);
  GetMenuStringA(m_hMenu, nIDItem, rString.GetBufferSetLength(length), length + 1, nFlags);
  rString.ReleaseBuffer();
  return rString.GetLength();
}

CMenu *PASCAL CMenu::FromHandle(HMENU hMenu) {
  struct Wrappers {
    std::map<HMENU, std::unique_ptr<CMenu>> map;
    ~Wrappers() {
      // Handles are cleared at exit before the wrappers go, so their destructors destroy no menu.
      for (auto &entry : map) entry.second->m_hMenu = nullptr;
    }
  };
  static Wrappers wrappers;
  // Only live menus get a wrapper. Wrappers are never removed, so the same handle always yields
  // the same CMenu.
  if (!menuOf(hMenu)) return nullptr;
  std::unique_ptr<CMenu> &slot = wrappers.map[hMenu];
  if (!slot) {
    slot.reset(new CMenu);
    slot->m_hMenu = hMenu;
  }
  return slot.get();
}
