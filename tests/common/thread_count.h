#pragma once
// How many threads this process runs now, for showing that something left
// none behind: compare a count before with one after.

#include <cstddef>

namespace ondrix::test {

// The threads /proc/self/task lists. Sanitizer runtimes start a helper
// thread of their own with the first thread a program makes; one made and
// joined here first keeps that helper out of any difference.
std::size_t thread_count();

}  // namespace ondrix::test
