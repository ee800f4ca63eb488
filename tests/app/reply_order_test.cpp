// A view hears the answers to its messages in the order of the messages,
// whichever answer is ready first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/reply_order.h"

namespace {

using zunt::mac::HubReply;
using zunt::mac::ReplyOrder;
using zunt::mac::ReplyRoute;

class ReplyOrderTest : public ::testing::Test {
 protected:
  static HubReply answer(const std::string& type) { return HubReply{ReplyRoute::sender, {{"type", type}}}; }

  std::vector<std::string> delivered;
  ReplyOrder order{[this](const HubReply& reply) { delivered.push_back(reply.message["type"]); }};
};

TEST_F(ReplyOrderTest, AnswersOfTheOldestOpenSlotGoOutAtOnce) {
  const auto slot = order.open();
  order.add(slot, answer("A"));
  order.add(slot, answer("B"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"A", "B"}));
  order.close(slot);
  EXPECT_EQ(order.open_slots(), 0u);
}

TEST_F(ReplyOrderTest, LaterAnswersWaitForAnOpenSlotAndFollowItsOwn) {
  const auto slow = order.open();
  const auto quick = order.open();
  order.add(quick, answer("QUICK_OK"));
  order.close(quick);
  const auto third = order.open();
  order.add(third, answer("THIRD_OK"));
  EXPECT_TRUE(delivered.empty());

  order.add(slow, answer("SLOW_OK"));
  EXPECT_EQ(delivered, std::vector<std::string>{"SLOW_OK"});
  order.close(slow);
  // The third slot is now the oldest open one: what it says goes out at once.
  EXPECT_EQ(delivered, (std::vector<std::string>{"SLOW_OK", "QUICK_OK", "THIRD_OK"}));
  order.add(third, answer("THIRD_MORE"));
  EXPECT_EQ(delivered.back(), "THIRD_MORE");
  order.close(third);
  EXPECT_EQ(order.open_slots(), 0u);
}

TEST_F(ReplyOrderTest, AnAnswerForAClosedSlotIsDroppedAndClosingTwiceDoesNothing) {
  const auto first = order.open();
  order.close(first);
  order.add(first, answer("LATE"));
  order.close(first);
  const auto second = order.open();
  order.add(second, answer("NEXT"));
  EXPECT_EQ(delivered, std::vector<std::string>{"NEXT"});
}

}  // namespace
