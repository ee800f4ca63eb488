/*
 * Answers the program's accessibility calls from the virtual desktop singleton. Trust and
 * prompting come from its accessibility settings; elements and attribute reads come from its
 * application list. An empty element fails before the list is asked.
 */
#include "os/accessibility.h"

#include "os/virtual/desktop.h"

namespace os::accessibility {

bool is_process_trusted(bool prompt) {
  auto& settings = Desktop::instance().accessibility();
  const bool trusted = settings.trusted();
  // A prompt is counted only when the process is untrusted and the caller asked for one, so
  // prompt_count shows how many grant dialogs would have appeared.
  if (!trusted && prompt) settings.record_prompt();
  return trusted;
}

}  // namespace os::accessibility

namespace os::accessibility {

Element system_wide_element() {
  // Id 1 is the one the application list treats as the system-wide node when it reads attributes.
  return Desktop::instance().accessibility().system_wide_element_available() ? Element{1} : Element{};
}

Element application_element(int pid) { return Desktop::instance().applications().application_element(pid); }

AttributeRead copy_attribute_value(Element element, const std::string& attribute) {
  if (!element) return {Status::failure, {}};
  return Desktop::instance().applications().read(element, attribute);
}

SettableRead is_attribute_settable(Element element, const std::string& attribute) {
  if (!element) return {Status::failure, false};
  return Desktop::instance().applications().settable(element, attribute);
}

}  // namespace os::accessibility
