// The rich-edit control: stream-in through the program's callback, background colour.

#include <afxcmn.h>
#include <mfc_driver.h>

#include <QApplication>
#include <QPalette>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ids.h"

namespace {

// Hands out the text in pieces of at most 7 bytes and cuts them from the front, as the
// program's own callback does with its CString.
DWORD CALLBACK pieces(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG *count) {
  CString *text = reinterpret_cast<CString *>(cookie);
  LONG n = std::min<LONG>(std::min<LONG>(size, 7), text->GetLength());
  std::memcpy(buffer, static_cast<LPCSTR>(*text), static_cast<size_t>(n));
  *count = n;
  *text = text->Mid(n);
  return 0;
}

DWORD CALLBACK failing(DWORD_PTR, LPBYTE, LONG, LONG *count) {
  *count = 0;
  return 5;
}

class RichEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mfctest::ensureApplication();
    ASSERT_TRUE(dialog.Create(IDD_MODELESS));
    ASSERT_TRUE(rich.SubclassDlgItem(IDC_RICH, &dialog));
  }
  // The editor the control shows (a control builds it when first shown or when a message needs
  // it).
  QTextEdit *edit() {
    QWidget *control = reinterpret_cast<QWidget *>(rich.m_hWnd);
    if (auto *editor = qobject_cast<QTextEdit *>(control)) return editor;
    return control->findChild<QTextEdit *>();
  }

  CDialog dialog;
  CRichEditCtrl rich;
};

TEST_F(RichEditTest, StreamsPlainTextThroughTheCallback) {
  CString text("Navodila za uporabo: vnesite referenčno številko.");
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&text), 0, pieces};
  long read = rich.StreamIn(SF_TEXT, es);
  EXPECT_EQ(es.dwError, 0u);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(edit()->toPlainText(), QString::fromUtf8("Navodila za uporabo: vnesite referenčno številko."));
  EXPECT_EQ(read, edit()->toPlainText().size());
}

TEST_F(RichEditTest, CallbackErrorIsKept) {
  EDITSTREAM es{0, 0, failing};
  rich.StreamIn(SF_TEXT, es);
  EXPECT_EQ(es.dwError, 5u);
}

#ifdef SANDIVO_TEST_RTF_READER
// A control that is not shown converts the document when it is first shown or its text is
// read, never later than that.
TEST_F(RichEditTest, StreamsRichTextInTheDocumentsCodePage) {
  const QString expected = QString::fromUtf8("Navodila za uporabo čš");
  const struct {
    const char *how;
    bool show;
  } cases[] = {{"shown", true}, {"read while hidden", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    dialog.ShowWindow(SW_HIDE);
    CString text("{\\rtf1\\ansi\\ansicpg1250 {\\b Navodila} za uporabo \\'e8\\'9a\\par}");
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&text), 0, pieces};
    rich.StreamIn(SF_RTF, es);
    EXPECT_TRUE(text.IsEmpty()) << "the stream is read at once";
    QString seen;
    if (c.show) {
      dialog.ShowWindow(SW_SHOW);
      seen = edit()->toPlainText();
    } else {
      CString read;
      rich.GetWindowText(read);
      seen = QString::fromUtf8(static_cast<LPCSTR>(read));
    }
    EXPECT_TRUE(seen.startsWith(expected)) << seen.toStdString();
    EXPECT_EQ(edit()->textCursor().position(), 0) << "shown from its beginning";
  }
}

TEST_F(RichEditTest, PlainTextReplacesADocumentNotConvertedYet) {
  CString text("{\\rtf1\\ansi navodila\\par}");
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&text), 0, pieces};
  rich.StreamIn(SF_RTF, es);
  rich.SetWindowText("zamenjano");
  dialog.ShowWindow(SW_SHOW);
  EXPECT_EQ(edit()->toPlainText(), QString("zamenjano"));
}
#endif

TEST_F(RichEditTest, BackgroundColourReturnsThePreviousOneAndHoldsOnceShown) {
  // Set while the dialog is hidden, as the manual does before anyone opens it.
  const QColor standard = QApplication::palette("QTextEdit").color(QPalette::Base);
  COLORREF first = rich.SetBackgroundColor(FALSE, RGB(193, 216, 237));
  EXPECT_EQ(first, RGB(standard.red(), standard.green(), standard.blue()));
  dialog.ShowWindow(SW_SHOW);
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->palette().color(QPalette::Base), QColor(193, 216, 237));
  EXPECT_TRUE(edit()->isVisible());
  EXPECT_EQ(edit()->size(), reinterpret_cast<QWidget *>(rich.m_hWnd)->size());
  EXPECT_EQ(rich.SetBackgroundColor(FALSE, first), RGB(193, 216, 237));
  EXPECT_EQ(edit()->palette().color(QPalette::Base), standard);
}

TEST_F(RichEditTest, EditorKeepsTheTemplateStylesAndTakesTheFocus) {
  dialog.ShowWindow(SW_SHOW);
  rich.SetFocus();
  ASSERT_NE(edit(), nullptr);
  EXPECT_TRUE(edit()->isReadOnly());
  EXPECT_EQ(edit()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(edit()->lineWrapMode(), QTextEdit::WidgetWidth);
  EXPECT_EQ(reinterpret_cast<QWidget *>(dialog.m_hWnd)->focusWidget(), edit());
}

}  // namespace
