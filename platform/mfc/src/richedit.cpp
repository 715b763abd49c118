// The rich-edit control over QTextEdit: stream-in of Rich Text Format and plain text,
// background colour.

#include <afxcmn.h>

#include <QEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstring>
#include <vector>

#include <rtf_reader.h>

#include "mfc_internal.h"

namespace afxq {

namespace {

QByteArray readStream(EDITSTREAM &stream) {
  QByteArray data;
  std::vector<BYTE> buffer(4096);
  stream.dwError = 0;
  if (!stream.pfnCallback) return data;
  for (;;) {
    LONG count = 0;
    DWORD error = stream.pfnCallback(stream.dwCookie, buffer.data(),
                                     static_cast<LONG>(buffer.size()), &count);
    if (error != 0) {
      stream.dwError = error;
      break;
    }
    if (count <= 0) break;
    data.append(reinterpret_cast<const char *>(buffer.data()), count);
  }
  return data;
}

bool readRich(const QByteArray &data, QTextEdit *edit, bool selection) {
  if (selection) {
    QTextCursor cursor = edit->textCursor();
    return rtf::insertRtf(data, cursor);
  }
  return rtf::readRtf(data, *edit->document());
}

// A document read whole is shown from its beginning.
void showFromStart(QTextEdit *edit) {
  QTextCursor start(edit->document());
  edit->setTextCursor(start);
}

// The RTF text a hidden control has not converted yet.
const char kPendingRtf[] = "sandivoPendingRtf";

// Converts a control's pending RTF text when the control is shown (before it is painted).
class PendingRtfFilter : public QObject {
 public:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show) settleRichText(qobject_cast<QWidget *>(watched));
    return false;
  }
};

PendingRtfFilter &pendingRtfFilter() {
  static PendingRtfFilter filter;
  return filter;
}

QByteArray takePending(QTextEdit *edit) {
  QByteArray data = edit->property(kPendingRtf).toByteArray();
  edit->setProperty(kPendingRtf, QVariant());
  edit->removeEventFilter(&pendingRtfFilter());
  return data;
}

}  // namespace

void settleRichText(QWidget *widget) {
  auto *edit = qobject_cast<QTextEdit *>(widget);
  if (!edit || !edit->property(kPendingRtf).isValid()) return;
  const QByteArray data = takePending(edit);
  if (rtf::readRtf(data, *edit->document())) showFromStart(edit);
}

void dropPendingRichText(QWidget *widget) {
  auto *edit = qobject_cast<QTextEdit *>(widget);
  if (edit && edit->property(kPendingRtf).isValid()) takePending(edit);
}

