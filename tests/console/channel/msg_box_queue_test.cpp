/*
 * Checks the message box queue without a channel: boxes leave in the order they came, an empty
 * queue gives no value, and Add refuses once kMaxWaiting boxes wait.
 */
#include "console/channel/msg_box_queue.h"

#include <gtest/gtest.h>

namespace {

using hx5console::channel::CMsgBoxQueue;

TEST(MsgBoxQueueTest, BoxesComeOutOneByOneInTheirOrderAndAPageInALoopCannotGrowTheQueue) {
  CMsgBoxQueue queue;
  EXPECT_FALSE(queue.TakeNext().has_value());
  EXPECT_TRUE(queue.Add("first", "UPSTrellan", 0x40));
  EXPECT_TRUE(queue.Add("second", "UPSTrellan", 0x10));
  auto box = queue.TakeNext();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "first");
  EXPECT_EQ(box->style, 0x40u);
  EXPECT_EQ(queue.Size(), 1u);

  // One box still waits, so counting from 1 fills the queue exactly.
  for (std::size_t i = 1; i < CMsgBoxQueue::kMaxWaiting; ++i) EXPECT_TRUE(queue.Add("more", "UPSTrellan", 0));
  EXPECT_FALSE(queue.Add("one too many", "UPSTrellan", 0));
  EXPECT_EQ(queue.Size(), CMsgBoxQueue::kMaxWaiting);
  EXPECT_EQ(queue.TakeNext()->text, "second");
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
