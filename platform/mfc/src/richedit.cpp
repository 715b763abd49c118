// The rich-edit control over QTextEdit: stream-in of Rich Text Format and plain text,
// background colour.

#include <afxcmn.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>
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

// Pulls the data through the caller's callback in 4096-byte chunks. It stops when the callback
// returns an error or a count of zero or less, and bytes read before an error are still returned.
// dwError ends as the callback's error, or 0. Without a callback the result is empty.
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
    // A short chunk does not end the stream; only a count of zero or less does.
    if (count <= 0) break;
    data.append(reinterpret_cast<const char *>(buffer.data()), count);
  }
  return data;
}

// With selection, the RTF is inserted at the editor's current cursor; otherwise it replaces the
// whole document. The reader's result tells whether the data was accepted.
bool readRich(const QByteArray &data, QTextEdit *edit, bool selection) {
  if (selection) {
    QTextCursor cursor = edit->textCursor();
    return rtf::insertRtf(data, cursor);
  }
  return rtf::readRtf(data, *edit->document());
}

// A document read whole is shown from its beginning.
void showFromStart(QTextEdit *edit) {
  // A cursor made on the document sits at position 0 with no selection, so the view scrolls back
  // to the top.
  QTextCursor start(edit->document());
  edit->setTextCursor(start);
}

// The colour EM_SETBKGNDCOLOR asks for: the system's window colour, or the one given.
QColor backgroundColour(WPARAM useSystem, LPARAM colour) {
  // Both the system colour and the COLORREF pack red, green and blue in one value; the macros
  // unpack them into a QColor.
  if (useSystem) {
    const DWORD system = GetSysColor(COLOR_WINDOW);
    return QColor(GetRValue(system), GetGValue(system), GetBValue(system));
  }
  const COLORREF cr = static_cast<COLORREF>(colour);
  return QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
}

// The rich-edit control's window; the editor inside it is built on first need.
class RichEditHost : public QWidget {
 public:
  // Keeps the creation styles and the initial text until the editor is built. The filter is held
  // through a QPointer, so a filter deleted in the meantime is never installed.
  RichEditHost(QWidget *parent, DWORD style, DWORD exStyle, const QString &text, QObject *filter)
      : QWidget(parent), style_(style), exStyle_(exStyle), text_(text), filter_(filter) {}

  // Unlike editor(), this never builds the editor: it is null until the first Show or until
  // something asks for the editor.
  QTextEdit *built() const { return editor_; }

  // Builds the QTextEdit once from the kept styles, text and colour. The host then becomes its
  // focus proxy and hands the focus on if the host had it. Later calls return the same editor.
  QTextEdit *editor() {
    if (editor_) return editor_;
    auto *rich = new QTextEdit(this);
    rich->setReadOnly(style_ & ES_READONLY);
    rich->setAcceptRichText(true);
    rich->setUndoRedoEnabled(false);
    // The frame is dropped only when neither WS_BORDER nor WS_EX_CLIENTEDGE asks for one.
    if (!(style_ & WS_BORDER) && !(exStyle_ & WS_EX_CLIENTEDGE)) rich->setFrameShape(QFrame::NoFrame);
    rich->setVerticalScrollBarPolicy((style_ & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    rich->setHorizontalScrollBarPolicy((style_ & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Without ES_MULTILINE, lines never wrap, as in a one-line control.
    if (!(style_ & ES_MULTILINE)) rich->setLineWrapMode(QTextEdit::NoWrap);
    if (!text_.isEmpty()) rich->setPlainText(text_);
    // The initial text is used once and not kept after the editor holds it.
    text_.clear();
    // A colour set by EM_SETBKGNDCOLOR before the editor existed is applied now.
    if (background_.isValid()) setBase(rich, background_);
    rich->setFocusPolicy(focusPolicy());
    rich->setGeometry(rect());
    if (filter_) {
      rich->installEventFilter(filter_);
      // The viewport gets the filter too, because a text edit's mouse and paint events arrive at
      // its viewport rather than at the edit.
      rich->viewport()->installEventFilter(filter_);
    }
    // Read before the focus proxy is set, so that it reflects the host's own focus.
    const bool focused = hasFocus();
    setFocusProxy(rich);
    rich->show();
    editor_ = rich;
    if (focused) rich->setFocus();
    return rich;
  }

  // The base colour the editor has (or will have once built).
  QColor base() const {
    // The built editor's palette comes first, then the kept colour, then the application's base
    // colour for QTextEdit.
    if (editor_) return editor_->palette().color(QPalette::Base);
    if (background_.isValid()) return background_;
    return QApplication::palette("QTextEdit").color(QPalette::Base);
  }
  // Before the editor is built, the colour is only stored; editor() applies it later.
  void setBackground(const QColor &color) {
    if (editor_) setBase(editor_, color);
    else background_ = color;
  }

 protected:
  bool event(QEvent *event) override {
    // The editor is built when the host is first shown, before it paints.
    if (event->type() == QEvent::Show) editor();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent *event) override {
    // The editor always fills the host; before it is built, there is nothing to resize.
    if (editor_) editor_->setGeometry(rect());
    QWidget::resizeEvent(event);
  }

 private:
  // Auto-fill is turned on so that the viewport paints the new base colour.
  static void setBase(QTextEdit *edit, const QColor &color) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, color);
    edit->setPalette(palette);
    edit->viewport()->setAutoFillBackground(true);
  }

  DWORD style_;
  DWORD exStyle_;
  QString text_;
  QPointer<QObject> filter_;
  QColor background_;
  // A Qt child of the host, so the host's deletion frees it; null until built.
  QTextEdit *editor_ = nullptr;
};

// The RTF text a hidden control has not converted yet (a property of the control's window).
const char kPendingRtf[] = "sandivoPendingRtf";

// Converts a control's pending RTF text when the control is shown (before it is painted).
class PendingRtfFilter : public QObject {
 public:
  // Never consumes the event: the Show still reaches the control after its pending text is
  // converted.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show) settleRichText(qobject_cast<QWidget *>(watched));
    return false;
  }
};

// One filter is shared by every control with pending RTF. It is made on first use and never
// copied.
PendingRtfFilter &pendingRtfFilter() {
  static PendingRtfFilter filter;
  return filter;
}

// Takes the pending bytes and removes both the property and the filter, so the same text is never
// converted twice and the control stops watching Show.
QByteArray takePending(QWidget *control) {
  QByteArray data = control->property(kPendingRtf).toByteArray();
  control->setProperty(kPendingRtf, QVariant());
  control->removeEventFilter(&pendingRtfFilter());
  return data;
}

}  // namespace

