/*
 * Tests the hotkey grammar of HotkeyManager. parse_combo turns '+'-separated tokens into a key
 * code, a modifier mask, a control side and a modifier-only flag, or fails with an exact message.
 * key_name_from_code gives display names for key codes. capture_tokens turns a pressed key and its
 * modifier flags into tokens. The round-trip tests check that display names and joined captured
 * tokens both parse back to the same key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/hotkey_manager.h"

namespace {

using zunt::mac::HotkeyManager;

// The masks seen in these cases are 0x20000 Shift, 0x40000 Ctrl, 0x80000 Alt and 0x100000 Cmd.
// ctrl_side is 1 for left, 2 for right and 0 when no side is given.
struct Accepted {
  const char* combo;
  uint16_t key_code;
  uint64_t modifiers;
  uint32_t ctrl_side;
  bool modifier_only;
};

class ComboAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ComboAccepted, ParsesToKeyModifiersAndSide) {
  const auto& c = GetParam();
  HotkeyManager manager;
  // error starts non-empty, so the test proves that a successful parse leaves it untouched.
  std::string error = "untouched";
  auto parsed = manager.parse_combo(c.combo, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->key_code, c.key_code);
  EXPECT_EQ(parsed->modifiers, c.modifiers);
  EXPECT_EQ(parsed->ctrl_side, c.ctrl_side);
  EXPECT_EQ(parsed->modifier_only, c.modifier_only);
  EXPECT_EQ(parsed->combo, c.combo);  // as written, case and blanks kept
  EXPECT_EQ(error, "untouched");
}

// " Ctrl ++ K " trims each token and skips the empty one, and "Ctrl+Tab+" skips the trailing one.
// Meta and Win both mean Cmd and Option means Alt, so 0x100000|0x80000 gives 0x180000. A lone
// sided Ctrl is modifier-only, and its key code is that Ctrl key's own: 59 for left, 62 for right.
// Plain F-keys F1 to F12 are the only keys allowed without modifiers.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ComboAccepted,
    ::testing::Values(Accepted{"ctrl+shift+space", 49, 0x60000, 0, false},
                      Accepted{"LCtrl", 59, 0x40000, 1, true},
                      Accepted{"RCtrl+Shift", 62, 0x60000, 2, true},
                      Accepted{"RightControl", 62, 0x40000, 2, true},
                      Accepted{"LCtrl+LeftCtrl+A", 0, 0x40000, 1, false},
                      Accepted{"F5", 96, 0, 0, false},
                      Accepted{"f12", 111, 0, 0, false},
                      Accepted{"F1", 122, 0, 0, false},
                      Accepted{" Ctrl ++ K ", 40, 0x40000, 0, false},
                      Accepted{"Ctrl+Shift+C", 8, 0x60000, 0, false},
                      Accepted{"Cmd+C", 8, 0x100000, 0, false},
                      Accepted{"Cmd+Delete", 51, 0x100000, 0, false},
                      Accepted{"Cmd+Backspace", 51, 0x100000, 0, false},
                      Accepted{"Meta+Win+Option+Alt+Q", 12, 0x180000, 0, false},
                      Accepted{"Shift+F", 3, 0x20000, 0, false},
                      Accepted{"Alt+0", 29, 0x80000, 0, false},
                      Accepted{"Alt+1", 18, 0x80000, 0, false},
                      Accepted{"Ctrl+=", 24, 0x40000, 0, false},
                      Accepted{"Ctrl+\\", 42, 0x40000, 0, false},
                      Accepted{"Ctrl+.", 47, 0x40000, 0, false},
                      Accepted{"Ctrl+Esc", 53, 0x40000, 0, false},
                      Accepted{"Ctrl+Enter", 36, 0x40000, 0, false},
                      Accepted{"Ctrl+Up", 126, 0x40000, 0, false},
                      Accepted{"Ctrl+Tab+", 48, 0x40000, 0, false},
                      // The F-key number is read as a leading decimal: atoi's reading, kept.
                      Accepted{"F05", 96, 0, 0, false},
                      Accepted{"F5x", 96, 0, 0, false}));

struct Rejected {
  const char* combo;
  const char* error;
};

class ComboRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(ComboRejected, GivesTheExactReason) {
  HotkeyManager manager;
  std::string error;
  EXPECT_FALSE(manager.parse_combo(GetParam().combo, error));
  EXPECT_EQ(error, GetParam().error);
}

// Blank tokens alone count as empty. Modifier-only combos need a sided Ctrl, and both sides
// together fail under any spelling. Ctrl+C, Ctrl+V and Ctrl+Z are reserved only when no other
// modifier is held, since Ctrl+Shift+C is accepted. F-key numbers outside 1 to 12 fail. An
// unsupported token is quoted trimmed but in its original case.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ComboRejected,
    ::testing::Values(Rejected{"", "Empty hotkey"}, Rejected{"+", "Empty hotkey"}, Rejected{" + ", "Empty hotkey"},
                      Rejected{"Shift+Alt", "Modifier-only hotkeys must include LCtrl or RCtrl"},
                      Rejected{"Ctrl", "Modifier-only hotkeys must include LCtrl or RCtrl"},
                      Rejected{"LCtrl+RCtrl", "Both LCtrl and RCtrl are not allowed"},
                      Rejected{"RightControl+LCtrl+A", "Both LCtrl and RCtrl are not allowed"},
                      Rejected{"Ctrl+A+B", "Only one non-modifier key is supported"},
                      Rejected{"Ctrl+Foo", "Unsupported key token: Foo"},
                      Rejected{"Ctrl+ fOo ", "Unsupported key token: fOo"},
                      Rejected{"A", "Single keys without modifiers are not allowed (except F-keys)"},
                      Rejected{"Space", "Single keys without modifiers are not allowed (except F-keys)"},
                      Rejected{"F13", "Unsupported key token: F13"},
                      Rejected{"F0", "Unsupported key token: F0"},
                      Rejected{"F-1", "Unsupported key token: F-1"},
                      // Far beyond any int: read with a range check, never overflowing.
                      Rejected{"F99999999999999999999", "Unsupported key token: F99999999999999999999"},
                      Rejected{"F4294967301", "Unsupported key token: F4294967301"},
                      Rejected{"Ctrl+Grave", "Unsupported key token: Grave"},
                      Rejected{"Ctrl+`", "Unsupported key token: `"},
                      Rejected{"Ctrl+Key50", "Unsupported key token: Key50"},
                      Rejected{"Ctrl+C", "Reserved shortcut: Ctrl+C / Ctrl+V / Ctrl+Z"},
                      Rejected{"LCtrl+V", "Reserved shortcut: Ctrl+C / Ctrl+V / Ctrl+Z"},
                      Rejected{"RCtrl+Z", "Reserved shortcut: Ctrl+C / Ctrl+V / Ctrl+Z"}));

TEST(HotkeyKeyNames, DisplayNamesAndTheirFallback) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "A"},     {6, "Z"},      {18, "1"},     {29, "0"},     {24, "="},   {42, "\\"},  {47, "."},
      {36, "Enter"}, {53, "Escape"}, {51, "Backspace"}, {49, "Space"}, {48, "Tab"}, {126, "Up"}, {123, "Left"},
      {122, "F1"},  {111, "F12"},  {50, "Key50"}, {117, "Key117"}, {59, "Key59"},
  };
  // Codes without a name fall back to Key followed by the decimal code, including modifier keys
  // such as 59.
  for (const auto& [code, name] : cases) EXPECT_EQ(HotkeyManager::key_name_from_code(code), name) << code;
}

TEST(HotkeyKeyNames, EveryDisplayNameIsAcceptedByTheGrammar) {
  HotkeyManager manager;
  int named = 0;
  for (uint16_t code = 0; code < 256; ++code) {
    const std::string name = HotkeyManager::key_name_from_code(code);
    // Key-prefixed fallback names are skipped, because the grammar rejects them as shown for
    // Key50. Cmd+Shift in front keeps every remaining name clear of the single-key and
    // reserved-shortcut rules.
    if (name.rfind("Key", 0) == 0 && name.size() > 3) continue;
    ++named;
    std::string error;
    auto parsed = manager.parse_combo("Cmd+Shift+" + name, error);
    ASSERT_TRUE(parsed) << name << ": " << error;
    EXPECT_EQ(parsed->key_code, code) << name;
  }
  // Pins the count of named codes below 256, so adding or losing a name fails the test.
  EXPECT_EQ(named, 67);
}

TEST(HotkeyKeyNames, ModifierKeyCodes) {
  for (uint16_t code : {54, 55, 56, 58, 59, 60, 61, 62, 63}) EXPECT_TRUE(HotkeyManager::is_modifier_keycode(code));
  for (uint16_t code : {53, 57, 64, 0, 122}) EXPECT_FALSE(HotkeyManager::is_modifier_keycode(code));
}

// One captured key press: its code, the event flag mask, and which Ctrl sides are held.
struct Capture {
  uint16_t code;
  uint64_t flags;
  bool left;
  bool right;
  std::vector<std::string> tokens;
};

class CaptureTokens : public ::testing::TestWithParam<Capture> {};

TEST_P(CaptureTokens, FollowTheKeyAndTheHeldModifiers) {
  const auto& c = GetParam();
  EXPECT_EQ(HotkeyManager::capture_tokens(c.code, c.flags, c.left, c.right), c.tokens);
}

using V = std::vector<std::string>;
// Ctrl tokens come first: sided when one side is known, both when both are held, plain Ctrl
// otherwise. Other modifiers follow, then the key, unless the key is itself a modifier. With no
// flags, code 56 gives Shift and code 63 gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CaptureTokens,
    ::testing::Values(Capture{96, 0x20000, false, false, V{"Shift", "F5"}},
                      Capture{40, 0x40000 | 0x20000, true, false, V{"LCtrl", "Shift", "K"}},
                      Capture{40, 0x40000, false, true, V{"RCtrl", "K"}},
                      Capture{40, 0x40000, false, false, V{"Ctrl", "K"}},
                      Capture{40, 0x40000, true, true, V{"LCtrl", "RCtrl", "K"}},
                      Capture{59, 0x40000, true, false, V{"LCtrl"}},
                      Capture{62, 0x40000 | 0x100000, false, true, V{"RCtrl", "Cmd"}},
                      Capture{50, 0x80000, false, false, V{"Alt", "Key50"}},
                      // Caps Lock and other flag bits are not modifiers here.
                      Capture{0, 0x10000 | 0x800000, false, false, V{"A"}},
                      Capture{56, 0, false, false, V{"Shift"}},
                      Capture{63, 0, false, false, V{}}));

TEST(HotkeyKeyNames, JoinedCaptureTokensParseBackToTheSameKey) {
  HotkeyManager manager;
  // The left flag alone yields LCtrl even though the Ctrl bit is absent. Parsing back therefore
  // adds 0x40000, giving 0x20000|0x40000|0x100000 = 0x160000 with side 1.
  const auto tokens = HotkeyManager::capture_tokens(96, 0x20000 | 0x100000, true, false);
  std::string combo;
  for (const auto& t : tokens) combo += (combo.empty() ? "" : "+") + t;
  std::string error;
  auto parsed = manager.parse_combo(combo, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->key_code, 96);
  EXPECT_EQ(parsed->modifiers, 0x160000u);
  EXPECT_EQ(parsed->ctrl_side, 1u);
}

}  // namespace
