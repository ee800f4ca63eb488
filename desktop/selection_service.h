#pragma once
// Capture of the selected text of the focused application, and output of
// text by paste or pasteboard.

#include <string>

namespace zunt::mac {

struct SelectionResult {
  bool ok = false;
  bool editable = false;
  std::string text;
};

class SelectionService {
 public:
  SelectionService() = default;
  SelectionService(const SelectionService&) = delete;
  SelectionService& operator=(const SelectionService&) = delete;
};

}  // namespace zunt::mac