// Returns only the host; the editor inside it is made on first Show or first need.
QWidget *makeRichEdit(QWidget *parent, DWORD style, DWORD exStyle, const QString &text,
                      Qt::FocusPolicy focus, QObject *filter) {
  auto *host = new RichEditHost(parent, style, exStyle, text, filter);
  host->setFocusPolicy(focus);
  return host;
}

// For a host, the editor is built here if needed, even for a hidden control. A plain QTextEdit is
// returned as it is; any other widget gives null.
QTextEdit *richEditor(QWidget *control) {
  if (auto *host = dynamic_cast<RichEditHost *>(control)) return host->editor();
  return qobject_cast<QTextEdit *>(control);
}

// Does nothing unless RTF is pending. The bytes are taken before conversion, so a failed read
// still discards them; only a successful read moves the cursor back to the start.
void settleRichText(QWidget *widget) {
  if (!widget || !widget->property(kPendingRtf).isValid()) return;
  QTextEdit *edit = richEditor(widget);
  if (!edit) return;
  const QByteArray data = takePending(widget);
  if (rtf::readRtf(data, *edit->document())) showFromStart(edit);
}

// Discards pending RTF unconverted, for callers that are about to replace the whole text.
void dropPendingRichText(QWidget *widget) {
  if (widget && widget->property(kPendingRtf).isValid()) takePending(widget);
}

