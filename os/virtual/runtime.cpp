/*
 * Implements the program's class lookup and bundle loading by forwarding each call to the virtual
 * desktop's runtime registry.
 */
#include "os/runtime.h"

#include "os/virtual/desktop.h"

namespace os::runtime {

ClassRef lookup_class(std::string_view name) { return Desktop::instance().runtime().lookup(name); }

LoadableBundle::LoadResult LoadableBundle::load() const { return Desktop::instance().runtime().load(path_); }

}  // namespace os::runtime
