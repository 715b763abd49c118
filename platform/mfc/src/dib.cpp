// Device-independent bitmaps of the resources (BITMAP and ICON) read into images here: Qt's
// image readers would first load every image-format plugin of the system, at the start of
// every program that shows a bitmap or sets a window icon.

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstring>

#include "mfc_internal.h"

namespace afxq {

namespace {

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kBiRgb = 0;

// Reads a DIB: BITMAPINFOHEADER (or a later header of the same start), colour table, pixels,
// and for an icon image the AND mask after them. `pixels` is where the pixel rows start when
// the caller knows (a bitmap file's offset), else 0 (right after the colour table). A null
// image when the layout is not one this reader knows (compressed, bit fields, other depths).
QImage readDib(const uint8_t *dib, size_t size, size_t pixels, bool icon) {
  if (size < 40) return QImage();
  const uint32_t headerSize = u32(dib);
  if (headerSize < 40 || headerSize > size) return QImage();
  const int32_t width = static_cast<int32_t>(u32(dib + 4));
  int32_t height = static_cast<int32_t>(u32(dib + 8));
  const uint16_t bits = u16(dib + 14);
  const uint32_t compression = u32(dib + 16);
  uint32_t colours = u32(dib + 32);
  if (compression != kBiRgb || width <= 0 || width > 0x4000 || height == 0) return QImage();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return QImage();
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (icon) {
    if (topDown) return QImage();
    height /= 2;  // the header counts the colour rows and the mask rows
  }
  if (height <= 0 || height > 0x4000) return QImage();

  const uint8_t *table = dib + headerSize;
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
  } else {
    colours = 0;
  }
  if (headerSize + 4ull * colours > size) return QImage();
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  const size_t start = pixels != 0 ? pixels : headerSize + 4ull * colours;
  if (start > size || stride * height > size - start) return QImage();
  const uint8_t *rows = dib + start;
  const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const uint8_t *mask = nullptr;
  if (icon && maskStride * height <= size - start - stride * height) mask = rows + stride * height;

  QImage image(width, height, icon ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return QImage();
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t *row = rows + stride * (topDown ? y : height - 1 - y);
    auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      QRgb pixel;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        const uint8_t *entry = table + 4 * (index < colours ? index : 0);
        pixel = qRgb(entry[2], entry[1], entry[0]);
      } else if (bits == 24) {
        const uint8_t *p = row + 3 * x;
        pixel = qRgb(p[2], p[1], p[0]);
      } else {
        const uint8_t *p = row + 4 * x;
        pixel = icon ? qRgba(p[2], p[1], p[0], p[3]) : qRgb(p[2], p[1], p[0]);
        if (p[3] != 0) anyAlpha = true;
      }
      out[x] = pixel;
    }
  }
  if (!icon) return image;
  // An icon with an alpha channel is drawn by it; any other by its mask (a set bit is
  // transparent).
  if (bits == 32 && anyAlpha) return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
    const uint8_t *maskRow = mask ? mask + maskStride * (height - 1 - y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const bool clear = maskRow && ((maskRow[x / 8] >> (7 - x % 8)) & 1);
      out[x] = clear ? 0 : (out[x] | 0xFF000000u);
    }
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// What Qt's own readers make of it: the way for every layout readDib does not know.
QImage readWithQt(const uint8_t *data, size_t size, const char *format, int index = 0) {
  QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  if (index > 0 && !reader.jumpToImage(index)) return QImage();
  return reader.read();
}

}  // namespace

QImage bitmapImage(const uint8_t *file, size_t size) {
  if (file && size > 14 && file[0] == 'B' && file[1] == 'M') {
    const size_t offset = u32(file + 10);
    if (offset >= 14 && offset < size) {
      QImage image = readDib(file + 14, size - 14, offset - 14, false);
      if (!image.isNull()) return image;
    }
  }
  return file ? readWithQt(file, size, "BMP") : QImage();
}

QSize bitmapSize(const uint8_t *file, size_t size) {
  if (!file || size < 14 + 40 || file[0] != 'B' || file[1] != 'M' || u32(file + 14) < 40) return QSize();
  const int32_t width = static_cast<int32_t>(u32(file + 18));
  const int32_t height = static_cast<int32_t>(u32(file + 22));
  if (width <= 0 || width > 0x4000 || height == 0 || height < -0x4000 || height > 0x4000) return QSize();
  return QSize(width, height < 0 ? -height : height);
}

std::vector<QImage> iconImages(const uint8_t *file, size_t size) {
  std::vector<QImage> images;
  if (!file || size < 6 || u16(file) != 0 || u16(file + 2) != 1) return images;
  const unsigned count = u16(file + 4);
  if (6 + 16ull * count > size) return images;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t *entry = file + 6 + 16 * i;
    const uint32_t length = u32(entry + 8);
    const uint32_t offset = u32(entry + 12);
    if (offset > size || length > size - offset) continue;
    QImage image = readDib(file + offset, length, 0, true);
    if (image.isNull()) image = readWithQt(file, size, "ICO", static_cast<int>(i));
    if (!image.isNull()) images.push_back(image);
  }
  return images;
}

}  // namespace afxq
