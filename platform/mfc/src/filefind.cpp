// File search: the framework's class over the platform's folder listing (FindFirstFileA and
// FindNextFileA), with its wildcards and its path translation.

#include <afx.h>

#include <string>

// The listing runs one entry ahead. next holds what FindNextFile will make current, so
// FindNextFile can report whether another entry remains after the one it steps to.
struct CFileFind::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA next{};     // the entry FindNextFile steps to
  bool hasNext = false;
  WIN32_FIND_DATAA current{};  // the entry the getters describe
  bool hasCurrent = false;
  std::string root;            // the folder as the caller named it
  // The search handle is closed when the state goes: on Close, on a new FindFile, or when the
  // object is destroyed.
  ~State() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
};

CFileFind::CFileFind() = default;
CFileFind::~CFileFind() = default;

void CFileFind::Close() { state_.reset(); }

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD) {
  Close();
  // A null or empty name lists "*.*".
  const std::string name = pstrName && *pstrName ? pstrName : "*.*";
  auto state = std::make_unique<State>();
  state->find = FindFirstFileA(name.c_str(), &state->next);
  // On failure state_ stays reset by Close, so the getters return empty values and FindNextFile
  // returns FALSE.
  if (state->find == INVALID_HANDLE_VALUE) return FALSE;  // the listing's last error stays
  state->hasNext = true;
  const size_t cut = name.find_last_of("\\/");
  // The root keeps the caller's separators. For example, "C:\\data\\*.txt" gives "C:\\data", and a
  // bare "*.txt" gives an empty root.
  state->root = cut == std::string::npos ? std::string() : name.substr(0, cut);
  state_ = std::move(state);
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!state_ || !state_->hasNext) return FALSE;
  // FindFile alone selects no entry, so FindNextFile must run once before the getters describe the
  // first match. FALSE means the entry just made current was the last one, and it stays readable.
  state_->current = state_->next;
  state_->hasCurrent = true;
  state_->hasNext = FindNextFileA(state_->find, &state_->next) != FALSE;
  return state_->hasNext ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const {
  return state_ && state_->hasCurrent ? CString(state_->current.cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
  if (!state_ || !state_->hasCurrent) return CString();
  if (state_->root.empty()) return GetFileName();
  CString path(state_->root.c_str());
  // The separator is a backslash when the root contains one anywhere; otherwise it is '/'.
  path += state_->root.find('\\') != std::string::npos ? '\\' : '/';
  path += GetFileName();
  return path;
}

CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  // dot > 0 keeps a name with a leading dot, such as ".profile", whole.
  return dot > 0 ? name.Left(dot) : name;
}

CString CFileFind::GetRoot() const { return state_ ? CString(state_->root.c_str()) : CString(); }

ULONGLONG CFileFind::GetLength() const {
  if (!state_ || !state_->hasCurrent) return 0;
  // The size joins the two 32-bit halves.
  return (static_cast<ULONGLONG>(state_->current.nFileSizeHigh) << 32) | state_->current.nFileSizeLow;
}

BOOL CFileFind::IsDirectory() const {
  return state_ && state_->hasCurrent && (state_->current.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOL CFileFind::IsDots() const {
  CString name = GetFileName();
  return IsDirectory() && (name == "." || name == "..");
}

BOOL CFileFind::IsReadOnly() const {
  return state_ && state_->hasCurrent && (state_->current.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}
