/*
 * A growable, NUL-terminated byte string holding UTF-8, kept as data_, length_ and capacity_. A
 * string that owns no heap block points at a shared one-byte buffer, so default construction
 * allocates nothing. Each growth goes through reserve, which moves the text to a zeroed heap block
 * of capacity_ + 1 bytes. Every block that is replaced or released is wiped with secureClear
 * before it is freed. Case changes and case-insensitive comparison go through QString; searching,
 * trimming and slicing work on raw bytes.
 */
#include <afxwin.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "mfc_internal.h"

namespace {
// data_ equal to this buffer marks a string that owns no heap block, so the destructor, Empty and
// reserve neither clear nor free it.
char g_empty[1] = {0};

// Clamps value into [0, limit]; e.g. clampCount(-3, 5) is 0 and clampCount(9, 5) is 5.
int clampCount(int value, int limit) { return std::max(0, std::min(value, limit)); }
}  // namespace

CString::CString() : data_(g_empty), length_(0), capacity_(0) {}

CString::CString(const CString &other) : CString() { assign(other.data_, other.length_); }

// Takes over the other string's block and leaves it on the shared empty buffer, so its destructor
// frees nothing.
CString::CString(CString &&other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
  other.data_ = g_empty;
  other.length_ = 0;
  other.capacity_ = 0;
}

CString::CString(LPCSTR text) : CString() {
  if (text) assign(text, std::strlen(text));
}

CString::CString(LPCSTR text, int length) : CString() {
  if (text && length > 0) assign(text, static_cast<size_t>(length));
}

CString::CString(char ch, int repeat) : CString() {
  if (repeat > 0) {
    reserve(static_cast<size_t>(repeat));
    std::memset(data_, ch, static_cast<size_t>(repeat));
    length_ = repeat;
    data_[length_] = 0;
  }
}

CString::CString(const wchar_t *text) : CString() {
  if (!text) return;
  QString q = QString::fromWCharArray(text);
  QByteArray utf8 = q.toUtf8();
  assign(utf8.constData(), static_cast<size_t>(utf8.size()));
}

CString::~CString() {
  // capacity_ + 1 covers the terminator byte that reserve allocates beyond the capacity.
  if (data_ != g_empty) {
    // Strings carry pass phrases and passwords: clear them before the memory goes back.
    afxq::secureClear(data_, capacity_ + 1);
    std::free(data_);
  }
}

CString &CString::operator=(const CString &other) {
  if (this != &other) assign(other.data_, other.length_);
  return *this;
}

