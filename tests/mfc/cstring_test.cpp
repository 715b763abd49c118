// The framework's string class: positions and lengths in bytes, buffers, formatting, loading.

#include <afxwin.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CString, ExtractsWithClampedBounds) {
  const CString s("0123456789");
  // Out-of-range bounds are clamped rather than failing. A negative count gives nothing, and a
  // negative start counts from 0 with the count kept, so Mid(-2, 3) is "012". A start past the end
  // gives an empty string.
  struct Case {
    CString got;
    const char *want;
  } cases[] = {
      {s.Left(3), "012"},     {s.Left(-1), ""},         {s.Left(99), "0123456789"},
      {s.Mid(7), "789"},      {s.Mid(2, 3), "234"},     {s.Mid(8, 10), "89"},
      {s.Mid(20), ""},        {s.Mid(-2, 3), "012"},    {s.Right(2), "89"},
      {s.Right(20), "0123456789"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CString, FindsForwardAndBackward) {
  CString path("C:\\Temp\\dir\\file.p12");
  // Positions are zero-based: the backslashes are at 2, 7 and 11 and the dot at 16. A start of 3
  // skips the first backslash, and a start past the end finds nothing.
  EXPECT_EQ(path.Find('\\'), 2);
  EXPECT_EQ(path.Find('\\', 3), 7);
  EXPECT_EQ(path.Find("dir"), 8);
  EXPECT_EQ(path.Find("none"), -1);
  EXPECT_EQ(path.ReverseFind('.'), 16);
  EXPECT_EQ(path.ReverseFind('x'), -1);
  EXPECT_EQ(path.Find('C', 99), -1);
}

TEST(CString, CountsBytesOfUtf8AndChangesCaseOfEveryLetter) {
  CString s("številka");
  EXPECT_EQ(s.GetLength(), 9);  // š is two bytes in the ANSI code page, UTF-8
  s.MakeUpper();
  EXPECT_STREQ(s, "ŠTEVILKA");
  CString uuid("5f0e8c3a-0000-11ee-be56-0242ac120002");
  uuid.MakeUpper();
  EXPECT_STREQ(uuid, "5F0E8C3A-0000-11EE-BE56-0242AC120002");
}

TEST(CString, BufferKeepsLengthUntilReleased) {
  CString s("abc");
  // Writes through the buffer are not counted until ReleaseBuffer, which without a length measures
  // up to the NUL, giving 13.
  char *buffer = s.GetBuffer(1000);
  std::strcpy(buffer, "a longer text");
  EXPECT_EQ(s.GetLength(), 3);
  s.ReleaseBuffer();
  EXPECT_STREQ(s, "a longer text");
  EXPECT_EQ(s.GetLength(), 13);

  // A buffer without a NUL in its first bytes is cut where the caller says.
  buffer = s.GetBuffer(4);
  std::memcpy(buffer, "wxyz", 4);
  s.ReleaseBuffer(2);
  EXPECT_STREQ(s, "wx");
}

TEST(CString, FormatsAnyLength) {
  CString s;
  s.Format("%s: %d", "CryptGenKey", -2146893819);
  EXPECT_STREQ(s, "CryptGenKey: -2146893819");
  // 5000 characters plus the two brackets give 5002.
  std::string big(5000, 'x');
  s.Format("[%s]", big.c_str());
  EXPECT_EQ(s.GetLength(), 5002);
  s.AppendFormat("%02x", 0xab);
  EXPECT_STREQ(s.Right(3), "]ab");
}

TEST(CString, EditsInPlace) {
  CString s("  a-b-c  ");
  s.Trim();
  EXPECT_STREQ(s, "a-b-c");
  // Replace and Remove return how many occurrences they changed: the two hyphens, then the four
  // that result.
  EXPECT_EQ(s.Replace("-", "--"), 2);
  EXPECT_STREQ(s, "a--b--c");
  EXPECT_EQ(s.Remove('-'), 4);
  EXPECT_STREQ(s, "abc");
  // "abc" becomes "aXYbc", then Delete(0) drops the first character.
  s.Insert(1, "XY");
  s.Delete(0);
  EXPECT_STREQ(s, "XYbc");
  s += s;  // appending itself
  EXPECT_STREQ(s, "XYbcXYbc");
  s = s.Mid(2);  // assigning a part of itself
  EXPECT_STREQ(s, "bcXYbc");
}

TEST(CString, LoadsFrameworkTextsAndNothingForMissingIds) {
  CString s("old");
  EXPECT_TRUE(s.LoadString(AFX_IDP_PARSE_UINT));
  EXPECT_STREQ(s, "Please enter a positive integer.");
  // A failed load still empties the string that held "old".
  EXPECT_FALSE(s.LoadString(61234));
  EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
