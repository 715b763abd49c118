// The framework's base header: the string class and file search.
#pragma once

#include <windows.h>

#include <afxstr.h>

#include <memory>

// Searches files by a platform path with wildcards (* and ?), through the stand-in's path
// translation. FindFile starts a search; FindNextFile steps to each match in turn and returns
// FALSE at the last one.
class CFileFind {
 public:
  CFileFind();
  virtual ~CFileFind();
  // NULL searches "*.*" in the current folder.
  virtual BOOL FindFile(LPCTSTR pstrName = nullptr, DWORD dwUnused = 0);
  virtual BOOL FindNextFile();
  void Close();
  CString GetFileName() const;
  CString GetFilePath() const;
  CString GetFileTitle() const;
  CString GetRoot() const;
  ULONGLONG GetLength() const;
  BOOL IsDirectory() const;
  BOOL IsDots() const;
  BOOL IsReadOnly() const;
  CFileFind(const CFileFind &) = delete;
  CFileFind &operator=(const CFileFind &) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
