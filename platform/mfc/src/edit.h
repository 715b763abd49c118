// The single-line edit control: the platform's text limit, which holds for what the user types,
// pastes or composes, but not for texts the program sets.
#pragma once

#include <windows.h>

#include <QClipboard>
#include <QLineEdit>

namespace afxq {

class EditControl : public QLineEdit {
 public:
  EditControl(const QString &text, QWidget *parent);

  // EM_LIMITTEXT: 0 is the largest limit. A longer text already in the control stays.
  void setLimit(WPARAM limit);
  int limit() const { return limit_; }

  // Inserts the clipboard's text up to its first line break, as much of it as the limit lets
  // in, in place of the selection.
  void pasteLimited(QClipboard::Mode mode);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  // How many characters the user may still add in place of the selection.
  int room() const;
  void reportFull();

  int limit_;
};

}  // namespace afxq
