// Dialogs from templates, driven as a user would: geometry in dialog units, control styles,
// text limits and notifications, the dialog manager's keys, data exchange with the framework's
// message for a bad number, nested modal loops, the system menu.

#include <afxwin.h>
#include <mfc_driver.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ids.h"

namespace {

using mfctest::DialogView;
using mfctest::Driver;
using mfctest::MessageBoxSeen;

const UINT kAboutCommand = 0x10;

class InnerDlg : public CDialog {
 public:
  InnerDlg() : CDialog(IDD_INNER) {}
};

class TestDlg : public CDialog {
 public:
  explicit TestDlg(CWnd *parent = nullptr) : CDialog(IDD_TEST, parent) {}

  CString m_text;
  CString m_secret;
  UINT m_port = 8080;
  int m_check = 0;

  int changes = 0;
  int checkClicks = 0;
  std::vector<UINT> sysCommands;
  INT_PTR innerResult = 0;
  int askResult = 0;
  bool okRan = false;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_TEXT, EM_LIMITTEXT, 5, 0);
    CMenu *menu = GetSystemMenu(FALSE);
    if (menu) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, "&About Test...");
    }
    return TRUE;
  }

  void DoDataExchange(CDataExchange *pDX) override {
    DDX_Text(pDX, IDC_TEXT, m_text);
    DDX_Text(pDX, IDC_SECRET, m_secret);
    DDX_Text(pDX, IDC_PORT, m_port);
    DDX_Check(pDX, IDC_CHECK, m_check);
  }

  void OnOK() override {
    okRan = true;
    CDialog::OnOK();
  }

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
    sysCommands.push_back(nID);
    if ((nID & 0xFFF0) != kAboutCommand) CDialog::OnSysCommand(nID, lParam);
  }
  afx_msg void OnTextChange() { ++changes; }
  afx_msg void OnCheckClicked() { ++checkClicks; }
  afx_msg void OnNested() {
    InnerDlg inner;
    innerResult = inner.DoModal();
  }
  afx_msg void OnAsk() { askResult = MessageBox("Go on?", "Asking", MB_YESNO | MB_ICONQUESTION); }

  AFX_DECLARE_MESSAGE_MAP_OVERRIDE()
};

BEGIN_MESSAGE_MAP(TestDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_EN_CHANGE(IDC_TEXT, &TestDlg::OnTextChange)
  ON_BN_CLICKED(IDC_CHECK, &TestDlg::OnCheckClicked)
  ON_BN_CLICKED(IDC_NESTED, &TestDlg::OnNested)
  ON_BN_CLICKED(IDC_ASK, &TestDlg::OnAsk)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { mfctest::ensureApplication(); }
};

QWidget *widgetOf(HWND hwnd) { return reinterpret_cast<QWidget *>(hwnd); }

int dlu(int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; }

TEST_F(DialogTest, PlacesControlsInDialogUnitsOfTheTemplateFont) {
  struct Case {
    UINT templateId;
    int points;
  } cases[] = {{IDD_TEST, 8}, {IDD_LARGE_FONT, 16}};
  int previousWidth = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.templateId);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(c.templateId));
    QFontMetrics metrics(QFont("MS Sans Serif", c.points));
    int cx = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    // The character height as the platform counts it: ascent and descent each rounded up.
    QFontMetricsF exact(QFont("MS Sans Serif", c.points));
    int cy = static_cast<int>(std::ceil(exact.ascent()) + std::ceil(exact.descent()));

    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), dlu(240, cx, 4));
    EXPECT_EQ(client.Height(), dlu(120, cy, 8));
    EXPECT_GT(client.Width(), previousWidth);  // a larger template font, a larger dialog
    previousWidth = client.Width();

    QWidget *edit = widgetOf(dlg.GetDlgItem(IDC_TEXT)->m_hWnd);
    EXPECT_EQ(edit->geometry(), QRect(dlu(60, cx, 4), dlu(10, cy, 8), dlu(100, cx, 4), dlu(14, cy, 8)));
  }
}

// A one-line text a little wider than its label: the label grows to it where the window has
// room, and wraps inside its rectangle where it has not.
TEST_F(DialogTest, LabelGrowsToASlightlyLongerTextOnlyInsideItsWindow) {
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_LABELS));
  CRect client;
  dlg.GetClientRect(&client);
  for (int id : {IDC_LABEL, IDC_EDGE_LABEL}) {
    SCOPED_TRACE(id);
    auto *label = qobject_cast<QLabel *>(widgetOf(dlg.GetDlgItem(id)->m_hWnd));
    ASSERT_NE(label, nullptr);
    const QRect placed = label->geometry();
    // A text of about 1.1 times the label's width.
    std::string text = "w";
    while (label->fontMetrics().horizontalAdvance(QString::fromStdString(text)) < placed.width() * 11 / 10)
      text += (text.size() % 6 == 5) ? ' ' : 'w';
    dlg.SetDlgItemText(id, text.c_str());
    const QRect shown = label->geometry();
    EXPECT_LE(shown.right(), client.Width() - 1) << "the label stays inside the dialog";
    if (id == IDC_LABEL) {
      EXPECT_GT(shown.width(), placed.width());
      EXPECT_EQ(shown.height(), placed.height());
    } else {
      EXPECT_EQ(shown, placed);
      EXPECT_GE(placed.height(), label->heightForWidth(placed.width())) << "the wrapped text fits";
    }
  }
}

