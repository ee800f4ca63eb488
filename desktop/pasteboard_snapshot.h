#pragma once
// The user's pasteboard contents, kept aside while the selection service
// writes the pasteboard for its own purposes and put back afterwards.
// Main thread only, like all of the program's pasteboard work.

#include <string>
#include <utility>
#include <vector>

namespace zunt::mac {

// Per item, each type that had data with a copy of the data, in the item's
// own order of types (its preferred representation first).
using PasteboardItemSnapshot = std::vector<std::pair<std::string, std::string>>;
using PasteboardSnapshot = std::vector<PasteboardItemSnapshot>;

// Types without data are skipped; items left with nothing are dropped.
PasteboardSnapshot take_pasteboard_snapshot();
// Clears the pasteboard, then writes one item per snapshot entry. An empty
// snapshot leaves the pasteboard cleared.
void restore_pasteboard_snapshot(const PasteboardSnapshot& snapshot);

// Clears the pasteboard and puts `text` on it as plain text, up to three
// times (12 ms before the second attempt, 24 ms before the third). False for
// a missing text or when every attempt failed.
bool write_string_to_pasteboard_with_retry(const std::string* text);

}  // namespace zunt::mac
