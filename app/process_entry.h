#pragma once
// The process entry: one launch becomes exactly one running menu-bar
// process. A second launch wakes the first and exits.

#include <vector>

#include "os/application.h"

namespace zunt::mac::process_entry {

// Regular only for the exact text "regular" in ZUNT_MAC_ACTIVATION_POLICY.
os::ActivationPolicy activation_policy_from_environment();

// Sends both standard streams to logs/desktop_app.log beside the user
// configuration. Problems never stop start-up.
void enable_file_logging();

// The standard Edit menu, so editing shortcuts work inside the web views.
std::vector<os::MenuItem> standard_edit_menu();

// Everything `main` does; returns the process's exit code (always 0).
int run();

}  // namespace zunt::mac::process_entry