TEST_F(DialogTest, GivesControlsTheirTemplateStyles) {
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_TEST));
  EXPECT_FALSE(dlg.IsWindowVisible());  // the template is not visible
  dlg.ShowWindow(SW_SHOW);
  DialogView view(widgetOf(dlg.m_hWnd));
  EXPECT_TRUE(view.passwordStyle(IDC_SECRET));
  EXPECT_FALSE(view.passwordStyle(IDC_TEXT));
  EXPECT_FALSE(view.enabled(IDC_DISABLED));
  EXPECT_FALSE(view.visible(IDC_HIDDEN));
  EXPECT_TRUE(view.visible(IDC_TEXT));
  EXPECT_EQ(view.caption(), "Test Dialog");

  // The label keeps its text; the ampersand only marks the mnemonic on screen.
  CString label;
  dlg.GetDlgItemText(IDC_LABEL, label);
  EXPECT_STREQ(label, "&Name:");
  EXPECT_EQ(qobject_cast<QLabel *>(view.control(IDC_LABEL))->text(), "Name:");

  // A picture control takes the size of its bitmap (30 x 12), not of its rectangle.
  EXPECT_EQ(view.control(IDC_PICTURE)->size(), QSize(30, 12));

  // The default push button is the one the template marks.
  EXPECT_EQ(LOWORD(dlg.GetDefID()), IDOK);
  EXPECT_EQ(HIWORD(dlg.GetDefID()), DC_HASDEFID);
}

TEST_F(DialogTest, PictureShowsItsBitmapOnceShownUnlessTheProgramGaveItAnother) {
  QImage strip(QStringLiteral(MFC_FIXTURE_DIR "/strip.bmp"), "BMP");
  ASSERT_EQ(strip.size(), QSize(30, 12));

  CDialog hidden;
  ASSERT_TRUE(hidden.Create(IDD_TEST));
  auto *picture = qobject_cast<QLabel *>(widgetOf(hidden.GetDlgItem(IDC_PICTURE)->m_hWnd));
  ASSERT_NE(picture, nullptr);
  // Sized to its bitmap already while the dialog is hidden.
  EXPECT_EQ(picture->size(), QSize(30, 12));
  hidden.ShowWindow(SW_SHOW);
  const QImage shown = picture->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(30, 12));
  EXPECT_EQ(shown, strip.convertToFormat(QImage::Format_RGB32));

  // An icon the program puts into the control before it is shown stays there.
  CDialog other;
  ASSERT_TRUE(other.Create(IDD_TEST));
  other.SendDlgItemMessage(IDC_PICTURE, STM_SETICON, reinterpret_cast<WPARAM>(AfxGetApp()->LoadIcon(IDI_TEST)), 0);
  other.ShowWindow(SW_SHOW);
  auto *replaced = qobject_cast<QLabel *>(widgetOf(other.GetDlgItem(IDC_PICTURE)->m_hWnd));
  EXPECT_EQ(replaced->pixmap().size(), QSize(16, 16));
}

