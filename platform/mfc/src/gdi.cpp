// Fonts, icons and paint contexts behind the platform's handles.

#include <resource_tables.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "mfc_internal.h"

namespace afxq {

namespace {

// Handle tables live as long as the process (see the window table).
std::unordered_set<QFont *> &fonts() {
  // The sets hold each handle made here and not yet deleted. Lookups check membership before
  // casting a handle back, so a stale or foreign handle is refused.
  static auto *live = new std::unordered_set<QFont *>;
  return *live;
}

std::unordered_set<QPainter *> &painters() {
  static auto *live = new std::unordered_set<QPainter *>;
  return *live;
}

}  // namespace

QIcon iconOf(HICON icon) {
  // Results are cached per handle, including empty icons for handles the resource table does not
  // know. The cache is never cleared.
  static auto *cache = new std::map<HICON, QIcon>;
  if (!icon) return QIcon();
  auto it = cache->find(icon);
  if (it != cache->end()) return it->second;
  QIcon result;
  if (const rc::ResourceEntry *entry = rc::iconFromHandle(icon)) {
    // Every image of the group: the window system picks the size it needs.
    for (const QImage &image : iconImages(entry->fileImage, entry->fileSize))
      result.addPixmap(QPixmap::fromImage(image));
  }
  (*cache)[icon] = result;
  return result;
}

QFont fontOf(HFONT font, const QFont &fallback) {
  QFont *f = reinterpret_cast<QFont *>(font);
  // An unknown or deleted handle falls back to the given font.
  return (f && fonts().count(f)) ? *f : fallback;
}

HFONT makeFont(const LOGFONTA &lf) {
  char face[LF_FACESIZE + 1] = {};
  // lfFaceName need not be terminated. Copying its LF_FACESIZE bytes into a zeroed buffer one byte
  // longer always leaves a terminator.
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  auto *font = new QFont(QString::fromUtf8(face));
  int height = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  // A height of 0 leaves Qt's default size.
  if (height > 0) {
    font->setPixelSize(height);
    // A positive height asks for the character cell (ascent plus descent), a negative one for
    // the character height without the internal leading.
    if (lf.lfHeight > 0 && QGuiApplication::instance()) {
      QFontMetrics metrics(*font);
      if (metrics.height() > height) font->setPixelSize(std::max(1, height * height / metrics.height()));
    }
  }
  // A weight of 0 keeps Qt's default weight. Other values are clamped to 1..1000 before the cast.
  if (lf.lfWeight > 0) font->setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 1, 1000)));
  font->setItalic(lf.lfItalic != 0);
  font->setUnderline(lf.lfUnderline != 0);
  font->setStrikeOut(lf.lfStrikeOut != 0);
  // Registering the font makes its handle usable for fontOf, GetLogFont and DeleteObject.
  fonts().insert(font);
  return reinterpret_cast<HFONT>(font);
}

}  // namespace afxq

// A null LOGFONT gives a null handle and makes no font.
HFONT CreateFontIndirectA(const LOGFONTA *lplf) { return lplf ? afxq::makeFont(*lplf) : nullptr; }

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                  DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  // Width, escapement, orientation, character set, precision, quality and pitch are carried in the
  // LOGFONT, but makeFont reads none of them.
  LOGFONTA lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = static_cast<BYTE>(bItalic);
  lf.lfUnderline = static_cast<BYTE>(bUnderline);
  lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  // At most LF_FACESIZE - 1 bytes are copied into the zeroed lf, so the name stays terminated and
  // a longer name is cut.
  if (pszFaceName) std::strncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  return afxq::makeFont(lf);
}

BOOL DeleteObject(HGDIOBJ ho) {
  QFont *font = static_cast<QFont *>(ho);
  // Only registered fonts count as objects. Any other handle, or a second delete of the same font,
  // returns FALSE and deletes nothing.
  if (!font || !afxq::fonts().erase(font)) return FALSE;
  delete font;
  return TRUE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
  QPainter *painter = reinterpret_cast<QPainter *>(hDC);
  // The DC must be a painter registered by BeginPaint and not yet passed to EndPaint.
  if (!painter || !afxq::painters().count(painter) || !hIcon) return FALSE;
  // The icon is drawn as a square at the system's large-icon width.
  int size = GetSystemMetrics(SM_CXICON);
  painter->drawPixmap(X, Y, afxq::iconOf(hIcon).pixmap(size, size));
  return TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  afxq::WndInfo *wi = afxq::info(hWnd);
  // The painter exists only while the window handles WM_PAINT. Outside that, the caller gets a
  // null DC.
  QPainter *painter = wi ? wi->painter : nullptr;
  if (lpPaint) {
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = reinterpret_cast<HDC>(painter);
    ::GetClientRect(hWnd, &lpPaint->rcPaint);
  }
  // Registering the painter makes it usable for DrawIcon until EndPaint.
  if (painter) afxq::painters().insert(painter);
  return reinterpret_cast<HDC>(painter);
}

