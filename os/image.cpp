/*
 * Accepts a file as a PNG only when its signature, header chunk length, type and CRC all check
 * out, then takes the pixel size from that header without reading any image data. The displayed
 * size starts equal to the pixel size.
 */
#include "os/image.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "os/files.h"

namespace os {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Big-endian read of bytes at..at+3; callers index only within the header, which load has already
// checked is present.
std::uint32_t read_be32(const std::string& bytes, size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

std::uint32_t crc32(std::string_view bytes) {
  // Built once, on first use, and shared by every later call.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace

std::optional<Image> Image::load(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  // Signature, then the header chunk: length, "IHDR", 13 bytes of data, CRC.
  constexpr size_t kHeaderEnd = 8 + 4 + 4 + 13 + 4;
  if (!bytes || bytes->size() < kHeaderEnd || std::string_view(*bytes).substr(0, 8) != kPngSignature) {
    return std::nullopt;
  }
  if (read_be32(*bytes, 8) != 13 || bytes->compare(12, 4, "IHDR") != 0) return std::nullopt;
  // The CRC covers the chunk type and its 13 data bytes (offsets 12 to 28), but not the length,
  // and is stored at offset 29.
  if (crc32(std::string_view(*bytes).substr(12, 4 + 13)) != read_be32(*bytes, 12 + 4 + 13)) return std::nullopt;
  const std::uint32_t width = read_be32(*bytes, 16);
  const std::uint32_t height = read_be32(*bytes, 20);
  // Keeps both sizes within int range so that the casts below cannot overflow.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;

  Image image;
  image.path_ = path;
  image.pixel_width_ = static_cast<int>(width);
  image.pixel_height_ = static_cast<int>(height);
  image.width_ = width;
  image.height_ = height;
  return image;
}

}  // namespace os
