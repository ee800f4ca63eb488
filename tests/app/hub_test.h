#pragma once
// A test of the message hub on a started controller: what the pages send,
// what each page heard back, and what reached the user's settings file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_home.h"
#include "tests/app/controller_test.h"

namespace ondrix::test {

class HubTest : public ControllerTest {
 protected:
  // The settings file as last saved; null when there is none.
  json saved_settings() const {
    if (!std::filesystem::exists(user_file())) return nullptr;
    return json::parse(read_text(user_file()));
  }
  // The saved value at `pointer` ("/hotkeys/speak"), or null.
  json saved(const std::string& pointer) const {
    const json tree = saved_settings();
    const json::json_pointer at(pointer);
    return tree.is_object() && tree.contains(at) ? tree[at] : json();
  }
  // The messages of `type` each page received since the mark.
  std::vector<json> settings_heard(const std::string& type) const { return settings_page().received(type); }
  std::vector<json> overlay_heard(const std::string& type) const { return overlay_page().received(type); }
  // Exactly one `type`, the same on both pages: its payload (null when it
  // had none); a failed expectation otherwise.
  json broadcast_payload(const std::string& type) const {
    const auto settings = settings_heard(type);
    const auto overlay = overlay_heard(type);
    EXPECT_EQ(settings.size(), 1u) << type;
    EXPECT_EQ(settings, overlay) << type;
    if (settings.size() != 1) return nullptr;
    return settings[0].contains("payload") ? settings[0]["payload"] : json();
  }
};

}  // namespace ondrix::test
