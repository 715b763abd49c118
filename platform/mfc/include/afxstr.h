// The framework's string class, over UTF-8 bytes (the ANSI code page of this stand-in).
// Positions and lengths count bytes, as the ANSI build of the framework does.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

class CString {
 public:
  CString();
  CString(const CString &other);
  CString(CString &&other) noexcept;
  CString(LPCSTR text);  // NULL gives an empty string
  CString(LPCSTR text, int length);
  CString(char ch, int repeat = 1);
  CString(const wchar_t *text);  // converted from UTF-16/32 to UTF-8
  ~CString();

  CString &operator=(const CString &other);
  CString &operator=(CString &&other) noexcept;
  CString &operator=(LPCSTR text);
  CString &operator=(char ch);
  CString &operator+=(const CString &other);
  CString &operator+=(LPCSTR text);
  CString &operator+=(char ch);

  operator LPCSTR() const { return data_; }
  LPCSTR GetString() const { return data_; }
  int GetLength() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  void Empty();
  char GetAt(int index) const;
  void SetAt(int index, char ch);
  char operator[](int index) const { return GetAt(index); }

  // Loads a string-table text (the program's, then the framework's own); FALSE and an empty
  // string when the id has none.
  BOOL LoadString(UINT id);

  void Format(LPCSTR format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void FormatV(LPCSTR format, va_list args);
  void AppendFormat(LPCSTR format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void Append(LPCSTR text) { *this += text; }
  void AppendChar(char ch) { *this += ch; }

  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  int Find(char ch, int start = 0) const;
  int Find(LPCSTR sub, int start = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR chars) const;
  CString SpanIncluding(LPCSTR chars) const;
  CString SpanExcluding(LPCSTR chars) const;

  CString &MakeUpper();
  CString &MakeLower();
  CString &MakeReverse();
  CString &Trim();
  CString &Trim(char ch);
  CString &Trim(LPCSTR chars);
  CString &TrimLeft();
  CString &TrimLeft(char ch);
  CString &TrimLeft(LPCSTR chars);
  CString &TrimRight();
  CString &TrimRight(char ch);
  CString &TrimRight(LPCSTR chars);
  int Replace(char from, char to);
  int Replace(LPCSTR from, LPCSTR to);
  int Remove(char ch);
  int Insert(int index, char ch);
  int Insert(int index, LPCSTR text);
  int Delete(int index, int count = 1);
  CString Tokenize(LPCSTR delimiters, int &start) const;

  int Compare(LPCSTR other) const;
  int CompareNoCase(LPCSTR other) const;

  // A writable buffer of at least minLength bytes (plus a NUL). Until ReleaseBuffer the
  // string keeps its length; ReleaseBuffer(-1) takes the length up to the first NUL.
  LPSTR GetBuffer(int minLength);
  LPSTR GetBuffer() { return GetBuffer(0); }
  LPSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
  void Preallocate(int length);
  void FreeExtra() {}
  void Truncate(int length);

  friend CString operator+(const CString &a, const CString &b);
  friend CString operator+(const CString &a, LPCSTR b);
  friend CString operator+(LPCSTR a, const CString &b);
  friend CString operator+(const CString &a, char b);
  friend CString operator+(char a, const CString &b);

 private:
  void assign(const char *text, size_t length);
  void reserve(size_t capacity);  // keeps the content; capacity excludes the NUL

  char *data_;
  int length_;
  size_t capacity_;
};

bool operator==(const CString &a, const CString &b);
bool operator==(const CString &a, LPCSTR b);
bool operator==(LPCSTR a, const CString &b);
bool operator!=(const CString &a, const CString &b);
bool operator!=(const CString &a, LPCSTR b);
bool operator!=(LPCSTR a, const CString &b);
bool operator<(const CString &a, const CString &b);
bool operator>(const CString &a, const CString &b);

typedef CString CStringA;
