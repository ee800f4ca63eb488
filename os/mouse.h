#pragma once
// The mouse pointer as the program reads it.

#include "os/geometry.h"

namespace os::mouse {

// Where the pointer is, in screen coordinates.
Point location();

}  // namespace os::mouse
