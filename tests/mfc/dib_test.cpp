// Bitmaps and icons of the resources read into images by the framework's own DIB reader,
// compared pixel by pixel with what Qt's image readers make of the same files.

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mfc_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

struct DibShape {
  int width;
  int height;  // negative: rows top-down
  int bits;
  int colours;  // biClrUsed (0: the full table of the depth)
  uint32_t compression;
};

// A BITMAPINFOHEADER, its colour table and pixel rows whose values vary with x and y; for an
// icon the height is doubled and an AND mask with a pattern follows.
Bytes makeDib(const DibShape &s, bool icon, int alphaPattern = 0) {
  Bytes b;
  const int rows = s.height < 0 ? -s.height : s.height;
  put32(b, 40);
  put32(b, static_cast<uint32_t>(s.width));
  put32(b, static_cast<uint32_t>(icon ? 2 * s.height : s.height));
  put16(b, 1);
  put16(b, static_cast<uint16_t>(s.bits));
  put32(b, s.compression);
  put32(b, 0);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, static_cast<uint32_t>(s.colours));
  put32(b, 0);
  const int table = s.bits <= 8 ? (s.colours ? s.colours : 1 << s.bits) : 0;
  for (int i = 0; i < table; ++i) {
    b.push_back(static_cast<uint8_t>(37 * i));        // blue
    b.push_back(static_cast<uint8_t>(255 - 11 * i));  // green
    b.push_back(static_cast<uint8_t>(90 + 29 * i));   // red
    b.push_back(0);
  }
  const int stride = ((s.width * s.bits + 31) / 32) * 4;
  for (int y = 0; y < rows; ++y) {
    Bytes row(stride, 0);
    for (int x = 0; x < s.width; ++x) {
      const int v = x * 7 + y * 13;
      if (s.bits <= 8) {
        const int index = v % table;
        const int bit = x * s.bits;
        row[bit / 8] |= static_cast<uint8_t>(index << (8 - s.bits - bit % 8));
      } else {
        uint8_t *p = &row[x * (s.bits / 8)];
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(3 * v + 1);
        p[2] = static_cast<uint8_t>(255 - v);
        if (s.bits == 32) p[3] = alphaPattern ? static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 200) : 0;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  if (icon) {
    const int maskStride = ((s.width + 31) / 32) * 4;
    for (int y = 0; y < rows; ++y) {
      Bytes row(maskStride, 0);
      for (int x = 0; x < s.width; ++x)
        if ((x + 2 * y) % 5 == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      b.insert(b.end(), row.begin(), row.end());
    }
  }
  return b;
}

Bytes bitmapFile(const Bytes &dib, int tableBytes) {
  Bytes b = {'B', 'M'};
  put32(b, static_cast<uint32_t>(14 + dib.size()));
  put32(b, 0);
  put32(b, static_cast<uint32_t>(14 + 40 + tableBytes));
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

Bytes iconFile(const std::vector<std::pair<DibShape, Bytes>> &images) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto &[shape, dib] : images) {
    b.push_back(static_cast<uint8_t>(shape.width));
    b.push_back(static_cast<uint8_t>(shape.height));
    b.push_back(shape.bits <= 4 ? static_cast<uint8_t>(1 << shape.bits) : 0);
    b.push_back(0);
    put16(b, 1);
    put16(b, static_cast<uint16_t>(shape.bits));
    put32(b, static_cast<uint32_t>(dib.size()));
    put32(b, offset);
    offset += static_cast<uint32_t>(dib.size());
  }
  for (const auto &image : images) b.insert(b.end(), image.second.begin(), image.second.end());
  return b;
}

std::vector<QImage> readWithQt(const Bytes &file, const char *format) {
  QByteArray bytes(reinterpret_cast<const char *>(file.data()), static_cast<int>(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  std::vector<QImage> images;
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    images.push_back(reader.read());
  }
  return images;
}

// Same size and the same colour in every pixel; transparent pixels compare as transparent
// whatever colour they carry.
void expectSamePixels(const QImage &ours, const QImage &qt, const std::string &what) {
  ASSERT_FALSE(qt.isNull()) << what;
  ASSERT_FALSE(ours.isNull()) << what;
  ASSERT_EQ(ours.size(), qt.size()) << what;
  const QImage a = ours.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage b = qt.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int wrong = 0;
  for (int y = 0; y < a.height() && wrong < 3; ++y)
    for (int x = 0; x < a.width() && wrong < 3; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ++wrong;
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << a.pixel(x, y)
                      << ", Qt reads " << b.pixel(x, y);
      }
}

Bytes readFile(const char *path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return Bytes();
  const QByteArray data = file.readAll();
  return Bytes(data.begin(), data.end());
}

TEST(DibTest, BitmapsOfEveryDepthAndRowOrderReadAsQtReadsThem) {
  const DibShape shapes[] = {
      {9, 5, 1, 0, 0},    // two colours, rows padded to four bytes
      {7, 6, 4, 0, 0},    // sixteen colours, odd width
      {5, 3, 4, 6, 0},    // a short colour table
      {13, 4, 8, 0, 0},   // 256 colours
      {11, -4, 8, 40, 0}, // top-down rows
      {5, 7, 24, 0, 0},   // padded 24-bit rows
      {6, -3, 24, 0, 0},
      {4, 4, 32, 0, 0},   // the fourth byte of a bitmap is no alpha
  };
  for (const DibShape &s : shapes) {
    const std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                             std::to_string(s.bits) + " bits";
    const int table = s.bits <= 8 ? 4 * (s.colours ? s.colours : 1 << s.bits) : 0;
    const Bytes file = bitmapFile(makeDib(s, false, 1), table);
    expectSamePixels(afxq::bitmapImage(file.data(), file.size()), readWithQt(file, "BMP").front(), what);
  }
}

TEST(DibTest, LayoutsTheReaderDoesNotKnowStillReadAndBrokenFilesReadAsNothing) {
  // 16-bit pixels are left to Qt's reader.
  const Bytes sixteen = bitmapFile(makeDib({6, 4, 16, 0, 0}, false), 0);
  expectSamePixels(afxq::bitmapImage(sixteen.data(), sixteen.size()), readWithQt(sixteen, "BMP").front(),
                   "16 bits");

  const Bytes whole = bitmapFile(makeDib({8, 8, 24, 0, 0}, false), 0);
  for (size_t cut : {size_t(10), size_t(14 + 40)}) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_TRUE(afxq::bitmapImage(part.data(), part.size()).isNull()) << cut << " bytes";
  }
  EXPECT_TRUE(afxq::bitmapImage(nullptr, 0).isNull());
  const Bytes notIcon = {1, 0, 1, 0, 1, 0};
  EXPECT_TRUE(afxq::iconImages(notIcon.data(), notIcon.size()).empty());
}

TEST(DibTest, IconImagesKeepTheirOrderMaskAndAlpha) {
  const DibShape four = {16, 16, 4, 6, 0}, eight = {20, 20, 8, 0, 0}, mono = {32, 32, 1, 0, 0},
                 rgba = {24, 24, 32, 0, 0}, rgbx = {8, 8, 32, 0, 0};
  const Bytes file = iconFile({{four, makeDib(four, true)},
                               {eight, makeDib(eight, true)},
                               {mono, makeDib(mono, true)},
                               {rgba, makeDib(rgba, true, 1)},
                               {rgbx, makeDib(rgbx, true, 0)}});
  const std::vector<QImage> ours = afxq::iconImages(file.data(), file.size());
  const std::vector<QImage> qt = readWithQt(file, "ICO");
  ASSERT_EQ(ours.size(), 5u);
  ASSERT_EQ(qt.size(), 5u);
  for (size_t i = 0; i < 4; ++i) expectSamePixels(ours[i], qt[i], "icon image " + std::to_string(i));
  // The mask makes pixels transparent; the alpha channel, when there is one, wins over it.
  EXPECT_EQ(qAlpha(ours[0].pixel(0, 15)), 0);
  EXPECT_EQ(qAlpha(ours[0].pixel(1, 15)), 255);
  EXPECT_EQ(qAlpha(ours[3].pixel(0, 23)), 0);
  EXPECT_EQ(qAlpha(ours[3].pixel(1, 23)), 200);
  // 32-bit pixels whose fourth byte is 0 throughout carry no alpha: the platform draws them by
  // the mask (Qt's reader would leave the whole image transparent).
  ASSERT_EQ(ours[4].size(), QSize(8, 8));
  EXPECT_EQ(qAlpha(ours[4].pixel(0, 7)), 0);
  EXPECT_EQ(ours[4].pixel(1, 7), qRgb(255 - 7, 22, 7));
}

TEST(DibTest, TheProgramsPicturesReadAsQtReadsThem) {
  for (const char *name : {"about.bmp", "banner.bmp", "banner_wide.bmp", "manual_banner.bmp"}) {
    const Bytes file = readFile((std::string(PROGRAM_PICTURES) + "/" + name).c_str());
    ASSERT_FALSE(file.empty()) << name;
    expectSamePixels(afxq::bitmapImage(file.data(), file.size()), readWithQt(file, "BMP").front(), name);
  }
  const Bytes icon = readFile(PROGRAM_PICTURES "/sandivo.ico");
  const std::vector<QImage> ours = afxq::iconImages(icon.data(), icon.size());
  const std::vector<QImage> qt = readWithQt(icon, "ICO");
  ASSERT_EQ(ours.size(), qt.size());
  ASSERT_FALSE(ours.empty());
  for (size_t i = 0; i < ours.size(); ++i) expectSamePixels(ours[i], qt[i], "sandivo.ico " + std::to_string(i));
}

}  // namespace
