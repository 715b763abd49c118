// File search over the stand-in's path translation.

#include <afx.h>
#include <win32_host.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

struct CFileFind::State {
  std::vector<std::string> matches;  // host paths
  size_t next = 0;                   // the match FindNextFile steps to
  std::string current;
  std::string root;                  // the folder as the caller named it
};

CFileFind::CFileFind() = default;
CFileFind::~CFileFind() = default;

void CFileFind::Close() { state_.reset(); }

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD) {
  Close();
  std::string pattern = win32::hostPath(pstrName && *pstrName ? pstrName : "*.*");
  // The platform's "*.*" matches names without a dot too.
  if (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "*.*") == 0) {
    pattern.erase(pattern.size() - 2);
  }
  glob_t found{};
  int rc = glob(pattern.c_str(), GLOB_NOSORT | GLOB_NOESCAPE | GLOB_PERIOD, nullptr, &found);
  if (rc != 0) {
    globfree(&found);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto state = std::make_unique<State>();
  for (size_t i = 0; i < found.gl_pathc; ++i) state->matches.emplace_back(found.gl_pathv[i]);
  globfree(&found);
  std::string name = pstrName && *pstrName ? pstrName : "";
  size_t cut = name.find_last_of("\\/");
  state->root = cut == std::string::npos ? std::string() : name.substr(0, cut);
  state_ = std::move(state);
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!state_ || state_->next >= state_->matches.size()) return FALSE;
  state_->current = state_->matches[state_->next++];
  return state_->next < state_->matches.size();
}

CString CFileFind::GetFileName() const {
  if (!state_) return CString();
  size_t cut = state_->current.find_last_of('/');
  return CString(cut == std::string::npos ? state_->current.c_str() : state_->current.c_str() + cut + 1);
}

CString CFileFind::GetFilePath() const {
  if (!state_) return CString();
  if (state_->root.empty()) return CString(state_->current.c_str());
  CString path(state_->root.c_str());
  char separator = state_->root.find('\\') != std::string::npos ? '\\' : '/';
  path += separator;
  path += GetFileName();
  return path;
}

CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot > 0 ? name.Left(dot) : name;
}

CString CFileFind::GetRoot() const { return state_ ? CString(state_->root.c_str()) : CString(); }

namespace {
bool statOf(const std::string &path, struct stat *st) { return !path.empty() && stat(path.c_str(), st) == 0; }
}  // namespace

ULONGLONG CFileFind::GetLength() const {
  struct stat st {};
  return state_ && statOf(state_->current, &st) ? static_cast<ULONGLONG>(st.st_size) : 0;
}

BOOL CFileFind::IsDirectory() const {
  struct stat st {};
  return state_ && statOf(state_->current, &st) && S_ISDIR(st.st_mode);
}

BOOL CFileFind::IsDots() const {
  CString name = GetFileName();
  return IsDirectory() && (name == "." || name == "..");
}

BOOL CFileFind::IsReadOnly() const {
  return state_ && !state_->current.empty() && access(state_->current.c_str(), W_OK) != 0;
}
