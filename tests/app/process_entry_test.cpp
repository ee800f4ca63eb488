/*
 * Checks two helpers of the process entry without starting an application: the activation policy
 * read from ZUNT_MAC_ACTIVATION_POLICY, and the layout of the standard Edit menu.
 */
#include "app/process_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ProcessEntry, OnlyTheExactWordRegularGivesTheRegularPolicy) {
  const std::pair<const char*, os::ActivationPolicy> cases[] = {
      {"regular", os::ActivationPolicy::regular},
      {"Regular", os::ActivationPolicy::accessory},
      {"REGULAR", os::ActivationPolicy::accessory},
      {" regular", os::ActivationPolicy::accessory},
      {"", os::ActivationPolicy::accessory},
      {"accessory", os::ActivationPolicy::accessory},
  };
  // Overwrite flag 1 replaces the previous case's value, so each case is read on its own;
  // streaming the value names the failing case.
  for (const auto& [value, policy] : cases) {
    ::setenv("ZUNT_MAC_ACTIVATION_POLICY", value, 1);
    EXPECT_EQ(zunt::mac::process_entry::activation_policy_from_environment(), policy) << value;
  }
  ::unsetenv("ZUNT_MAC_ACTIVATION_POLICY");
  // With the variable unset, the policy is accessory, the same as for every spelling that is not
  // exactly "regular".
  EXPECT_EQ(zunt::mac::process_entry::activation_policy_from_environment(), os::ActivationPolicy::accessory);
}

TEST(ProcessEntry, EditMenuHoldsTheStandardEditingCommandsInOrder) {
  const auto menu = zunt::mac::process_entry::standard_edit_menu();
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].title, "Edit");
  std::vector<std::string> entries;
  for (const auto& item : menu[0].submenu) {
    // Flattens each item to "title action key", or "-" for a separator, so one comparison checks
    // order, selectors and keys, such as Redo's capital Z against Undo's z.
    entries.push_back(item.separator ? "-" : item.title + " " + item.action + " " + item.key_equivalent);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"Undo undo: z", "Redo redo: Z", "-", "Cut cut: x", "Copy copy: c",
                                               "Paste paste: v", "Select All selectAll: a"}));
}

}  // namespace
