/*
 * Copies the pasteboard item by item into plain type/data string pairs, and writes such a copy
 * back as fresh items. Because the snapshot holds its own copies of the data, it stays usable
 * after later writes replace the pasteboard's contents. Text writes go through a bounded retry
 * loop with a growing pause, logging retries and final failure.
 */
#include "desktop/pasteboard_snapshot.h"

#include <chrono>
#include <thread>

#include "os/pasteboard.h"
#include "os/system_log.h"

namespace zunt::mac {

PasteboardSnapshot take_pasteboard_snapshot() {
  PasteboardSnapshot snapshot;
  for (const auto& item : os::pasteboard::items()) {
    PasteboardItemSnapshot copy;
    for (const auto& representation : item) {
      // Representations without data have nothing to restore, so only their presence is lost.
      if (representation.data) copy.emplace_back(representation.type, *representation.data);
    }
    if (!copy.empty()) snapshot.push_back(std::move(copy));
  }
  return snapshot;
}

void restore_pasteboard_snapshot(const PasteboardSnapshot& snapshot) {
  // Clearing comes first even for an empty snapshot, so whatever was written in the meantime never
  // survives a restore.
  os::pasteboard::clear_contents();
  if (snapshot.empty()) return;
  std::vector<os::pasteboard::Item> items;
  items.reserve(snapshot.size());
  for (const auto& entry : snapshot) {
    os::pasteboard::Item item;
    for (const auto& [type, data] : entry) item.push_back({type, data});
    items.push_back(std::move(item));
  }
  if (!os::pasteboard::write_items(items)) {
    os::system_log("[SelectionService] Clipboard restore failed");
  }
}

bool write_string_to_pasteboard_with_retry(const std::string* text) {
  if (!text) return false;
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(12 * attempt));
    os::pasteboard::clear_contents();
    // A failed write moves on to the next attempt, which clears the pasteboard again before
    // writing.
    if (!os::pasteboard::set_string(*text)) continue;
    if (attempt > 0) os::system_log("[SelectionService] Clipboard write succeeded after retries=", attempt);
    return true;
  }
  os::system_log("[SelectionService] Clipboard write failed after retries=", kAttempts);
  return false;
}

}  // namespace zunt::mac
