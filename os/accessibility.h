#pragma once
// Whether this process may read other applications' focused elements and
// post synthetic input.

namespace os::accessibility {

// `prompt` asks the system to show its grant dialog when not trusted.
bool is_process_trusted(bool prompt = false);

}  // namespace os::accessibility