CString &CString::operator=(CString &&other) noexcept {
  if (this != &other) {
    this->~CString();
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.data_ = g_empty;
    other.length_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

CString &CString::operator=(LPCSTR text) {
  if (!text) {
    Empty();
  } else if (text >= data_ && text <= data_ + length_) {
    // Assigning a part of ourselves.
    CString copy(text);
    *this = std::move(copy);
  } else {
    assign(text, std::strlen(text));
  }
  return *this;
}

CString &CString::operator=(char ch) {
  char text[2] = {ch, 0};
  assign(text, 1);
  return *this;
}

CString &CString::operator+=(const CString &other) {
  CString copy(other);  // other may be *this
  size_t add = static_cast<size_t>(copy.length_);
  // reserve may free data_, so copying out of our own old block afterwards would read freed
  // memory; the copy made above keeps the source alive.
  reserve(static_cast<size_t>(length_) + add);
  std::memcpy(data_ + length_, copy.data_, add);
  length_ += static_cast<int>(add);
  data_[length_] = 0;
  return *this;
}

CString &CString::operator+=(LPCSTR text) {
  if (text) *this += CString(text);
  return *this;
}

CString &CString::operator+=(char ch) {
  reserve(static_cast<size_t>(length_) + 1);
  data_[length_++] = ch;
  data_[length_] = 0;
  return *this;
}

// A zero length keeps the current block and its capacity and only terminates it. memmove tolerates
// text overlapping data_.
void CString::assign(const char *text, size_t length) {
  if (length == 0) {
    if (data_ != g_empty) data_[0] = 0;
    length_ = 0;
    return;
  }
  reserve(length);
  std::memmove(data_, text, length);
  length_ = static_cast<int>(length);
  data_[length_] = 0;
}

// Returns early only when a heap block already holds capacity bytes. Otherwise it allocates
// max(capacity, 2 * capacity_) + 1 zeroed bytes, copies length_ bytes, then wipes and frees the
// old block; e.g. capacity_ 8 and reserve(9) give 16. On the shared buffer a request of 0 becomes
// 1, so a real block always results. Allocation failure throws std::bad_alloc.
void CString::reserve(size_t capacity) {
  if (capacity <= capacity_ && data_ != g_empty) return;
  if (capacity == 0 && data_ == g_empty) capacity = 1;
  size_t newCapacity = std::max(capacity, capacity_ * 2);
  char *fresh = static_cast<char *>(std::calloc(newCapacity + 1, 1));
  if (!fresh) throw std::bad_alloc();
  if (length_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(length_));
  if (data_ != g_empty) {
    afxq::secureClear(data_, capacity_ + 1);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = newCapacity;
}

// Releases the block entirely, unlike assign with length 0, which keeps it.
void CString::Empty() {
  if (data_ != g_empty) {
    afxq::secureClear(data_, capacity_ + 1);
    std::free(data_);
  }
  data_ = g_empty;
  length_ = 0;
  capacity_ = 0;
}

// An index outside [0, length_) reads as '\0'; SetAt ignores such an index.
char CString::GetAt(int index) const {
  return (index >= 0 && index < length_) ? data_[index] : '\0';
}

void CString::SetAt(int index, char ch) {
  if (index >= 0 && index < length_) data_[index] = ch;
}

// An unknown id empties the string and returns FALSE.
BOOL CString::LoadString(UINT id) {
  const char *text = afxq::loadStringText(id);
  if (!text) {
    Empty();
    return FALSE;
  }
  *this = text;
  return TRUE;
}

// Runs vsnprintf twice: once on a va_copy to measure, because args can be consumed only once, then
// into a block of needed + 1 bytes. E.g. "%d-%s" with 42 and "ab" measures 5 and writes 6 bytes. A
// negative measure, which signals an encoding error, empties the string.
void CString::FormatV(LPCSTR format, va_list args) {
  if (!format) {
    Empty();
    return;
  }
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    Empty();
    return;
  }
  CString result;
  result.reserve(static_cast<size_t>(needed));
  std::vsnprintf(result.data_, static_cast<size_t>(needed) + 1, format, args);
  result.length_ = needed;
  *this = std::move(result);
}

void CString::Format(LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(LPCSTR format, ...) {
  CString part;
  va_list args;
  va_start(args, format);
  part.FormatV(format, args);
  va_end(args);
  *this += part;
}

// The slicing methods clamp instead of failing. For "hello", Mid(3, 10) clamps count to 2 and
// gives "lo", and Right(9) gives the whole string.
CString CString::Left(int count) const { return CString(data_, clampCount(count, length_)); }

CString CString::Mid(int first) const { return Mid(first, length_); }

CString CString::Mid(int first, int count) const {
  first = clampCount(first, length_);
  count = clampCount(count, length_ - first);
  return CString(data_ + first, count);
}

CString CString::Right(int count) const {
  count = clampCount(count, length_);
  return CString(data_ + length_ - count, count);
}

// start must lie inside the string. Find with a substring also accepts start == length_, where
// strstr searches the empty tail and can only match an empty sub.
int CString::Find(char ch, int start) const {
  if (start < 0 || start >= length_) return -1;
  const void *hit = std::memchr(data_ + start, ch, static_cast<size_t>(length_ - start));
  return hit ? static_cast<int>(static_cast<const char *>(hit) - data_) : -1;
}

int CString::Find(LPCSTR sub, int start) const {
  if (!sub || start < 0 || start > length_) return -1;
  const char *hit = std::strstr(data_ + start, sub);
  return hit ? static_cast<int>(hit - data_) : -1;
}

int CString::ReverseFind(char ch) const {
  for (int i = length_ - 1; i >= 0; --i)
    if (data_[i] == ch) return i;
  return -1;
}

// strcspn stops at the first NUL, so a result not below length_ means no hit.
int CString::FindOneOf(LPCSTR chars) const {
  if (!chars) return -1;
  size_t n = std::strcspn(data_, chars);
  return n < static_cast<size_t>(length_) ? static_cast<int>(n) : -1;
}

// A null set gives an empty span here, but the whole string in SpanExcluding.
CString CString::SpanIncluding(LPCSTR chars) const {
  return Left(chars ? static_cast<int>(std::strspn(data_, chars)) : 0);
}

CString CString::SpanExcluding(LPCSTR chars) const {
  return Left(chars ? static_cast<int>(std::strcspn(data_, chars)) : length_);
}

// Converting through QString lets non-ASCII letters change case, so the byte length can change.
CString &CString::MakeUpper() {
  QByteArray up = QString::fromUtf8(data_, length_).toUpper().toUtf8();
  assign(up.constData(), static_cast<size_t>(up.size()));
  return *this;
}

CString &CString::MakeLower() {
  QByteArray low = QString::fromUtf8(data_, length_).toLower().toUtf8();
  assign(low.constData(), static_cast<size_t>(low.size()));
  return *this;
}

CString &CString::MakeReverse() {
  std::reverse(data_, data_ + length_);
  return *this;
}

namespace {
// Space plus '\t' through '\r', i.e. tab, newline, vertical tab, form feed and carriage return.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// The TrimLeft overloads rebuild the string through Mid; the TrimRight overloads only move the
// terminator back in place.
CString &CString::TrimLeft() {
  int i = 0;
  while (i < length_ && isSpace(data_[i])) ++i;
  *this = Mid(i);
  return *this;
}

CString &CString::TrimLeft(char ch) {
  int i = 0;
  while (i < length_ && data_[i] == ch) ++i;
  *this = Mid(i);
  return *this;
}

CString &CString::TrimLeft(LPCSTR chars) {
  int i = 0;
  while (chars && i < length_ && std::strchr(chars, data_[i])) ++i;
  *this = Mid(i);
  return *this;
}

CString &CString::TrimRight() {
  while (length_ > 0 && isSpace(data_[length_ - 1])) data_[--length_] = 0;
  return *this;
}

CString &CString::TrimRight(char ch) {
  while (length_ > 0 && data_[length_ - 1] == ch) data_[--length_] = 0;
  return *this;
}

CString &CString::TrimRight(LPCSTR chars) {
  while (chars && length_ > 0 && std::strchr(chars, data_[length_ - 1])) data_[--length_] = 0;
  return *this;
}

// Trimming the right first leaves Mid fewer bytes to copy.
CString &CString::Trim() { return TrimRight().TrimLeft(); }
CString &CString::Trim(char ch) { return TrimRight(ch).TrimLeft(ch); }
CString &CString::Trim(LPCSTR chars) { return TrimRight(chars).TrimLeft(chars); }

int CString::Replace(char from, char to) {
  int count = 0;
  for (int i = 0; i < length_; ++i)
    if (data_[i] == from) {
      data_[i] = to;
      ++count;
    }
  return count;
}

// Builds a new string from non-overlapping matches, scanning on after each one. E.g. "aaa" with
// "aa" to "b" gives "ba" and count 1. An empty from returns 0, a null to deletes the matches, and
// without any hit the string is left untouched.
int CString::Replace(LPCSTR from, LPCSTR to) {
  if (!from || !*from) return 0;
  if (!to) to = "";
  size_t fromLength = std::strlen(from);
  CString result;
  int count = 0;
  int pos = 0;
  for (;;) {
    int hit = Find(from, pos);
    if (hit < 0) break;
    result += Mid(pos, hit - pos);
    result += to;
    pos = hit + static_cast<int>(fromLength);
    ++count;
  }
  if (count) {
    result += Mid(pos);
    *this = std::move(result);
  }
  return count;
}

// Compacts the kept bytes in place and returns how many were dropped. The terminator is written
// only to a heap block.
int CString::Remove(char ch) {
  int out = 0;
  for (int i = 0; i < length_; ++i)
    if (data_[i] != ch) data_[out++] = data_[i];
  int removed = length_ - out;
  length_ = out;
  if (data_ != g_empty) data_[length_] = 0;
  return removed;
}

int CString::Insert(int index, char ch) {
  char text[2] = {ch, 0};
  return Insert(index, text);
}

// The index is clamped, so an out-of-range index inserts at the start or the end. Returns the new
// length.
int CString::Insert(int index, LPCSTR text) {
  index = clampCount(index, length_);
  if (text && *text) *this = Left(index) + text + Mid(index);
  return length_;
}

// index must lie inside the string; a count running past the end removes the tail, since Mid
// clamps.
int CString::Delete(int index, int count) {
  if (index >= 0 && index < length_ && count > 0) *this = Left(index) + Mid(index + count);
  return length_;
}

// Skips leading delimiters, returns the run up to the next delimiter and moves start past that
// delimiter. For "a,,b" with ",": start 0 gives "a" and start 2; the next call gives "b" and start
// 4; the next gives an empty string and start -1.
CString CString::Tokenize(LPCSTR delimiters, int &start) const {
  if (!delimiters || start < 0 || start >= length_) {
    start = -1;
    return CString();
  }
  int from = start;
  while (from < length_ && std::strchr(delimiters, data_[from])) ++from;
  if (from >= length_) {
    start = -1;
    return CString();
  }
  int to = from;
  while (to < length_ && !std::strchr(delimiters, data_[to])) ++to;
  start = to + 1;
  return Mid(from, to - from);
}

// Byte order by strcmp; a null other compares as "".
int CString::Compare(LPCSTR other) const { return std::strcmp(data_, other ? other : ""); }

int CString::CompareNoCase(LPCSTR other) const {
  return QString::compare(QString::fromUtf8(data_, length_), QString::fromUtf8(other ? other : ""),
                          Qt::CaseInsensitive);
}

// Guarantees room for at least max(minLength, length_) bytes plus the terminator. The caller
// writes into it and then calls ReleaseBuffer.
LPSTR CString::GetBuffer(int minLength) {
  reserve(static_cast<size_t>(std::max(minLength, length_)));
  return data_;
}

LPSTR CString::GetBufferSetLength(int length) {
  length = std::max(0, length);
  reserve(static_cast<size_t>(length));
  length_ = length;
  data_[length_] = 0;
  return data_;
}

// A negative length means up to the first NUL within capacity_. The result is clamped to
// capacity_, and nothing happens on the shared empty buffer.
void CString::ReleaseBuffer(int newLength) {
  if (data_ == g_empty) return;
  if (newLength < 0) {
    newLength = static_cast<int>(strnlen(data_, capacity_));
  }
  length_ = std::min(newLength, static_cast<int>(capacity_));
  data_[length_] = 0;
}

void CString::Preallocate(int length) {
  if (length > 0) reserve(static_cast<size_t>(length));
}

void CString::Truncate(int length) {
  if (length >= 0 && length < length_) {
    length_ = length;
    data_[length_] = 0;
  }
}

namespace {
template <class A, class B>
CString joined(const A &a, const B &b) {
  CString r(a);
  r += b;
  return r;
}
}  // namespace

CString operator+(const CString &a, const CString &b) { return joined(a, b); }
CString operator+(const CString &a, LPCSTR b) { return joined(a, b); }
CString operator+(LPCSTR a, const CString &b) { return joined(a, b); }
CString operator+(const CString &a, char b) { return joined(a, b); }
CString operator+(char a, const CString &b) { return joined(a, b); }

// Compares lengths and then bytes, so embedded NULs count here, while the comparisons with LPCSTR
// use strcmp and stop at the first NUL.
bool operator==(const CString &a, const CString &b) {
  return a.GetLength() == b.GetLength() &&
         std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(a.GetLength())) == 0;
}
bool operator==(const CString &a, LPCSTR b) { return a.Compare(b) == 0; }
bool operator==(LPCSTR a, const CString &b) { return b.Compare(a) == 0; }
bool operator!=(const CString &a, const CString &b) { return !(a == b); }
bool operator!=(const CString &a, LPCSTR b) { return !(a == b); }
bool operator!=(LPCSTR a, const CString &b) { return !(a == b); }
bool operator<(const CString &a, const CString &b) { return a.Compare(b) < 0; }
bool operator>(const CString &a, const CString &b) { return a.Compare(b) > 0; }
