#pragma once
// The user-facing texts of an error code: the overlay's label, and the
// desktop notification that may follow it. One table serves every feature
// that shows errors in the overlay (dictation, read-aloud, text commands).

#include <cstdint>
#include <string>

namespace ui {

struct ErrorInfo {
  std::string title;          // short label; the overlay's error_label
  std::string feature_label;  // the feature or product name; the notification's title
  std::string message;        // what the user should do; the notification's text
  // 0: no desktop notification; 1: an unexpected failure; 2: the user must
  // act (a warning); 3: a connection or service failure.
  std::int32_t category = 0;
};

// The record of `code`, matched whole and case-sensitively. "cancelled"
// gives an empty record, so a cancelled action shows no label at all; any
// code the table does not know, the empty one included, gives a generic
// "Something went wrong" record of category 1. Pure; never fails.
ErrorInfo error_detail_for(const std::string& code);

}  // namespace ui
