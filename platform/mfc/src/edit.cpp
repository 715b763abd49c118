/*
 * Keeps a single-line edit's text limit for each way the user adds text: typed keys, the paste
 * shortcut, the context menu's paste, middle-click selection paste and input-method commits. Each
 * path measures the room as the limit minus the text that stays once the selection is replaced. It
 * inserts only what fits, and it sends EN_MAXTEXT to the parent whenever it had to cut something
 * off. Qt's own maximum length is set to its largest, so Qt never cuts first.
 */
#include "edit.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <limits>

#include "mfc_internal.h"

namespace afxq {

namespace {
// The platform's limit of a new single-line edit control, and its largest one.
const int kDefaultLimit = 32767;
const int kLargestLimit = 0x7FFFFFFE;
}  // namespace

EditControl::EditControl(const QString &text, QWidget *parent)
    : QLineEdit(text, parent), limit_(kDefaultLimit) {
  // Qt's own cap is left at its largest; the platform's limit is kept here.
  setMaxLength(std::numeric_limits<int>::max());
  // The platform's edit control takes no dropped text.
  setAcceptDrops(false);
}

void EditControl::setLimit(WPARAM limit) {
  // Both 0 and any value above kLargestLimit give the largest limit. For example, 10 gives 10, and
  // 0 gives kLargestLimit.
  limit_ = (limit == 0 || limit > static_cast<WPARAM>(kLargestLimit)) ? kLargestLimit
                                                                      : static_cast<int>(limit);
}

int EditControl::room() const {
  // An insertion replaces the selection, so only the unselected text counts. For example, limit
  // 10, text 8 and 3 selected gives room 5. The room is negative when text set by the program
  // already exceeds the limit, which is why callers clamp it with max(0, ...).
  return limit_ - (static_cast<int>(text().size()) - static_cast<int>(selectedText().size()));
}

void EditControl::reportFull() { notifyParent(this, EN_MAXTEXT); }

void EditControl::pasteLimited(QClipboard::Mode mode) {
  if (isReadOnly()) return;
  QString clip = QGuiApplication::clipboard()->text(mode);
  int lineBreak = static_cast<int>(clip.indexOf(QLatin1Char('\r')));
  int lineFeed = static_cast<int>(clip.indexOf(QLatin1Char('\n')));
  // The clip is cut at whichever of CR or LF comes first. For example, "ab\ncd\r" gives lineFeed 2
  // and lineBreak 5, so the clip becomes "ab".
  if (lineBreak < 0 || (lineFeed >= 0 && lineFeed < lineBreak)) lineBreak = lineFeed;
  if (lineBreak >= 0) clip.truncate(lineBreak);
  int free = std::max(0, room());
  // Overflow is reported even when nothing at all fits (free is 0).
  if (clip.size() > free) {
    clip.truncate(free);
    reportFull();
  }
  // An empty clip inserts nothing, so the selection stays when the clipboard is empty or starts
  // with a line break.
  if (!clip.isEmpty()) insert(clip);
}

void EditControl::keyPressEvent(QKeyEvent *event) {
  // The paste shortcut is taken before QLineEdit sees it, so QLineEdit's unlimited paste never
  // runs.
  if (event->matches(QKeySequence::Paste)) {
    pasteLimited(QClipboard::Clipboard);
    event->accept();
    return;
  }
  QString typed = event->text();
  // Only a printable character without Ctrl, Alt or Meta counts as typed text. Editing keys and
  // shortcuts fall through to QLineEdit.
  bool inserts = !isReadOnly() && !typed.isEmpty() && typed.at(0).isPrint() &&
                 !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  // When the key's text does not fit, the part that fits goes in and the key is consumed. For
  // example, room 1 and a two-character key text inserts one character and reports full.
  if (inserts && room() < typed.size()) {
    int free = std::max(0, room());
    if (free > 0) insert(typed.left(free));
    reportFull();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void EditControl::inputMethodEvent(QInputMethodEvent *event) {
  int free = std::max(0, room());
  // A commit that is too long is rebuilt as a new event with the same preedit, attributes and
  // replacement range but a shortened commit string, and QLineEdit gets that event instead.
  if (event->commitString().size() > free) {
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(event->commitString().left(free), event->replacementStart(),
                        event->replacementLength());
    QLineEdit::inputMethodEvent(&cut);
    reportFull();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

void EditControl::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = createStandardContextMenu();
  // popup does not block, so the menu deletes itself once it is closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (QAction *action : menu->actions()) {
    // The standard menu's paste action is found by its object name and rewired, so that it pastes
    // through the limit.
    if (action->objectName() == QLatin1String("edit-paste")) {
      QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
      QObject::connect(action, &QAction::triggered, this,
                       [this]() { pasteLimited(QClipboard::Clipboard); });
    }
  }
  menu->popup(event->globalPos());
}

void EditControl::mouseReleaseEvent(QMouseEvent *event) {
  // Middle-click paste goes through the limit as well, but only where the platform has a selection
  // clipboard. Otherwise the release goes to QLineEdit.
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    pasteLimited(QClipboard::Selection);
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

}  // namespace afxq
