// For tests of thread messages: an object that counts its live instances,
// so a test sees whether a dropped message freed it, and a fixture that
// gives the test's own thread a queue and checks that nothing leaked.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include "platform/thread_messages.h"

namespace hx5test {

struct Counted {
  static inline std::atomic<int> live{0};
  explicit Counted(int v = 0) : value(v) { ++live; }
  ~Counted() { --live; }
  int value;
};

class OwnQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    Counted::live = 0;
    me_ = hx5::CurrentThreadId();
    ASSERT_TRUE(hx5::OpenMessageQueue(me_));
  }
  void TearDown() override {
    hx5::CloseMessageQueue(me_);
    EXPECT_EQ(Counted::live, 0) << "an attached object leaked";
  }

  hx5::ThreadId me_ = 0;
};

}  // namespace hx5test
