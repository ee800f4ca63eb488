#pragma once
// An element of a virtual application that shows a selection but keeps the
// selected text from the accessibility interface, as terminals and web
// areas often do: the range reads, the selected text reads empty, and
// Command+C still copies it.

#include <string>

#include "os/accessibility.h"
#include "os/virtual/application_list.h"

namespace ondrix::test {

inline os::virtual_desktop::ElementSpec element_hiding_selected_text(std::string role, std::string value,
                                                                     os::accessibility::TextRange selection) {
  os::virtual_desktop::ElementSpec element;
  element.role = std::move(role);
  element.value = std::move(value);
  element.selection = selection;
  element.reports_selected_text = false;
  return element;
}

}  // namespace ondrix::test
