#pragma once
// One of the controller's two web pages, the settings page or the
// overlay's, seen from the page's side on the virtual desktop: what it
// received from the controller and what it sends. Made by the controller
// test from the controller's view and the test's mark; cheap to make again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/main_loop_steps.h"
#include "desktop/web_view_host.h"
#include "os/virtual/desktop.h"

namespace ondrix::test {

// The type of each message, in order.
inline std::vector<std::string> types_of(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> types;
  for (const auto& message : messages) types.push_back(message.value("type", ""));
  return types;
}

class Page {
 public:
  using json = nlohmann::json;

  // `view`'s page; what it received counts from delivery number `mark` on.
  Page(const zunt::mac::WebViewHost& view, std::size_t mark) : view_(&view), mark_(mark) {}

  // The messages of `type` the page received since the mark, oldest first;
  // every message when `type` is empty.
  std::vector<json> received(std::string_view type = {}) const {
    std::vector<json> messages;
    for (const auto& delivery : device().deliveries_since(mark_)) {
      if (delivery.web_view != view_->web_view()) continue;
      if (type.empty() || delivery.message.value("type", "") == type) messages.push_back(delivery.message);
    }
    return messages;
  }
  // The payloads of those messages.
  std::vector<json> payloads(std::string_view type) const {
    std::vector<json> payloads;
    for (const auto& message : received(type)) payloads.push_back(message["payload"]);
    return payloads;
  }
  // The type of every message received since the mark, in order.
  std::vector<std::string> types() const { return types_of(received()); }

  bool loaded() const {
    const auto record = device().get(view_->web_view());
    return record && record->pages_loaded > 0;
  }

  // The page posts `message` and nothing waits for it; false when the view
  // has no page.
  [[nodiscard]] bool post(const json& message) const { return device().post_message(view_->web_view(), message); }

  // The page, once loaded and with what was pushed to it earlier arrived,
  // posts `message`; the main queue then runs until it has nothing ready.
  // Returns what the page received from the post on: the answer.
  std::vector<json> send(const json& message) const {
    EXPECT_TRUE(run_main_until([&] { return loaded(); })) << "the page never loaded";
    drain_main_queue();  // what was pushed earlier is no answer
    const std::size_t before = device().delivery_count();
    EXPECT_TRUE(post(message)) << message;
    drain_main_queue();
    return Page(*view_, before).received();
  }

 private:
  static os::virtual_desktop::WebViewDevice& device() { return os::Desktop::instance().web_views(); }

  const zunt::mac::WebViewHost* view_;
  std::size_t mark_;
};

}  // namespace ondrix::test