// Answers rich-edit messages for a RichEditHost or a bare QTextEdit; any other widget gets 0.
// Pending RTF is settled or dropped first, so the message works on the real content.
LRESULT richEditProc(QWidget *widget, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *host = dynamic_cast<RichEditHost *>(widget);
  if (!host && !qobject_cast<QTextEdit *>(widget)) return 0;
  const bool selection = message == EM_STREAMIN && (wParam & SFF_SELECTION) != 0;
  // A whole-document stream-in replaces everything, so pending text is dropped unread. Every other
  // message except the background colour and read-only ones converts it first.
  if (message == EM_STREAMIN && !selection) dropPendingRichText(widget);
  else if (message != EM_SETBKGNDCOLOR && message != EM_SETREADONLY) settleRichText(widget);
  // On a host that is not built yet, the colour is stored instead of building the editor. The
  // returned previous colour then comes from base().
  if (message == EM_SETBKGNDCOLOR && host && !host->built()) {
    // Kept for the editor, which a hidden control builds only when shown.
    const QColor previous = host->base();
    host->setBackground(backgroundColour(wParam, lParam));
    return RGB(previous.red(), previous.green(), previous.blue());
  }
  // Only a whole-document stream into a hidden control can be deferred. Selection streams and
  // visible controls take the immediate path below.
  if (message == EM_STREAMIN && !selection && !widget->isVisible()) {
    auto *stream = reinterpret_cast<EDITSTREAM *>(lParam);
    if (!stream) return 0;
    // The low byte holds the format: SF_TEXT, alone or with SF_UNICODE, is text, and anything else
    // is read as RTF. Flags above that byte, such as SFF_SELECTION, do not change the choice.
    const bool text = (wParam & 0xFF & ~SF_UNICODE) == SF_TEXT || (wParam & 0xFF) == (SF_TEXT | SF_UNICODE);
    if (!text) {
      QByteArray data = readStream(*stream);
      // Converting a large document takes longer than building its whole dialog; a control
      // nobody sees yet converts it when shown or read. What it would not read is refused
      // now. The count is then that of the bytes read, the characters being unknown yet.
      if (!data.startsWith("{\\rtf")) return 0;
      // The bytes wait in this property until the control is shown, its text is read, or another
      // message settles them.
      widget->setProperty(kPendingRtf, data);
      widget->installEventFilter(&pendingRtfFilter());
      return static_cast<LRESULT>(data.size());
    }
  }
  QTextEdit *edit = richEditor(widget);
  switch (message) {
    case EM_STREAMIN: {
      auto *stream = reinterpret_cast<EDITSTREAM *>(lParam);
      if (!stream) return 0;
      QByteArray data = readStream(*stream);
      const bool text = (wParam & 0xFF & ~SF_UNICODE) == SF_TEXT || (wParam & 0xFF) == (SF_TEXT | SF_UNICODE);
      // characterCount includes the document's final paragraph separator, so an empty document
      // counts 1.
      int before = edit->document()->characterCount();
      if (text) {
        // With SF_UNICODE the bytes are read as UTF-16 units, and an odd last byte is left out by
        // the halving. Otherwise they are read as UTF-8.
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
      // A whole document returns its characters without the separator: "abc" counts 4 and returns
      // 3. A selection returns the growth: inserting "xy" into "abc" goes from 4 to 6 and returns
      // 2. Neither result is ever negative.
      return selection ? std::max(0, after - before) : std::max(0, after - 1);
    }
    case EM_SETBKGNDCOLOR: {
      QPalette palette = edit->palette();
      QColor previous = palette.color(QPalette::Base);
      palette.setColor(QPalette::Base, backgroundColour(wParam, lParam));
      edit->setPalette(palette);
      edit->viewport()->setAutoFillBackground(true);
      return RGB(previous.red(), previous.green(), previous.blue());
    }
    case WM_GETTEXTLENGTH:
    case EM_GETTEXTLENGTHEX:
      // The length is counted in UTF-8 bytes, the same unit that WM_GETTEXT copies, not in
      // characters.
      return static_cast<LRESULT>(edit->toPlainText().toUtf8().size());
    case WM_GETTEXT: {
      char *out = reinterpret_cast<char *>(lParam);
      if (!out || wParam == 0) return 0;
      QByteArray text = edit->toPlainText().toUtf8();
      // At most wParam-1 bytes are copied, so the terminating zero fits: wParam 5 with "hello
      // world" gives "hell" and returns 4.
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
      // Valid positions run from 0 to length, the final separator excluded.
      int length = edit->document()->characterCount() - 1;
      // The cast goes through LONG so that a -1 passed in an unsigned WPARAM comes out negative.
      int start = static_cast<int>(static_cast<LONG>(wParam));
      int end = static_cast<int>(static_cast<LONG>(lParam));
      // A negative start drops the selection and leaves the cursor in place. An end that is
      // negative or past the text selects to the end, so (0, -1) selects everything.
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
    // Event masks and text limits are accepted with no effect and return 0.
    default:
      return 0;
  }
}

}  // namespace afxq

long CRichEditCtrl::StreamIn(int nFormat, EDITSTREAM &es) {
  return static_cast<long>(SendMessage(EM_STREAMIN, static_cast<WPARAM>(nFormat),
                                       reinterpret_cast<LPARAM>(&es)));
}

// Returns the previous background colour, whether or not the editor is built yet.
COLORREF CRichEditCtrl::SetBackgroundColor(BOOL bSysColor, COLORREF cr) {
  return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(bSysColor),
                                           static_cast<LPARAM>(cr)));
}

BOOL CRichEditCtrl::SetReadOnly(BOOL bReadOnly) {
  return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(bReadOnly), 0));
}

// Counts UTF-8 bytes of the plain text, including text still pending, which WM_GETTEXTLENGTH
// settles first.
long CRichEditCtrl::GetTextLength() const {
  return static_cast<long>(afxq::sendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// richEditProc accepts this message and returns 0.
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
