// The file dialog over Qt's own (non-native) file dialog, so that tests can answer it.

#include <afxdlgs.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <win32_host.h>

#include <cstring>

#include "mfc_internal.h"

namespace {

// "Description|*.a;*.b|...|" to Qt's "Description (*.a *.b)" filters.
QStringList nameFilters(const CString &filter) {
  QStringList result;
  // Pairs are split on '|'. The trailing '|' leaves an empty last part, which the i + 1 bound
  // skips. For example, "Text|*.txt;*.log|" gives one filter, "Text (*.txt *.log)".
  QStringList parts = QString::fromUtf8(static_cast<LPCSTR>(filter)).split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    QString patterns = parts[i + 1];
    // An empty pair, as from "||", adds no filter.
    if (description.isEmpty() && patterns.isEmpty()) continue;
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // A description that already shows its patterns in parentheses is kept as it is, so "Text
    // (*.txt)|*.txt|" does not become "Text (*.txt) (*.txt)".
    if (description.contains(QLatin1Char('(') + patterns + QLatin1Char(')'))) result << description;
    else result << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return result;
}

// Qt's dialog checks a file that must exist, and asks before replacing one; a folder that must
// exist it leaves to us. The typed path is refused with Qt's own text, so the user reads it in
// the language of the dialog's other texts, and the dialog stays open.
class FileDialog : public QFileDialog {
 public:
  FileDialog(QWidget *owner, bool pathMustExist) : QFileDialog(owner), pathMustExist_(pathMustExist) {}

  void accept() override {
    const QStringList files = selectedFiles();
    if (pathMustExist_ && !files.isEmpty()) {
      const QFileInfo chosen(files.first());
      // A chosen folder passes. A typed name whose folder is missing is refused. For example,
      // "/none/a.txt" with no /none shows the warning.
      if (!chosen.isDir() && !QFileInfo(chosen.absolutePath()).isDir()) {
        QMessageBox::warning(this, windowTitle(),
                             QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                             "correct directory name was given.")
                                 .arg(QDir::toNativeSeparators(chosen.absolutePath())));
        // Returning without QFileDialog::accept keeps the dialog open for another try.
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  bool pathMustExist_;
};

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName,
                         DWORD dwFlags, LPCTSTR lpszFilter, CWnd *pParentWnd, DWORD, BOOL)
    : CCommonDialog(pParentWnd), m_ofn(), m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt), m_strFilter(lpszFilter), m_strInitialName(lpszFileName),
      m_szFileName() {
  m_ofn.lStructSize = sizeof(m_ofn);
  // OFN_EXPLORER is always added to the caller's flags.
  m_ofn.Flags = dwFlags | OFN_EXPLORER;
  m_ofn.lpstrFile = m_szFileName;
  // nMaxFile is the buffer's byte size. The buffer starts zeroed and strncpy leaves its last byte
  // alone, so the initial name stays terminated even when it is cut.
  m_ofn.nMaxFile = sizeof(m_szFileName);
  // An empty default extension or filter is passed on as a null pointer.
  m_ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : static_cast<LPCSTR>(m_strDefExt);
  m_ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : static_cast<LPCSTR>(m_strFilter);
  if (lpszFileName) std::strncpy(m_szFileName, lpszFileName, sizeof(m_szFileName) - 1);
}

CFileDialog::~CFileDialog() = default;

INT_PTR CFileDialog::DoModal() {
  // Without an application no dialog can be shown, so the call counts as cancelled.
  if (!afxq::haveApplication()) return IDCANCEL;
  QWidget *owner = afxq::defaultOwner(m_pParentWnd);
  DWORD flags = m_ofn.Flags;
  // A file that must exist lies in a folder that must exist.
  FileDialog dialog(owner, (flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0);
  dialog.setObjectName(QStringLiteral("sandivoFileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  if (m_bOpenFileDialog) {
    // In an open dialog, OFN_FILEMUSTEXIST makes Qt accept only an existing file. Otherwise any
    // name may be typed.
    dialog.setFileMode((flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
    // Only the save dialog asks before replacing a file, as on the platform.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(flags & OFN_OVERWRITEPROMPT));
  }
  if (m_ofn.lpstrTitle) dialog.setWindowTitle(QString::fromUtf8(m_ofn.lpstrTitle));
  if (m_ofn.lpstrDefExt && *m_ofn.lpstrDefExt) dialog.setDefaultSuffix(QString::fromUtf8(m_ofn.lpstrDefExt));
  // lpstrFilter wins over m_strFilter when it is set. Both hold the same text unless m_ofn was
  // changed after construction.
  QStringList filters = nameFilters(m_ofn.lpstrFilter ? CString(m_ofn.lpstrFilter) : m_strFilter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir) {
    dialog.setDirectory(QString::fromStdString(win32::hostPath(m_ofn.lpstrInitialDir)));
  }
  // Whatever name m_szFileName holds at this point is preselected.
  if (m_szFileName[0]) dialog.selectFile(QString::fromUtf8(m_szFileName));

  // The wait cursor is taken down while the dialog runs, and the owner gets activation back once
  // exec returns.
  afxq::suspendWaitCursor();
  int result = dialog.exec();
  afxq::reactivate(owner);
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  QString chosen = dialog.selectedFiles().first();
  QByteArray utf8 = QFileInfo(chosen).absoluteFilePath().toUtf8();
  // A path that does not fit the buffer together with its terminator counts as cancelled, and
  // m_strPath and m_szFileName keep their old values.
  if (static_cast<size_t>(utf8.size()) >= sizeof(m_szFileName)) return IDCANCEL;
  m_strPath = utf8.constData();
  // Zeroing the whole buffer first leaves the copied path terminated.
  std::memset(m_szFileName, 0, sizeof(m_szFileName));
  std::memcpy(m_szFileName, utf8.constData(), static_cast<size_t>(utf8.size()));
  // Offsets are computed on '/', since Qt's absolute path uses it. For example, "/home/a/b.txt"
  // gives slash 7, nFileOffset 8, dot 9 and nFileExtension 10. A dot that appears only in a folder
  // name gives 0.
  int slash = m_strPath.ReverseFind('/');
  m_ofn.nFileOffset = static_cast<WORD>(slash + 1);
  int dot = m_strPath.ReverseFind('.');
  m_ofn.nFileExtension = static_cast<WORD>(dot > slash ? dot + 1 : 0);
  return IDOK;
}

CString CFileDialog::GetPathName() const { return m_strPath; }

// With no '/' in the path, ReverseFind gives -1, so Mid(0) returns the whole path.
CString CFileDialog::GetFileName() const { return m_strPath.Mid(m_strPath.ReverseFind('/') + 1); }

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  // For example, "b.txt" gives "txt", "README" gives an empty string, and ".profile" gives
  // "profile".
  int dot = name.ReverseFind('.');
  return dot >= 0 ? name.Mid(dot + 1) : CString();
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  // For example, "b.txt" gives "b", while ".profile" gives an empty title. CFileFind::GetFileTitle
  // differs here, because it needs dot > 0.
  return dot >= 0 ? name.Left(dot) : name;
}

CString CFileDialog::GetFolderPath() const {
  int slash = m_strPath.ReverseFind('/');
  // A file in the root ("/a.txt", slash 0) gives "/". A path without any '/' gives an empty
  // string. Any other path gives the part before the last slash.
  return slash > 0 ? m_strPath.Left(slash) : CString(slash == 0 ? "/" : "");
}
