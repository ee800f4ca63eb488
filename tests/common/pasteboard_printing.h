#pragma once
// Readable pasteboard contents in test failure messages.

#include <ostream>

#include "os/pasteboard.h"

namespace os::pasteboard {

inline void PrintTo(const Representation& representation, std::ostream* out) {
  *out << representation.type << '=';
  if (representation.data) {
    *out << '"' << *representation.data << '"';
  } else {
    *out << "(no data)";
  }
}

}  // namespace os::pasteboard