BOOL EndPaint(HWND, const PAINTSTRUCT *lpPaint) {
  // EndPaint only unregisters the painter; it neither ends nor deletes it.
  if (lpPaint && lpPaint->hdc) afxq::painters().erase(reinterpret_cast<QPainter *>(lpPaint->hdc));
  return TRUE;
}

// ---- GDI classes ----

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // The handle is cleared before the global DeleteObject runs, so even a failed delete detaches
  // it, and the destructor never deletes the same font twice.
  HGDIOBJ object = m_hObject;
  m_hObject = nullptr;
  return ::DeleteObject(object);
}

BOOL CFont::CreateFontIndirect(const LOGFONT *lpLogFont) {
  // Any font this object already held is deleted first. After a failure the object is left empty.
  DeleteObject();
  m_hObject = ::CreateFontIndirectA(lpLogFont);
  return m_hObject != nullptr;
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                       BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                       BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality,
                       BYTE nPitchAndFamily, LPCTSTR lpszFacename) {
  // As in CreateFontIndirect, the old font is released first.
  DeleteObject();
  m_hObject = ::CreateFontA(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic,
                            bUnderline, cStrikeOut, nCharSet, nOutPrecision, nClipPrecision,
                            nQuality, nPitchAndFamily, lpszFacename);
  return m_hObject != nullptr;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, void *) {
  LOGFONT lf{};
  // Tenths of a point at the platform's 96 dots per inch, as a character height.
  lf.lfHeight = -afxq::mulDiv(nPointSize, 96, 720);
  if (lpszFaceName) std::strncpy(lf.lfFaceName, lpszFaceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONT *pLogFont) {
  QFont *font = static_cast<QFont *>(m_hObject);
  // The call returns 0 for a null buffer or for a handle that is not a live font.
  if (!pLogFont || !font || !afxq::fonts().count(font)) return 0;
  *pLogFont = LOGFONT{};
  // Pixel heights come back positive, so a font made with -16 reads back as 16. A font with no
  // pixel size reports 0.
  pLogFont->lfHeight = font->pixelSize() > 0 ? font->pixelSize() : 0;
  pLogFont->lfWeight = static_cast<LONG>(font->weight());
  pLogFont->lfItalic = font->italic();
  pLogFont->lfUnderline = font->underline();
  pLogFont->lfStrikeOut = font->strikeOut();
  QByteArray family = font->family().toUtf8();
  // A family longer than LF_FACESIZE - 1 bytes is cut. The zeroed struct keeps it terminated.
  std::strncpy(pLogFont->lfFaceName, family.constData(), LF_FACESIZE - 1);
  return sizeof(LOGFONT);
}

CFont *PASCAL CFont::FromHandle(HFONT hFont) {
  if (!hFont) return nullptr;
  // Wrappers handed out for handles the caller does not own; they never delete the font.
  struct Wrappers {
    // There is one wrapper per handle, kept for the life of the process, so repeated calls return
    // the same CFont.
    std::map<HFONT, std::unique_ptr<CFont>> map;
    ~Wrappers() {
      // At exit the handles are cleared before the wrappers are destroyed, so their destructors
      // delete no font.
      for (auto &entry : map) entry.second->m_hObject = nullptr;
    }
  };
  static Wrappers wrappers;
  std::unique_ptr<CFont> &slot = wrappers.map[hFont];
  if (!slot) {
    slot.reset(new CFont);
    slot->m_hObject = hFont;
  }
  return slot.get();
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

CPaintDC::CPaintDC(CWnd *pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
  // m_hDC is the window's WM_PAINT painter, or null outside WM_PAINT. The destructor's EndPaint
  // unregisters it again.
  m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