LRESULT richEditProc(QWidget *widget, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *edit = qobject_cast<QTextEdit *>(widget);
  if (!edit) return 0;
  const bool selection = message == EM_STREAMIN && (wParam & SFF_SELECTION) != 0;
  if (message == EM_STREAMIN && !selection) dropPendingRichText(edit);
  else if (message != EM_SETBKGNDCOLOR && message != EM_SETREADONLY) settleRichText(edit);
  switch (message) {
    case EM_STREAMIN: {
      auto *stream = reinterpret_cast<EDITSTREAM *>(lParam);
      if (!stream) return 0;
      QByteArray data = readStream(*stream);
      const bool text = (wParam & 0xFF & ~SF_UNICODE) == SF_TEXT || (wParam & 0xFF) == (SF_TEXT | SF_UNICODE);
      if (!text && !selection && !edit->isVisible()) {
        // Converting a large document takes longer than building its whole dialog; a control
        // nobody sees yet converts it when shown or read. What it would not read is refused
        // now. The count is then that of the bytes read, the characters being unknown yet.
        if (!data.startsWith("{\\rtf")) return 0;
        edit->setProperty(kPendingRtf, data);
        edit->installEventFilter(&pendingRtfFilter());
        return static_cast<LRESULT>(data.size());
      }
      int before = edit->document()->characterCount();
      if (text) {
        QString text = (wParam & SF_UNICODE)
                           ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()),
                                                data.size() / 2)
                           : QString::fromUtf8(data);
        if (selection) edit->textCursor().insertText(text);
        else edit->setPlainText(text);
      } else if (!readRich(data, edit, selection)) {
        return 0;
      }
      if (!selection) showFromStart(edit);
      int after = edit->document()->characterCount();
      return selection ? std::max(0, after - before) : std::max(0, after - 1);
    }
    case EM_SETBKGNDCOLOR: {
      QPalette palette = edit->palette();
      QColor previous = palette.color(QPalette::Base);
      QColor color;
      if (wParam) {
        DWORD system = GetSysColor(COLOR_WINDOW);
        color = QColor(GetRValue(system), GetGValue(system), GetBValue(system));
      } else {
        COLORREF cr = static_cast<COLORREF>(lParam);
        color = QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
      }
      palette.setColor(QPalette::Base, color);
      edit->setPalette(palette);
      edit->viewport()->setAutoFillBackground(true);
      return RGB(previous.red(), previous.green(), previous.blue());
    }
    case WM_GETTEXTLENGTH:
    case EM_GETTEXTLENGTHEX:
      return static_cast<LRESULT>(edit->toPlainText().toUtf8().size());
    case WM_GETTEXT: {
      char *out = reinterpret_cast<char *>(lParam);
      if (!out || wParam == 0) return 0;
      QByteArray text = edit->toPlainText().toUtf8();
      int n = std::min<int>(text.size(), static_cast<int>(wParam) - 1);
      std::memcpy(out, text.constData(), static_cast<size_t>(n));
      out[n] = 0;
      return n;
    }
    case EM_SETREADONLY:
      edit->setReadOnly(wParam != 0);
      return TRUE;
    case EM_SETSEL: {
      QTextCursor cursor = edit->textCursor();
      int length = edit->document()->characterCount() - 1;
      int start = static_cast<int>(static_cast<LONG>(wParam));
      int end = static_cast<int>(static_cast<LONG>(lParam));
      if (start < 0) {
        cursor.clearSelection();
      } else {
        if (end < 0 || end > length) end = length;
        cursor.setPosition(std::min(start, length));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
      }
      edit->setTextCursor(cursor);
      return 0;
    }
    case EM_REPLACESEL:
      edit->textCursor().insertText(QString::fromUtf8(reinterpret_cast<const char *>(lParam)));
      return 0;
    case EM_SETEVENTMASK:
    case EM_EXLIMITTEXT:
    case EM_LIMITTEXT:
    default:
      return 0;
  }
}

}  // namespace afxq

long CRichEditCtrl::StreamIn(int nFormat, EDITSTREAM &es) {
  return static_cast<long>(SendMessage(EM_STREAMIN, static_cast<WPARAM>(nFormat),
                                       reinterpret_cast<LPARAM>(&es)));
}

COLORREF CRichEditCtrl::SetBackgroundColor(BOOL bSysColor, COLORREF cr) {
  return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(bSysColor),
                                           static_cast<LPARAM>(cr)));
}

BOOL CRichEditCtrl::SetReadOnly(BOOL bReadOnly) {
  return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(bReadOnly), 0));
}

long CRichEditCtrl::GetTextLength() const {
  return static_cast<long>(afxq::sendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}

void CRichEditCtrl::LimitText(long nChars) {
  SendMessage(EM_EXLIMITTEXT, 0, static_cast<LPARAM>(nChars));
}

void CRichEditCtrl::SetSel(long nStartChar, long nEndChar) {
  SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), static_cast<LPARAM>(nEndChar));
}

void CRichEditCtrl::ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo) {
  SendMessage(EM_REPLACESEL, static_cast<WPARAM>(bCanUndo), reinterpret_cast<LPARAM>(lpszNewText));
}

DWORD CRichEditCtrl::SetEventMask(DWORD dwEventMask) {
  return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(dwEventMask)));
}