TEST_F(DialogTest, FontAndIconsReachTheWindows) {
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_TEST));
  CFont font;
  ASSERT_TRUE(font.CreateFont(21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"));
  CWnd *edit = dlg.GetDlgItem(IDC_TEXT);
  edit->SetFont(&font);
  EXPECT_EQ(edit->GetFont()->m_hObject, font.m_hObject);
  // A positive height asks for the character cell.
  int cell = QFontMetrics(widgetOf(edit->m_hWnd)->font()).height();
  EXPECT_LE(cell, 21);
  EXPECT_GE(cell, 18);

  CWinApp *app = AfxGetApp();
  ASSERT_NE(app, nullptr);
  HICON icon = app->LoadIcon(IDI_TEST);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(app->LoadIcon(9999), nullptr);
  dlg.SetIcon(icon, TRUE);
  dlg.SetIcon(icon, FALSE);
  EXPECT_EQ(dlg.GetIcon(TRUE), icon);
  EXPECT_FALSE(widgetOf(dlg.m_hWnd)->windowIcon().isNull());
}

TEST_F(DialogTest, TextLimitHoldsForTypingAndPastingAndEachChangeNotifies) {
  TestDlg dlg;
  Driver driver;
  driver.expectDialog("Test Dialog")
      .type(IDC_TEXT, "abcdefg")
      .check([](DialogView &v) { EXPECT_EQ(v.text(IDC_TEXT), "abcde"); })
      .setText(IDC_TEXT, "")
      .paste(IDC_TEXT, "123456789")
      .check([](DialogView &v) { EXPECT_EQ(v.text(IDC_TEXT), "12345"); })
      // The limit holds for the user only: a longer text set by the program stays whole,
      // and then nothing more can be typed.
      .setText(IDC_TEXT, "0123456789")
      .type(IDC_TEXT, "x")
      .check([](DialogView &v) { EXPECT_EQ(v.text(IDC_TEXT), "0123456789"); })
      // A single-line field takes a pasted text up to its first line break.
      .setText(IDC_TEXT, "")
      .paste(IDC_TEXT, "ab\r\ncd")
      .check([](DialogView &v) { EXPECT_EQ(v.text(IDC_TEXT), "ab"); })
      .click(IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  // Five typed characters that fit, the emptying, the paste; the long text, the emptying, the
  // second paste.
  EXPECT_EQ(dlg.changes, 10);
}

TEST_F(DialogTest, NoNotificationsWhileDataIsExchanged) {
  TestDlg dlg;
  dlg.m_text = "abc";  // set into the edit by OnInitDialog's data exchange
  Driver driver;
  driver.expectDialog("Test Dialog")
      .check([&](DialogView &v) {
        EXPECT_EQ(v.text(IDC_TEXT), "abc");
        EXPECT_EQ(dlg.changes, 0);
      })
      .setText(IDC_TEXT, "xyz")
      .check([&](DialogView &) { EXPECT_EQ(dlg.changes, 1); })
      .click(IDCANCEL);
  dlg.DoModal();
  EXPECT_TRUE(driver.finished()) << driver.failures();
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonAndEscapeCancels) {
  struct Case {
    const char *name;
    int key;
    INT_PTR result;
    bool exchanged;
  } cases[] = {
      {"enter in an edit", Qt::Key_Return, IDOK, true},
      {"escape", Qt::Key_Escape, IDCANCEL, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestDlg dlg;
    Driver driver;
    driver.expectDialog("Test Dialog").type(IDC_SECRET, "pw").key(c.key);
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(dlg.okRan, c.exchanged);
    EXPECT_STREQ(dlg.m_secret, c.exchanged ? "pw" : "");
  }

  // A disabled default button ignores Enter; Escape still closes.
  TestDlg dlg;
  Driver driver;
  driver.expectDialog("Test Dialog")
      .then([&]() { dlg.GetDlgItem(IDOK)->EnableWindow(FALSE); })
      .focus(IDC_TEXT)
      .key(Qt::Key_Return)
      .check([&](DialogView &v) {
        EXPECT_FALSE(dlg.okRan);
        EXPECT_TRUE(v.widget()->isVisible());
      })
      .key(Qt::Key_Escape);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(driver.finished()) << driver.failures();
}

TEST_F(DialogTest, BadUnsignedNumberShowsTheFrameworkMessageAndKeepsTheDialog) {
  const char *bad[] = {"", "80a", "-1", "4294967296", "8 0"};
  for (const char *input : bad) {
    SCOPED_TRACE(input);
    TestDlg dlg;
    MessageBoxSeen box;
    Driver driver;
    driver.expectDialog("Test Dialog")
        .setText(IDC_PORT, input)
        .click(IDOK)
        .expectMessageBox(IDOK, &box)
        .expectDialog("Test Dialog")
        .check([&](DialogView &v) {
          EXPECT_EQ(v.focusId(), IDC_PORT);  // the field gets the focus back
          EXPECT_EQ(dlg.m_port, 8080u);
        })
        .setText(IDC_PORT, "4294967295")
        .click(IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(box.text, "Please enter a positive integer.");
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(box.buttons, static_cast<UINT>(MB_OK));
    EXPECT_EQ(dlg.m_port, 4294967295u);
  }
}

TEST_F(DialogTest, DataExchangeFillsAndReadsControls) {
  TestDlg dlg;
  dlg.m_text = "ab";
  dlg.m_port = 3128;
  dlg.m_check = 1;
  Driver driver;
  driver.expectDialog("Test Dialog")
      .check([](DialogView &v) {
        EXPECT_EQ(v.text(IDC_PORT), "3128");
        EXPECT_EQ(v.checked(IDC_CHECK), BST_CHECKED);
      })
      .click(IDC_CHECK)
      .type(IDC_TEXT, "c")
      .click(IDOK);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_EQ(dlg.m_check, 0);
  EXPECT_EQ(dlg.checkClicks, 1);  // the click, not the state set by the data exchange
  EXPECT_STREQ(dlg.m_text, "abc");
  EXPECT_EQ(dlg.m_port, 3128u);
}

TEST_F(DialogTest, NestedModalLoopsGiveTheOwnerTheActivationBack) {
  TestDlg outer;
  Driver driver;
  driver.expectDialog("Test Dialog")
      .click(IDC_NESTED)
      .expectDialog("Inner Dialog")
      .check([](DialogView &v) { EXPECT_EQ(QApplication::activeWindow(), v.widget()); })
      .click(IDOK)
      .expectDialog("Test Dialog")
      .until([&]() { return QApplication::activeWindow() == widgetOf(outer.m_hWnd); },
             "outer dialog active after the inner one")
      .check([&](DialogView &) { EXPECT_EQ(outer.innerResult, IDOK); })
      .click(IDC_ASK)
      .expectMessageBox(IDNO)
      .expectDialog("Test Dialog")
      .until([&]() { return QApplication::activeWindow() == widgetOf(outer.m_hWnd); },
             "outer dialog active after the message box")
      .click(IDCANCEL);
  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_EQ(outer.askResult, IDNO);
}

TEST_F(DialogTest, SystemMenuOpensFromRightClickAndAltSpaceAndSendsSysCommand) {
  TestDlg dlg;
  Driver driver;
  driver.expectDialog("Test Dialog")
      .check([&](DialogView &) {
        CMenu *menu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        UINT count = menu->GetMenuItemCount();
        ASSERT_GE(count, 3u);
        EXPECT_EQ(menu->GetMenuItemID(static_cast<int>(count) - 1), kAboutCommand);
        EXPECT_EQ(menu->GetMenuItemID(static_cast<int>(count) - 2), 0u);  // the separator
        CString text;
        menu->GetMenuString(kAboutCommand, text, MF_BYCOMMAND);
        EXPECT_STREQ(text, "&About Test...");
      })
      .rightClick()
      .chooseMenuItem(kAboutCommand)
      .expectDialog("Test Dialog")
      .check([&](DialogView &) { EXPECT_EQ(dlg.sysCommands, std::vector<UINT>{kAboutCommand}); })
      .focus(IDC_TEXT)
      .key(Qt::Key_Space, Qt::AltModifier)
      .chooseMenuItem(SC_CLOSE);
  // The platform's close entry ends the dialog as the close box does.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_EQ(dlg.sysCommands, (std::vector<UINT>{kAboutCommand, SC_CLOSE}));
}

TEST_F(DialogTest, ModelessDialogHidesOnEndAndGoesWithItsOwner) {
  CDialog owner;
  ASSERT_TRUE(owner.Create(IDD_TEST));
  owner.ShowWindow(SW_SHOW);
  CDialog manual;
  ASSERT_TRUE(manual.Create(IDD_MODELESS, &owner));
  EXPECT_FALSE(manual.IsWindowVisible());
  manual.ShowWindow(SW_SHOW);
  EXPECT_TRUE(manual.IsWindowVisible());
  // Focusing the dialog window activates it and puts the focus on one of its controls.
  owner.SetActiveWindow();
  manual.SetFocus();
  Driver driver;
  driver.until([&]() { return QApplication::activeWindow() == widgetOf(manual.m_hWnd); },
               "modeless dialog active");
  EXPECT_TRUE(driver.run()) << driver.failures();
  ASSERT_NE(::GetFocus(), nullptr);
  EXPECT_EQ(widgetOf(::GetFocus())->window(), widgetOf(manual.m_hWnd));
  // Closing a modeless dialog hides it; it can be shown again.
  manual.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_NE(manual.m_hWnd, nullptr);
  EXPECT_FALSE(manual.IsWindowVisible());
  owner.DestroyWindow();
  EXPECT_EQ(manual.m_hWnd, nullptr);
  EXPECT_EQ(owner.m_hWnd, nullptr);
}

TEST_F(DialogTest, MissingTemplateFailsWithoutAWindow) {
  CDialog dlg(9999);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

}  // namespace

namespace {

// A script that does not match what the program shows fails and closes the windows, instead
// of leaving the test waiting for ever.
TEST_F(DialogTest, DriverFailsAMismatchedScriptWithoutHanging) {
  struct Case {
    const char *caption;
    const char *failure;
  } cases[] = {
      {"No Such Dialog", "timed out waiting for: dialog \"No Such Dialog\""},
      {"Test Dialog", "a window stayed open after the last step: Test Dialog"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caption);
    TestDlg dlg;
    Driver driver(300);
    driver.expectDialog(c.caption);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(driver.finished());
    EXPECT_NE(driver.failures().find(c.failure), std::string::npos) << driver.failures();
  }
}

}  // namespace
