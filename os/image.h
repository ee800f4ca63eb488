#pragma once
// Images read from files: enough to tell whether a file is an image the
// platform can show and how large it is, and to give it a display size in
// points independent of its pixels.

#include <filesystem>
#include <optional>

namespace os {

class Image {
 public:
  // The image in `path`, or nullopt when the file is missing or is not an
  // image this platform reads (PNG).
  static std::optional<Image> load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  int pixel_width() const { return pixel_width_; }
  int pixel_height() const { return pixel_height_; }
  // The size it is drawn at; its pixel size until set.
  double width() const { return width_; }
  double height() const { return height_; }
  void set_size(double width, double height) {
    width_ = width;
    height_ = height;
  }

 private:
  std::filesystem::path path_;
  int pixel_width_ = 0;
  int pixel_height_ = 0;
  double width_ = 0;
  double height_ = 0;
};

}  // namespace os
