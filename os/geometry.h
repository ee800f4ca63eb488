#pragma once
// Points, sizes and rectangles in screen points. Screen coordinates have
// their origin at the bottom-left corner of the main screen, y growing
// upward, as the platform gives them.

namespace os {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double max_x() const { return x + width; }
  double max_y() const { return y + height; }
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  // Left and bottom edges inside, right and top edges outside, so that a
  // point on the border of two adjacent screens belongs to exactly one.
  bool contains(Point p) const { return p.x >= x && p.x < max_x() && p.y >= y && p.y < max_y(); }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace os
